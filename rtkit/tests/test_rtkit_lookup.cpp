// Look-ups: segment search, extrapolating and clamping forms, 2-D forms.
#include <gtest/gtest.h>

#include <cmath>

#include "rtkit/rtkit.h"

namespace {

const double kX[] = {0.0, 1.0, 2.0};
const double kY[] = {0.0, 10.0, 30.0};

struct Case1 {
  double u;
  int index;
  double extrapolated;
  double clamped;
};

TEST(RtLookup, OneDimensionalTable)
{
  const double nan = std::nan("");
  const Case1 cases[] = {
      {-1.0, 0, -10.0, 0.0},  {0.0, 0, 0.0, 0.0},      {0.25, 0, 2.5, 2.5}, {1.0, 1, 10.0, 10.0},
      {1.5, 1, 20.0, 20.0},   {2.0, 1, 30.0, 30.0},    {3.0, 1, 50.0, 30.0},
  };
  for (const Case1& c : cases) {
    SCOPED_TRACE(c.u);
    EXPECT_EQ(rt_GetLookupIndex(kX, 3, c.u), c.index);
    EXPECT_DOUBLE_EQ(rt_Lookup(kX, 3, c.u, kY), c.extrapolated);
    double out = -99.0;
    LookUp_real_T_real_T(&out, kY, c.u, kX, 2);
    EXPECT_DOUBLE_EQ(out, c.clamped);
    LookUp_real_T_real_T_SAT(&out, kY, c.u, kX, 2);
    EXPECT_DOUBLE_EQ(out, c.clamped);
  }
  EXPECT_EQ(rt_GetLookupIndex(kX, 3, nan), 0);
  uint32_T l = 9;
  uint32_T r = 9;
  BINARYSEARCH_real_T(&l, &r, nan, kX, 2);
  EXPECT_EQ(l, 0U);
  EXPECT_EQ(r, 0U);
  BINARYSEARCH_real_T(&l, &r, 1.0, kX, 2);  // on an inner breakpoint: the segment to the right
  EXPECT_EQ(l, 1U);
  EXPECT_EQ(r, 2U);
}

TEST(RtLookup, BisectionOnLongTable)
{
  double x[100];
  double y[100];
  for (int i = 0; i < 100; ++i) {
    x[i] = i * 0.5;
    y[i] = i * i;
  }
  for (int i = 0; i < 99; ++i) {
    const double u = x[i] + 0.25;
    EXPECT_EQ(rt_GetLookupIndex(x, 100, u), i);
    EXPECT_DOUBLE_EQ(rt_Lookup(x, 100, u, y), (y[i] + y[i + 1]) / 2.0);
  }
}

TEST(RtLookup, EqualBreakpointsWeightZeroWhenClamped)
{
  const double x[] = {0.0, 1.0, 1.0, 2.0};
  const double y[] = {0.0, 5.0, 7.0, 9.0};
  double out = 0.0;
  // u = 1 lies at the right end of [1, 1]: l = 2, r = 3, weight 0.
  LookUp_real_T_real_T(&out, y, 1.0, x, 3);
  EXPECT_DOUBLE_EQ(out, 7.0);
  // A table of two equal breakpoints: both searches clamp to one end.
  const double xe[] = {1.0, 1.0};
  const double ye[] = {3.0, 4.0};
  LookUp_real_T_real_T(&out, ye, 1.0, xe, 1);  // not above the first: the first end
  EXPECT_DOUBLE_EQ(out, 3.0);
  LookUp_real_T_real_T(&out, ye, 2.0, xe, 1);
  EXPECT_DOUBLE_EQ(out, 4.0);
  LookUp_real_T_real_T(&out, ye, 0.5, xe, 1);
  EXPECT_DOUBLE_EQ(out, 3.0);
  // The extrapolating form does not guard them.
  EXPECT_FALSE(std::isfinite(rt_Lookup(xe, 2, 2.0, ye)));
}

TEST(RtLookup, TwoDimensionalForms)
{
  // z(i, j) at i + 2 j: z00 = 0, z10 = 1, z01 = 2, z11 = 4.
  const double x[] = {0.0, 1.0};
  const double y[] = {0.0, 1.0};
  const double z[] = {0.0, 1.0, 2.0, 4.0};
  struct Case2 {
    double u, v, normal, sat;
  };
  const Case2 cases[] = {
      {0.5, 0.5, 1.75, 1.75}, {0.0, 0.0, 0.0, 0.0}, {1.0, 1.0, 4.0, 4.0},
      {2.0, 0.5, 4.0, 2.5},   {-1.0, 0.0, -1.0, 0.0}, {0.0, 2.0, 4.0, 2.0},
  };
  for (const Case2& c : cases) {
    SCOPED_TRACE(testing::Message() << c.u << "," << c.v);
    EXPECT_DOUBLE_EQ(rt_Lookup2D_Normal(x, 2, y, 2, z, c.u, c.v), c.normal);
    double out = 0.0;
    Look2D_real_T_real_T_real_T_SAT(&out, z, c.u, x, 1, c.v, y, 1);
    EXPECT_DOUBLE_EQ(out, c.sat);
  }
  // A 3 x 2 table with a non-square shape: rows follow the first input.
  const double x3[] = {0.0, 1.0, 2.0};
  const double z3[] = {0.0, 1.0, 2.0, 10.0, 11.0, 12.0};
  EXPECT_DOUBLE_EQ(rt_Lookup2D_Normal(x3, 3, y, 2, z3, 1.5, 0.5), 6.5);
  double out = 0.0;
  Look2D_real_T_real_T_real_T_SAT(&out, z3, 1.5, x3, 2, 0.5, y, 1);
  EXPECT_DOUBLE_EQ(out, 6.5);
}

}  // namespace
