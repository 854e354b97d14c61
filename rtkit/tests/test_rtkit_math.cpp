// Linear solve, zero crossings, safe elementary functions, multi-word
// multiplication and the non-finite numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rtkit/rtkit.h"

namespace {

// Shared expected values for the non-finite cases below. They come from the C++ library, so they
// do not depend on rt_InitInfAndNaN having run.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(RtNonFinite, InitSetsAll)
{
  // rt_InitInfAndNaN takes the size of real_T. It must run before rtInf, rtMinusInf, rtNaN and
  // their float forms are read, so every check on those globals follows this call.
  rt_InitInfAndNaN(sizeof(real_T));
  EXPECT_TRUE(std::isinf(rtInf) && rtInf > 0);
  EXPECT_TRUE(std::isinf(rtMinusInf) && rtMinusInf < 0);
  EXPECT_TRUE(std::isnan(rtNaN));
  EXPECT_TRUE(std::isinf(rtInfF) && rtInfF > 0);
  EXPECT_TRUE(std::isinf(rtMinusInfF) && rtMinusInfF < 0);
  EXPECT_TRUE(std::isnan(rtNaNF));
  // rtIsNaN is true only for NaN: infinity and zero both give false.
  EXPECT_TRUE(rtIsNaN(kNaN));
  EXPECT_FALSE(rtIsNaN(kInf));
  EXPECT_FALSE(rtIsNaN(0.0));
}

// Residual check of X = A^-1 B for a system of size n with p right-hand sides.
void check_solve(int n, int p, const double* A, const double* B)
{
  // The buffers are fixed. n * n and n * p must not exceed 100, and piv holds one entry per row,
  // so n can be at most 10. Matrices are column-major: element (i, k) of A is A[i + n * k]. dims
  // passes rows, columns and right-hand sides as {n, n, p}.
  double X[100];
  double lu[100];
  double work[100];
  int32_T piv[10];
  const int32_T dims[3] = {n, n, p};
  // rt_MatDivRR_Dbl writes X. lu, piv and work give it room for the factorisation, and those
  // contents are not checked here.
  rt_MatDivRR_Dbl(X, A, B, lu, piv, work, dims);
  for (int c = 0; c < p; ++c) {
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      // Rebuilds row i of A times column c of X. The absolute tolerance of 1e-12 relies on the
      // test matrices having entries of order one.
      for (int k = 0; k < n; ++k) {
        s += A[i + n * k] * X[k + n * c];
      }
      EXPECT_NEAR(s, B[i + n * c], 1e-12) << "row " << i << " column " << c;
    }
  }
}

TEST(RtMatDiv, SolvesWithPivoting)
{
  // A zero on the diagonal forces a row swap.
  const double A2[] = {0.0, 1.0, 2.0, 3.0};  // [[0, 2], [1, 3]]
  // B2 has two columns, {4, 5} and {1, 0}. For the first column, 2y = 4 gives y = 2, and x + 3y =
  // 5 gives x = -1. For the second, 2y = 1 gives y = 0.5, and x + 1.5 = 0 gives x = -1.5.
  const double B2[] = {4.0, 5.0, 1.0, 0.0};
  double X[4], lu[4], w[4];
  int32_T piv[2];
  const int32_T d2[3] = {2, 2, 2};
  rt_MatDivRR_Dbl(X, A2, B2, lu, piv, w, d2);
  // Column 0 holds 0 and 1, so the larger magnitude is in row 1 and piv[0] records that row.
  EXPECT_EQ(piv[0], 1);
  EXPECT_DOUBLE_EQ(X[0], -1.0);  // x = 5 - 3*2 = -1, y = 2
  EXPECT_DOUBLE_EQ(X[1], 2.0);
  EXPECT_DOUBLE_EQ(X[2], -1.5);
  EXPECT_DOUBLE_EQ(X[3], 0.5);

  // Ties: the first row of largest magnitude stays the pivot.
  const double At[] = {2.0, -2.0, 1.0, 3.0};
  // Column 0 of At is {2, -2}. The magnitudes are equal, so row 0 keeps the pivot.
  rt_MatDivRR_Dbl(X, At, B2, lu, piv, w, d2);
  EXPECT_EQ(piv[0], 0);

  // The sizes the models use: (2,2), (3,3), (4,4), (8,1), (10,1).
  const int shapes[][2] = {{2, 2}, {3, 3}, {4, 4}, {8, 1}, {10, 1}};
  for (const auto& s : shapes) {
    const int n = s[0];
    const int p = s[1];
    double A[100];
    double B[100];
    for (int c = 0; c < n; ++c) {
      for (int r = 0; r < n; ++r) {
        // The entries are deterministic sines of distinct arguments, with 0.5 added on the
        // diagonal, so a failure reproduces exactly. The largest shape, n = 10, fills the
        // 100-element buffers exactly.
        A[r + n * c] = std::sin(1.0 + r * 7.0 + c * 3.0) + (r == c ? 0.5 : 0.0);
      }
    }
    for (int k = 0; k < n * p; ++k) {
      B[k] = std::cos(0.3 * k);
    }
    SCOPED_TRACE(n);
    check_solve(n, p, A, B);
  }
}

