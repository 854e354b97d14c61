// 4x4 homogeneous transform helpers.
#include "blocks/anblaux.h"

#include <cmath>

real_T ANBLMat0[16];
real_T ANBLMat1[16];
real_T ANBLMat2[16];

namespace {

// Degrees to radians, π / 180.
constexpr real_T kDegToRad = 0.017453292519943295;

// Zero translation, bottom row (0, 0, 0, 1).
void clear_frame(real4_t* m)
{
  m[3] = 0.0;
  m[7] = 0.0;
  m[11] = 0.0;
  m[12] = 0.0;
  m[13] = 0.0;
  m[14] = 0.0;
  m[15] = 1.0;
}

}  // namespace

// Identity rotation with the translation in elements 12 to 14.
real4_t* anbl_trans(real4_t* m, const real4_t* t)
{
  for (int k = 0; k < 16; ++k) {
    m[k] = 0.0;
  }
  m[0] = 1.0;
  m[5] = 1.0;
  m[10] = 1.0;
  m[15] = 1.0;
  m[12] = t[0];
  m[13] = t[1];
  m[14] = t[2];
  return m;
}

// The angles are in degrees. Only the upper 3x3 is written from them; clear_frame then drops any
// translation that m held.
real4_t* anbl_cardan(real4_t* m, const real4_t* a)
{
  const real_T a0 = a[0] * kDegToRad;
  const real_T a1 = a[1] * kDegToRad;
  const real_T a2 = a[2] * kDegToRad;
  const real_T c0 = std::cos(a0), s0 = std::sin(a0);
  const real_T c1 = std::cos(a1), s1 = std::sin(a1);
  const real_T c2 = std::cos(a2), s2 = std::sin(a2);
  m[0] = c1 * c0;
  m[1] = c1 * s0;
  m[2] = -s1;
  m[4] = c0 * s1 * s2 - s0 * c2;
  m[5] = s0 * s1 * s2 + c0 * c2;
  m[6] = c1 * s2;
  m[8] = c0 * s1 * c2 + s0 * s2;
  m[9] = s0 * s1 * c2 - c0 * s2;
  m[10] = c1 * c2;
  clear_frame(m);
  return m;
}

real4_t* anbl_euler(real4_t* m, const real4_t* a)
{
  const real_T a0 = a[0] * kDegToRad;
  const real_T a1 = a[1] * kDegToRad;
  const real_T a2 = a[2] * kDegToRad;
  const real_T c0 = std::cos(a0), s0 = std::sin(a0);
  const real_T c1 = std::cos(a1), s1 = std::sin(a1);
  const real_T c2 = std::cos(a2), s2 = std::sin(a2);
  m[0] = c1 * c0 * c2 - s0 * s2;
  m[1] = c1 * s0 * c2 + c0 * s2;
  m[2] = -s1 * c2;
  m[4] = -c0 * c1 * s2 - s0 * c2;
  m[5] = -s0 * c1 * s2 + c0 * c2;
  m[6] = s1 * s2;
  m[8] = c0 * s1;
  m[9] = s0 * s1;
  m[10] = c1;
  clear_frame(m);
  return m;
}

// Multiplies column k of the upper 3x3 by s[k]; the translation and bottom row stay unchanged.
real4_t* anbl_scale(real4_t* m, const real4_t* s)
{
  for (int k = 0; k < 3; ++k) {
    for (int r = 0; r < 3; ++r) {
      m[r + 4 * k] = m[r + 4 * k] * s[k];
    }
  }
  return m;
}

// Affine product A · B. out must not be A or B: A's entries are read again after out's first
// column is written, and B's translation after out[12] is.
real4_t* anbl_matmult(real4_t* out, const real4_t* A, const real4_t* B)
{
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      out[r + 4 * c] = A[r] * B[4 * c] + A[r + 4] * B[1 + 4 * c] + A[r + 8] * B[2 + 4 * c];
    }
    out[3 + 4 * c] = 0.0;
  }
  for (int r = 0; r < 3; ++r) {
    out[12 + r] = B[12] * A[r] + B[13] * A[r + 4] + B[14] * A[r + 8] + A[12 + r];
  }
  out[15] = 1.0;
  return out;
}

real32_T* anbl_convert_matrix(real32_T* out, const real4_t* m)
{
  // Keeps the 12 entries other than the bottom row (3 rotation columns, then the translation) and
  // narrows them to real32_T.
  static constexpr int kFrom[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};
  for (int k = 0; k < 12; ++k) {
    out[k] = static_cast<real32_T>(m[kFrom[k]]);
  }
  return out;
}
