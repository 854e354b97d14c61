// Lanes, preview path, lane changes and fellow vehicles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "road_loaded.h"
#include "road_test_util.h"
#include "roadbuild.h"

using road_test::Block;
using road_test::GuardedVector;
using road_test::Loaded;
using road_test::RoadBlock;
using road_test::take_messages;

namespace {

// Straight road of 300 m: 2 + 2 lanes of 3.5 m (extra width 0.5), from
// s = 100 three left lanes after a transition of 20 m.
roadbuild::Road two_sections() {
  roadbuild::Road r;
  r.segments.push_back({roadbuild::SegKind::straight, 300});
  r.lanes.push_back(roadbuild::even_lanes(0, 2, 2, 3.5, 0, 0.5));
  r.lanes.push_back(roadbuild::even_lanes(100, 3, 2, 3.5, 20, 0.5));
  return r;
}

double lane_d(const obx_road* r, double s, double b, int clamp) {
  int32_t hint = 0;
  const int32_t sec = obx_road_find_section(r, s, &hint);
  double d, dd, ka, kb;
  Calc_Lane_Info(r, s, sec, b, clamp, &d, &dd, &ka, &kb);
  return d;
}

double lane_of(const obx_road* r, double s, double d) {
  int32_t hint = 0;
  const int32_t sec = obx_road_find_section(r, s, &hint);
  double lane;
  Calc_LaneIdx(r, s, sec, d, &lane);
  return lane;
}

TEST(RoadLanes, LaneValuesAndIndices) {
  Loaded l(two_sections());
  const obx_road* r = l.road();
  struct Case {
    double b;
    int clamp;
    double d;
  };
  const Case cases[] = {
      {0, 0, 0.0},     {1, 0, 3.5},      {1.5, 0, 5.25},  {2, 0, 7.0},    {3, 0, 10.5},
      {3, 1, 7.0},     {2.5, 1, 7.0},    {0.5, 0, 1.75},  {-1, 0, -3.5},  {-1.5, 0, -5.25},
      {-3, 0, -10.5},  {-3, 1, -7.0},    {-0.25, 0, -0.875},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.b << " clamp " << c.clamp);
    EXPECT_NEAR(lane_d(r, 50, c.b, c.clamp), c.d, 1e-12);
    if (c.clamp == 0) {
      EXPECT_NEAR(lane_of(r, 50, c.d), c.b, 1e-12);
    }
  }
  // 1.5 lies halfway between the centres of left lanes 1 and 2.
  EXPECT_NEAR(lane_d(r, 50, 1.5, 0), (lane_d(r, 50, 1, 0) + lane_d(r, 50, 2, 0)) / 2, 1e-12);
  // Hostile lane values give finite or infinite positions, never a crash.
  EXPECT_EQ(lane_d(r, 50, NAN, 0), 0.0);
  EXPECT_NEAR(lane_d(r, 50, 1e12, 1), 7.0, 1e-12);
  EXPECT_NEAR(lane_d(r, 50, -2147483649.0, 1), -7.0, 1e-12);
  EXPECT_TRUE(std::isinf(lane_d(r, 50, INFINITY, 0)));
}

TEST(RoadLanes, TransitionBlendsSections) {
  Loaded l(two_sections());
  const obx_road* r = l.road();
  int32_t hint = 0;
  const int32_t sec = obx_road_find_section(r, 110, &hint);
  ASSERT_EQ(sec, 1);
  // Halfway through the transition the edges lie halfway.
  double left, right;
  Calc_Road_Width(r, 110, sec, &left, &right);
  EXPECT_NEAR(left, (9.25 + 12.75) / 2, 1e-12);
  EXPECT_NEAR(right, -9.25, 1e-12);
  Calc_Road_Width(r, 120, sec, &left, &right);
  EXPECT_NEAR(left, 12.75, 1e-12);
  // Lane 3 (clamped) moves from left lane 2 to left lane 3 with slope G W.
  double d, dd, ka, kb;
  Calc_Lane_Info(r, 110, sec, 3, 1, &d, &dd, &ka, &kb);
  EXPECT_NEAR(d, 8.75, 1e-12);
  EXPECT_NEAR(dd, 3.5 / 20 * 1.5, 1e-12);
  EXPECT_NEAR(ka, 0.0, 1e-12);
  EXPECT_NEAR(kb, 3.5 / 20 * 1.5 / 20, 1e-12);
  // Numeric slope agrees.
  double d1, d2;
  Calc_Lane_Info(r, 110.001, sec, 3, 1, &d1, &dd, &ka, &kb);
  Calc_Lane_Info(r, 109.999, sec, 3, 1, &d2, &dd, &ka, &kb);
  EXPECT_NEAR((d1 - d2) / 0.002, 3.5 / 20 * 1.5, 1e-6);
  // Inside the transition the index of an unclamped lane value's position
  // is that lane value again.
  for (double s : {100.0, 104.0, 110.0, 117.5}) {
    for (double b : {-2.5, -1.0, -0.3, 0.0, 0.7, 2.0, 2.6, 3.0, 4.2}) {
      SCOPED_TRACE(testing::Message() << "s " << s << " b " << b);
      EXPECT_NEAR(lane_of(r, s, lane_d(r, s, b, 0)), b, 1e-9);
    }
  }
}