TEST(RtMatDiv, ZeroPivotGivesNonFinite)
{
  // The second column is twice the first, so elimination meets a zero pivot. The test only
  // requires that at least one of the two results is not finite.
  const double A[] = {1.0, 2.0, 2.0, 4.0};  // singular
  const double B[] = {1.0, 1.0};
  double X[2], lu[4], w[2];
  int32_T piv[2];
  const int32_T d[3] = {2, 2, 1};
  rt_MatDivRR_Dbl(X, A, B, lu, piv, w, d);
  EXPECT_FALSE(std::isfinite(X[0]) && std::isfinite(X[1]));
}

TEST(RtZeroCrossing, EventMatrix)
{
  struct Case {
    uint8_T prevSign;
    double x;
    int rising, falling, both;
  };
  // The columns give the result for rising (1), falling (-1) and either direction (0). A rise
  // returns 1 and a fall returns -1. An equal sign, or the unset state, returns 0. NaN after a
  // positive sign counts as falling, but after a negative sign it gives nothing.
  const Case cases[] = {
      {RT_ZC_SIGN_NEG, 1.0, 1, 0, 1},   {RT_ZC_SIGN_NEG, 0.0, 1, 0, 1},  {RT_ZC_SIGN_ZERO, 1.0, 1, 0, 1},
      {RT_ZC_SIGN_POS, -1.0, 0, -1, -1}, {RT_ZC_SIGN_POS, 0.0, 0, -1, -1}, {RT_ZC_SIGN_ZERO, -1.0, 0, -1, -1},
      {RT_ZC_SIGN_POS, 1.0, 0, 0, 0},   {RT_ZC_SIGN_NEG, -1.0, 0, 0, 0},  {RT_ZC_SIGN_ZERO, 0.0, 0, 0, 0},
      {RT_ZC_SIGN_UNSET, 1.0, 0, 0, 0}, {RT_ZC_SIGN_UNSET, -1.0, 0, 0, 0}, {RT_ZC_SIGN_UNSET, 0.0, 0, 0, 0},
      {RT_ZC_SIGN_POS, kNaN, 0, -1, -1}, {RT_ZC_SIGN_NEG, kNaN, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.prevSign) << " -> " << c.x);
    // The state byte is reset before each call because rt_ZCFcn rewrites it.
    uint8_T s = c.prevSign;
    EXPECT_EQ(rt_ZCFcn(1, &s, c.x), c.rising);
    s = c.prevSign;
    EXPECT_EQ(rt_ZCFcn(-1, &s, c.x), c.falling);
    s = c.prevSign;
    EXPECT_EQ(rt_ZCFcn(0, &s, c.x), c.both);
  }
}

