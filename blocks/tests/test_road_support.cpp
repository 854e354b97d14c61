// Road module support routines: interval search, Fresnel integrals, message
// kinds, real-to-integer conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "road_test_util.h"

namespace {

// The cases fix the expected index: below the first entry gives 0, 1.5 gives 1 whatever the hint
// (even -7 or 99), x equal to the last entry still gives 1 while 3 gives 2, and NaN hands back the
// hint.
TEST(RoadSupport, FindIndex) {
  const double v[3] = {0, 1, 2};
  struct Case {
    double x;
    int32_t hint, want;
  };
  const Case cases[] = {{-1, 0, 0}, {1.5, 0, 1}, {2, 0, 1}, {3, 0, 2}, {1.5, 1, 1},
                        {0.5, 2, 0}, {1, 0, 1},  {0, 2, 0}, {1.5, -7, 1}, {1.5, 99, 1},
                        {NAN, 1, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(find_index(c.x, v, 3, c.hint), c.want) << "x " << c.x << " hint " << c.hint;
  // An empty array is never read.
  EXPECT_EQ(find_index(1.0, nullptr, 0, 5), 0);
  // A zero or negative length returns 0 without reading the array, so a null pointer is passed.
  EXPECT_EQ(find_index(1.0, nullptr, -3, 0), 0);
}

// Reference: Simpson's rule on the defining integrals.
void fresnel_reference(double x, double* C, double* S) {
  // Simpson's rule needs an even number of intervals; 20000 keeps the reference well inside the
  // tolerances below.
  const int n = 20000;
  const double h = x / n;
  double c = 0, s = 0;
  for (int i = 0; i <= n; ++i) {
    // The weights run 1, 4, 2, 4, …, 2, 4, 1: the ends get 1, odd i gets 4, and even inner i gets
    // 2.
    const double t = i * h, w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
    c += w * std::cos(M_PI * t * t / 2);
    s += w * std::sin(M_PI * t * t / 2);
  }
  *C = c * h / 3;
  *S = s * h / 3;
}

TEST(RoadSupport, FresnelIntegral) {
  for (double x : {0.1, 0.5, 1.0, 1.7999, 1.8, 2.0, 2.5, 2.5000001, 3.0, 4.5, 8.0}) {
    double C, S, Cr, Sr, Cn, Sn;
    FresnelIntegral(x, &C, &S);
    fresnel_reference(x, &Cr, &Sr);
    // The rational form between 1.8 and 2.5 is the coarsest of the three.
    const double tol = (x >= 1.8 && x <= 2.5) ? 5e-4 : 2e-5;
    EXPECT_NEAR(C, Cr, tol) << x;
    EXPECT_NEAR(S, Sr, tol) << x;
    // Both integrals are odd functions, so the negated results are compared exactly rather than
    // within a tolerance.
    FresnelIntegral(-x, &Cn, &Sn);
    EXPECT_EQ(Cn, -C);
    EXPECT_EQ(Sn, -S);
  }
  double C = 1, S = 1;
  FresnelIntegral(0.0, &C, &S);
  EXPECT_EQ(C, 0.0);
  EXPECT_EQ(S, 0.0);
  // The series stays quiet in its range.
  road_test::take_messages();
  // With x growing by a factor of 1.3 from 2.51 up to 50, the loop makes twelve calls, and none
  // may post a message.
  for (double x = 2.51; x < 50; x *= 1.3) FresnelIntegral(x, &C, &S);
  EXPECT_TRUE(road_test::take_messages().empty());
}

TEST(RoadSupport, InfoPrintKinds) {
  road_test::take_messages();
  // Kinds 0 to 2 print with the two integers as format arguments; kinds 3 and -1 print nothing, so
  // only three messages remain.
  InfoPrint(0, "plain\n", 1, 2);
  InfoPrint(1, "obx_env_road (%d): one\n", 201, 0);
  InfoPrint(2, "%d and %d\n", 3, 4);
  InfoPrint(3, "never\n", 0, 0);
  InfoPrint(-1, "never\n", 0, 0);
  const auto m = road_test::take_messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], "plain\n");
  EXPECT_EQ(m[1], "obx_env_road (201): one\n");
  EXPECT_EQ(m[2], "3 and 4\n");
}

TEST(RoadSupport, RealToInteger) {
  // Conversion truncates toward zero (-2.7 gives -2); NaN and values below the range give
  // INT32_MIN, and values above it give INT32_MAX.
  EXPECT_EQ(obx_road_to_int(11112.9), 11112);
  EXPECT_EQ(obx_road_to_int(-2.7), -2);
  EXPECT_EQ(obx_road_to_int(NAN), INT32_MIN);
  EXPECT_EQ(obx_road_to_int(1e300), INT32_MAX);
  EXPECT_EQ(obx_road_to_int(-1e300), INT32_MIN);
  EXPECT_EQ(obx_road_to_int(std::numeric_limits<double>::infinity()), INT32_MAX);
}

TEST(RoadSupport, AllocateIsZeroFilled) {
  road_test::up();
  auto* p = static_cast<double*>(memory_allocate_privat(100, sizeof(double)));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0.0);
  free_privat(p);
  // Freeing a null pointer must be accepted without effect.
  free_privat(nullptr);
}

}  // namespace