TEST(RoadLanes, LaneChangeMovesAtCommandedSpeed) {
  roadbuild::Road desc;
  desc.segments.push_back({roadbuild::SegKind::straight, 1000});
  desc.lanes.push_back(roadbuild::even_lanes(0, 2, 2, 3.5));
  GuardedVector v(roadbuild::build(desc));
  RoadBlock b(0, 0, 0);
  b.hand(v);
  ASSERT_TRUE(b.ready(10, 0, 0));
  b.step(3);
  EXPECT_NEAR(b.out(16)[0], 0.0, 1e-12);
  // To the right lane at 1 m/s.
  for (int i = 0; i < 16; ++i) b.in(7)[i] = -1;
  b.in(8)[0] = 1.0;
  b.step(3);  // the request: the path starts at the vehicle
  EXPECT_NEAR(b.out(16)[0], 0.0, 1e-12);
  for (int n = 1; n <= 100; ++n) {
    b.step(3);
    ASSERT_NEAR(b.out(16)[0], -0.001 * n, 1e-9) << n;
    ASSERT_NEAR(b.out(16)[15], -0.001 * n, 1e-9) << n;
  }
  for (int n = 0; n < 3500; ++n) b.step(3);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(b.out(16)[i], -3.5, 1e-12) << i;
  // Back to the centre lane with velocity 0: at once.
  for (int i = 0; i < 16; ++i) b.in(7)[i] = 0;
  b.in(8)[0] = 0.0;
  b.step(3);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(b.out(16)[i], 0.0, 1e-12) << i;
  // Preview points at their distances, on the lane with a lateral offset.
  for (int i = 0; i < 16; ++i) {
    b.in(5)[i] = 5.0 * i;
    b.in(6)[i] = 0.25;
  }
  b.step(3);
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(b.out(15)[i], 10 + 5.0 * i, 1e-9);
    EXPECT_NEAR(b.out(16)[i], 0.25, 1e-12);
    EXPECT_EQ(b.out(17)[i], 0.0);
  }
  EXPECT_EQ(b.out(7)[10], 17.5);  // 2 + 2 lanes and the centre lane
  EXPECT_EQ(b.out(7)[11], 1.0);
  EXPECT_EQ(b.out(7)[0], 1.0);
}

TEST(RoadLanes, PreviewCurvatureAndRoadEnd) {
  roadbuild::Road desc;
  desc.segments.push_back({roadbuild::SegKind::straight, 100});
  desc.segments.push_back({roadbuild::SegKind::arc, 200, 0.01, 0.01});
  GuardedVector v(roadbuild::build(desc));
  RoadBlock b(0, 0, 0);
  b.hand(v);
  ASSERT_TRUE(b.ready(120, 0, 1));  // left lane 1, towards the arc's centre
  b.place(b.out(0)[0], b.out(0)[1]);
  for (int i = 0; i < 16; ++i) b.in(5)[i] = 10.0 * i;
  b.step(3);
  const double F = 1 - 0.01 * 3.5;
  EXPECT_NEAR(b.out(17)[0], 0.01 / F, 1e-12);
  EXPECT_NEAR(b.out(17)[5], 0.01 / F, 1e-12);
  // 120 + 10 i reaches the end (300) at i = 18: points 15 are inside, but
  // with distances of 20 i points 9 to 15 lie at the end.
  for (int i = 0; i < 16; ++i) b.in(5)[i] = 20.0 * i;
  b.step(3);
  EXPECT_NEAR(b.out(17)[8], 0.01 / F, 1e-12);
  for (int i = 9; i < 16; ++i) EXPECT_EQ(b.out(17)[i], -1.0) << i;
}

TEST(RoadLanes, Fellows) {
  roadbuild::Road desc;
  desc.segments.push_back({roadbuild::SegKind::straight, 1000});
  desc.lanes.push_back(roadbuild::even_lanes(0, 2, 2, 3.5));
  GuardedVector v(roadbuild::build(desc));
  RoadBlock b(0, 2, 0);
  b.hand(v);
  ASSERT_TRUE(b.ready(10, 0, 0));
  for (int i = 0; i < 22; ++i) b.out(18)[i] = 99.0;
  // Fellow 0 inactive, fellow 1 on left lane 1 at s = 50.
  b.in(10)[1] = 50;
  b.in(12)[1] = 1;
  b.in(15)[1] = 1;
  b.step(3);
  auto row = [&](int r, int k) { return b.out(18)[r * 2 + k]; };
  for (int r = 0; r < 11; ++r) EXPECT_EQ(row(r, 0), 0.0) << "row " << r;
  EXPECT_NEAR(row(0, 1), 50.0, 1e-12);
  EXPECT_NEAR(row(1, 1), 3.5, 1e-12);
  EXPECT_EQ(row(2, 1), 0.0);
  EXPECT_NEAR(row(3, 1), 0.0, 1e-12);
  EXPECT_NEAR(row(7, 1), 3.5, 1e-12);
  EXPECT_NEAR(row(8, 1), 1.0, 1e-12);
  EXPECT_EQ(row(9, 1), 1.0);
  EXPECT_EQ(row(10, 1), 1.0);
  // The fellow's first step with the lane was a change from 0 to 3.5 with
  // velocity 0 (at once). Now to right lane 1 at 2 m/s.
  b.in(12)[1] = -1;
  b.in(13)[1] = 2;
  b.step(3);
  EXPECT_NEAR(row(7, 1), 3.5 - 0.002, 1e-12);
  for (int n = 0; n < 3499; ++n) b.step(3);
  EXPECT_NEAR(row(7, 1), 3.5 - 0.002 * 3500, 1e-9);
  for (int n = 0; n < 10; ++n) b.step(3);
  EXPECT_NEAR(row(7, 1), -3.5, 1e-12);
  EXPECT_NEAR(row(8, 1), -1.0, 1e-12);
  // The lateral offset is added to the position.
  b.in(11)[1] = 0.5;
  b.step(3);
  EXPECT_NEAR(row(7, 1), -3.0, 1e-12);
  take_messages();
}

}  // namespace