TEST(RtZeroCrossing, StateByteAndSuppressedSecondHalf)
{
  uint8_T s = RT_ZC_SIGN_NEG;
  // The state byte holds the new sign plus 4 times the kind of the last transition. Here negative
  // to zero is reported at once, as a rising event.
  EXPECT_EQ(rt_ZCFcn(0, &s, 0.0), 1);  // negative to zero
  EXPECT_EQ(s, RT_ZC_SIGN_ZERO + 4 * RT_ZC_NEG_ZERO);
  // Zero to positive, straight after negative to zero, is the second half of a crossing already
  // reported, so the call returns 0. The transition is still stored in the byte.
  EXPECT_EQ(rt_ZCFcn(0, &s, 2.0), 0);  // zero to positive right after: already reported
  EXPECT_EQ(s, RT_ZC_SIGN_POS + 4 * RT_ZC_ZERO_POS);
  EXPECT_EQ(rt_ZCFcn(0, &s, 0.0), -1);  // positive to zero
  EXPECT_EQ(s, RT_ZC_SIGN_ZERO + 4 * RT_ZC_POS_ZERO);
  EXPECT_EQ(rt_ZCFcn(0, &s, -3.0), 0);
  EXPECT_EQ(s, RT_ZC_SIGN_NEG + 4 * RT_ZC_ZERO_NEG);
  // A dropped event of the other direction is still stored.
  s = RT_ZC_SIGN_POS;
  // A falling crossing under a rising-only direction returns 0, but the byte still records POS_NEG
  // and the new negative sign.
  EXPECT_EQ(rt_ZCFcn(1, &s, -1.0), 0);
  EXPECT_EQ(s, RT_ZC_SIGN_NEG + 4 * RT_ZC_POS_NEG);
  // From the unset state the first evaluation only records the sign.
  s = RT_ZC_SIGN_UNSET;
  EXPECT_EQ(rt_ZCFcn(0, &s, -1.0), 0);
  EXPECT_EQ(s, RT_ZC_SIGN_NEG);
  // Once a sign is recorded, the next change reports as usual.
  EXPECT_EQ(rt_ZCFcn(0, &s, 1.0), 1);
}

TEST(RtMath, Pow)
{
  struct Case {
    double a, b, r;
  };
  // With an infinite exponent, a base above 1 in magnitude goes to infinity and a base below 1
  // goes to 0. Negative infinity swaps the two. An integer exponent keeps the sign of a negative
  // base: (-8)^3 = -512. Zero to a negative power gives infinity, and infinity to the power 0
  // gives 1.
  const Case cases[] = {
      {2.0, 3.0, 8.0},    {3.0, 0.0, 1.0},     {5.0, 1.0, 5.0},     {4.0, -1.0, 0.25},  {-3.0, 2.0, 9.0},
      {9.0, 0.5, 3.0},    {2.0, kInf, kInf},   {2.0, -kInf, 0.0},   {0.5, kInf, 0.0},   {0.5, -kInf, kInf},
      {-2.0, kInf, kInf}, {-8.0, 3.0, -512.0}, {kInf, 0.0, 1.0},    {0.0, -1.0, kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "^" << c.b);
    EXPECT_EQ(rt_pow_snf(c.a, c.b), c.r);
  }
  EXPECT_TRUE(std::isnan(rt_pow_snf(kNaN, 0.0)));
  EXPECT_TRUE(std::isnan(rt_pow_snf(2.0, kNaN)));
  // A base of magnitude 1 with an infinite exponent gives NaN here, where the C library's pow
  // returns 1.
  EXPECT_TRUE(std::isnan(rt_pow_snf(1.0, kInf)));
  EXPECT_TRUE(std::isnan(rt_pow_snf(-1.0, -kInf)));
  // A negative base with a non-integer exponent has no real result, so it gives NaN.
  EXPECT_TRUE(std::isnan(rt_pow_snf(-8.0, 1.0 / 3.0)));
}

TEST(RtMath, Atan2)
{
  struct Case {
    double y, x, r;
  };
  // With both arguments infinite, the result is the diagonal of that quadrant, such as pi/4 or
  // 3*pi/4. Both signed zeros over +0 give 0.
  const Case cases[] = {
      {1.0, 0.0, M_PI / 2},       {-1.0, 0.0, -M_PI / 2},      {0.0, 0.0, 0.0},        {kInf, kInf, M_PI / 4},
      {-kInf, kInf, -M_PI / 4},   {kInf, -kInf, 3 * M_PI / 4}, {1.0, 1.0, M_PI / 4},   {0.0, -1.0, M_PI},
      {kInf, 0.0, M_PI / 2},      {-0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "," << c.x);
    EXPECT_DOUBLE_EQ(rt_atan2d_snf(c.y, c.x), c.r);
  }
  EXPECT_TRUE(std::isnan(rt_atan2d_snf(kNaN, 1.0)));
  EXPECT_TRUE(std::isnan(rt_atan2d_snf(1.0, kNaN)));
}

TEST(RtMath, Mod)
{
  struct Case {
    double a, b, r;
  };
  // The result takes the sign of the divisor: -1 mod 3 is 2, and 7 mod -3 is -2. Since 0.3 / 0.1
  // is not exactly 3 in binary, 0.3 mod 0.1 = 0 shows that near-whole quotients are rounded. A
  // divisor of 0 returns the dividend unchanged, even an infinite one.
  const Case cases[] = {
      {-1.0, 3.0, 2.0}, {7.0, 3.0, 1.0},  {5.5, 2.0, 1.5},  {-5.5, 2.0, 0.5}, {7.0, -3.0, -2.0},
      {0.3, 0.1, 0.0},  {1.0, 0.0, 1.0},  {kInf, 0.0, kInf}, {0.75, 0.5, 0.25}, {-0.75, 0.5, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " mod " << c.b);
    EXPECT_DOUBLE_EQ(rt_modd_snf(c.a, c.b), c.r);
  }
  // A NaN divisor returns the dividend. An infinite dividend, a NaN dividend or an infinite
  // divisor gives NaN.
  EXPECT_DOUBLE_EQ(rt_modd_snf(2.0, kNaN), 2.0);
  EXPECT_TRUE(std::isnan(rt_modd_snf(kInf, 2.0)));
  EXPECT_TRUE(std::isnan(rt_modd_snf(kNaN, 2.0)));
  EXPECT_TRUE(std::isnan(rt_modd_snf(2.0, kInf)));
}

TEST(RtMath, Round)
{
  struct Case {
    double x, r;
  };
  // Halves round away from zero. 0.49999999999999994 is the largest double below 0.5 and must give
  // 0, which rules out adding 0.5 and taking the floor. Values at or above 2^52 are already whole:
  // 4503599627370497 stays as it is, and ...495.5 goes up to ...496.
  const Case cases[] = {
      {2.5, 3.0},   {-2.5, -3.0}, {2.4, 2.0},  {-2.4, -2.0}, {0.49999999999999994, 0.0},
      {-0.5, -1.0}, {0.0, 0.0},   {4503599627370497.0, 4503599627370497.0},
      {4503599627370495.5, 4503599627370496.0}, {1e300, 1e300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(rt_roundd_snf(c.x), c.r);
  }
  EXPECT_TRUE(std::isnan(rt_roundd_snf(kNaN)));
  // Infinities pass through unchanged.
  EXPECT_EQ(rt_roundd_snf(-kInf), -kInf);
}

TEST(RtMultiWord, UnsignedProduct)
{
  // Words are stored least significant first. 0xFFFFFFFF squared is 0xFFFFFFFE00000001: the low
  // word is 1 and the high word is 0xFFFFFFFE. The result is filled with 7 first to show that
  // every output word is written.
  const uint32_T a[] = {0xFFFFFFFFU};
  const uint32_T b[] = {0xFFFFFFFFU};
  uint32_T y[2] = {7, 7};
  uMultiWordMul(a, 1, b, 1, y, 2);
  EXPECT_EQ(y[0], 0x00000001U);
  EXPECT_EQ(y[1], 0xFFFFFFFEU);
  // With only one output word, the product is cut to its low word.
  uMultiWordMul(a, 1, b, 1, y, 1);  // cut to one word
  EXPECT_EQ(y[0], 0x00000001U);

  // (2^64 - 1) * (2^32 + 3) in three words, against 128-bit arithmetic.
  const uint32_T c[] = {0xFFFFFFFFU, 0xFFFFFFFFU};
  const uint32_T d[] = {3U, 1U};
  uint32_T z[3] = {};
  uMultiWordMul(c, 2, d, 2, z, 3);
  // The 128-bit product is the reference, split into three 32-bit words from the low end.
  const unsigned __int128 p = static_cast<unsigned __int128>(0xFFFFFFFFFFFFFFFFULL) * 0x100000003ULL;
  EXPECT_EQ(z[0], static_cast<uint32_T>(p));
  EXPECT_EQ(z[1], static_cast<uint32_T>(p >> 32));
  EXPECT_EQ(z[2], static_cast<uint32_T>(p >> 64));
}

}  // namespace
