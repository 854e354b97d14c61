// Centre line and arc-length tracking.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "road_loaded.h"
#include "road_test_util.h"
#include "roadbuild.h"

using road_test::Block;
using road_test::GuardedVector;
using road_test::Loaded;
using road_test::take_messages;

namespace {

// A single arc of constant curvature 2π/L turns through a full circle over its length; for L =
// 1000 that is κ ≈ 0.00628, or a radius of about 159.15 m.
roadbuild::Road circle(double L, bool closed = true) {
  roadbuild::Road r;
  r.closed = closed;
  r.segments.push_back({roadbuild::SegKind::arc, L, 2 * M_PI / L, 2 * M_PI / L});
  return r;
}

TEST(RoadCentreLine, WrapAndModifiedS) {
  // tp is 2π to 14 decimals; the wrap maps into [0, 2π), so -0.5 becomes 5.783 and 7.0 becomes
  // 0.717.
  const double tp = 6.28318530717958;
  EXPECT_NEAR(obx_road_wrap_angle(-0.5), tp - 0.5, 1e-12);
  EXPECT_NEAR(obx_road_wrap_angle(7.0), 7.0 - tp, 1e-12);
  EXPECT_EQ(obx_road_wrap_angle(0.0), 0.0);
  // Whether -2π wraps to 0 or to just under 2π depends on rounding, so only the sign is checked.
  EXPECT_GE(obx_road_wrap_angle(-tp), 0.0);
  struct Case {
    double s, L;
    int32_t closed;
    double want;
  };
  // An open road clamps s to [0, L] (-3 gives 0, 130 gives 100); a closed road folds it modulo L
  // (-230 gives 70, 250 gives 50), yet s = L itself stays 100 rather than 0.
  const Case cases[] = {{-3, 100, 0, 0},    {130, 100, 0, 100}, {50, 100, 0, 50},
                        {130, 100, 1, 30},  {-30, 100, 1, 70},  {-230, 100, 1, 70},
                        {100, 100, 1, 100}, {250, 100, 1, 50},  {0, 100, 1, 0}};
  for (const Case& c : cases)
    EXPECT_NEAR(GetModified_S(c.s, c.L, c.closed), c.want, 1e-12) << c.s << " " << c.closed;
}

// The centre line is continuous: every segment's end meets the next start,
// and the heading agrees, on every example road.
TEST(RoadCentreLine, ContinuousOverExampleRoads) {
  for (const char* name : {"straight.road", "circle.road", "oval.road", "country.road"}) {
    SCOPED_TRACE(name);
    const roadbuild::Road desc =
        roadbuild::parse_file(std::string(ROADBUILD_EXAMPLES) + "/" + name);
    Loaded l(desc, 0);
    const obx_road* r = l.road();
    const auto poses = roadbuild::segment_poses(desc);
    for (int32_t i = 0; i < r->n_seg; ++i) {
      // Evaluating a hair before the segment end keeps the hint on segment i, so the end pose is
      // compared with the builder's start pose of the next segment.
      const double s_end = r->seg_s[i] + r->seg[i].L * (1 - 1e-12);
      int32_t hint = i;
      double x, y, psi, kappa;
      obx_road_centerline(r, s_end, &hint, &x, &y, &psi, &kappa);
      EXPECT_EQ(hint, i);
      EXPECT_NEAR(x, poses[i + 1].x, 2e-3) << "segment " << i;
      EXPECT_NEAR(y, poses[i + 1].y, 2e-3) << "segment " << i;
      // remainder folds the heading difference into [-π, π], so a wrap by 2π does not count as a
      // mismatch.
      const double dpsi = std::remainder(psi - poses[i + 1].psi, 2 * M_PI);
      EXPECT_NEAR(dpsi, 0.0, 2e-3) << "segment " << i;
    }
    if (desc.closed) {
      EXPECT_NEAR(poses.back().x, desc.x0, 1e-3);
      EXPECT_NEAR(poses.back().y, desc.y0, 1e-3);
    }
  }
}

TEST(RoadCentreLine, SegmentKinds) {
  roadbuild::Road desc;
  desc.psi0 = -1.0;
  desc.segments.push_back({roadbuild::SegKind::straight, 10});
  desc.segments.push_back({roadbuild::SegKind::arc, 10, -0.1, -0.1});
  desc.segments.push_back({roadbuild::SegKind::clothoid, 20, 0.0, 0.05});
  Loaded l(desc, 0);
  const obx_road* r = l.road();
  int32_t h = 0;
  double x, y, psi, kappa;
  obx_road_centerline(r, 5, &h, &x, &y, &psi, &kappa);
  EXPECT_EQ(psi, -1.0);  // a straight keeps its heading unwrapped
  EXPECT_EQ(kappa, 0.0);
  EXPECT_NEAR(x, 5 * std::cos(-1.0), 1e-12);
  obx_road_centerline(r, 15, &h, &x, &y, &psi, &kappa);
  EXPECT_EQ(h, 1);
  // The arc starts at s = 10 with κ = -0.1, so at s = 15 the heading has turned by -0.5 from -1.0.
  EXPECT_NEAR(psi, obx_road_wrap_angle(-1.0 - 0.5), 1e-12);
  EXPECT_EQ(kappa, -0.1);
  obx_road_centerline(r, 30, &h, &x, &y, &psi, &kappa);
  EXPECT_EQ(h, 2);
  // The clothoid starts at s = 20 with heading -2.0, and its curvature grows linearly to 0.05 over
  // 20 m; 10 m in, κ = 0.025 and the heading has gained 0.05/20 · 10²/2 = 0.125.
  EXPECT_NEAR(kappa, 0.025, 1e-12);
  EXPECT_NEAR(psi, obx_road_wrap_angle(-2.0 + 0.05 / 20 / 2 * 100), 1e-12);
}

TEST(RoadTrack, StraightRoadGivesSignedOffset) {
  roadbuild::Road desc;
  desc.segments.push_back({roadbuild::SegKind::straight, 100});
  Loaded l(desc, 2);
  Block& b = l.b;
  // The road runs along +x from the origin, so each point's s equals its x and its signed offset
  // equals its y; u1 is the vehicle and u2 holds two contact points as (x, y) pairs.
  b.u1[0] = 0.3;
  b.u1[1] = 2.0;  // left of the direction of travel
  b.u2[0] = 0.5;
  b.u2[1] = -1.5;
  b.u2[2] = 0.9;
  b.u2[3] = 0.25;
  obx_road_track(&b.work);
  EXPECT_NEAR(b.y[3][0], 0.3, 1e-12);
  EXPECT_NEAR(b.y[5][0], 2.0, 1e-12);
  EXPECT_EQ(b.y[7][0], 1.0);
  EXPECT_NEAR(b.y[8][0], 0.5, 1e-12);
  EXPECT_NEAR(b.y[9][0], -1.5, 1e-12);
  EXPECT_NEAR(b.y[8][1], 0.9, 1e-12);
  EXPECT_NEAR(b.y[9][1], 0.25, 1e-12);
  EXPECT_EQ(b.y[10][1], 1.0);
  EXPECT_EQ(b.y[22][0], 0.0);
}

TEST(RoadTrack, OpenRoadEndsAtItsLength) {
  roadbuild::Road desc;
  desc.segments.push_back({roadbuild::SegKind::straight, 100});
  Loaded l(desc, 0);
  Block& b = l.b;
  // The vehicle is 0.4 m past the end of a 100 m open road, so both s outputs clamp to exactly
  // 100.
  b.y[3][0] = 99.5;
  b.id.prev_x = b.u1[0] = 100.4;
  b.id.prev_y = b.u1[1] = 0.0;
  obx_road_track(&b.work);
  EXPECT_EQ(b.y[3][0], 100.0);
  EXPECT_EQ(b.y[4][0], 100.0);
}

// Drives round a closed road of 1000 m across its start.
TEST(RoadTrack, ClosedRoadCountsLaps) {
  const double L = 1000.0, R = L / (2 * M_PI);
  Loaded l(circle(L), 1);
  Block& b = l.b;
  auto at = [&](double s) {
    const double a = s / R;  // circle about (0, R), starting at the origin heading +x
    return std::pair<double, double>{R * std::sin(a), R - R * std::cos(a)};
  };
  auto [x0, y0] = at(999.5);
  b.id.prev_x = x0;
  b.id.prev_y = y0;
  b.y[3][0] = 999.5;
  b.y[8][0] = 999.5;
  b.pre_xy[0] = 0;
  // Steps of 0.1 m from 999.5 to 1000.5 cross the start once, and no step may be flagged in y[22].
  for (double s = 999.5; s <= 1000.5 + 1e-9; s += 0.1) {
    auto [x, y] = at(s);
    b.u1[0] = x;
    b.u1[1] = y;
    b.u2[0] = x;
    b.u2[1] = y;
    obx_road_track(&b.work);
    ASSERT_EQ(b.y[22][0], 0.0) << s;
  }
  // After one lap, y[3] wraps to 0.5 while y[4] keeps counting to 1000.5, that is the wrapped s
  // plus laps · L.
  EXPECT_EQ(b.id.laps, 1);
  EXPECT_NEAR(b.y[3][0], 0.5, 1e-6);
  EXPECT_NEAR(b.y[4][0], 1000.5, 1e-6);
  EXPECT_NEAR(b.y[8][0], 0.5, 1e-6);
  EXPECT_NEAR(b.y[5][0], 0.0, 1e-6);
  // A step of 0.8 m across the start counts as well.
  b.id.laps = 0;
  b.y[3][0] = 999.6;
  auto [xa, ya] = at(999.6);
  b.id.prev_x = xa;
  b.id.prev_y = ya;
  auto [xb, yb] = at(1000.4);
  b.u1[0] = xb;
  b.u1[1] = yb;
  obx_road_track(&b.work);
  EXPECT_EQ(b.id.laps, 1);
  EXPECT_NEAR(b.y[4][0], 1000.4, 1e-6);
}

TEST(RoadTrack, JumpSearchesTheWholeRoad) {
  Loaded l(roadbuild::parse_file(std::string(ROADBUILD_EXAMPLES) + "/oval.road"), 2);
  Block& b = l.b;
  // Start on the first straight at s = 50, then jump by 2 m to s = 52 (and
  // the contact points well away from their previous s).
  b.id.prev_x = 50;
  b.id.prev_y = 0;
  b.y[3][0] = 50;
  b.u1[0] = 52;
  b.u1[1] = 0.5;
  b.u2[0] = 53;
  b.u2[1] = -0.5;
  b.u2[2] = 51;
  b.u2[3] = 0.5;
  // The contact points' previous s of 300 and their counters of 3 lie far from the new position;
  // after the jump the road is searched afresh, s comes back as 53 and 51, and cp_xy[0] is reset
  // to 0.
  b.y[8][0] = b.y[8][1] = 300;
  b.cp_xy[0] = b.cp_xy[1] = 3;
  take_messages();
  obx_road_track(&b.work);
  auto m = take_messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0],
            "obx_env_road (401): Warning: A sudden step in the vehicle position has been detected. "
            "Trying to find a new s value.\n");
  EXPECT_NEAR(b.y[3][0], 52, 1e-9);
  EXPECT_NEAR(b.y[5][0], 0.5, 1e-9);
  EXPECT_NEAR(b.y[8][0], 53, 1e-9);
  EXPECT_NEAR(b.y[8][1], 51, 1e-9);
  EXPECT_EQ(b.cp_xy[0], 0);
  // The previous position moves to the new one, so the next 0.5 m step is an ordinary step and
  // posts nothing.
  EXPECT_EQ(b.id.prev_x, 52);
  // The next small step posts nothing.
  b.u1[0] = 52.5;
  obx_road_track(&b.work);
  EXPECT_TRUE(take_messages().empty());
  EXPECT_NEAR(b.y[3][0], 52.5, 1e-9);
}

TEST(RoadTrack, UnsettledPointKeepsItsValuesAndIsFlagged) {
  Loaded l(roadbuild::parse_file(std::string(ROADBUILD_EXAMPLES) + "/oval.road"), 2);
  Block& b = l.b;
  // Contact point 1 is 40 m further along than its previous s: five rounds
  // of at most 5 m cannot reach it.
  b.id.prev_x = 10;
  b.y[3][0] = 10;
  b.u1[0] = 10;
  b.u2[0] = 10;
  b.u2[2] = 50;
  b.y[8][0] = 10;
  b.y[8][1] = 10;
  b.y[9][1] = 0.125;
  obx_road_track(&b.work);
  // The vehicle settles, but contact point 1 does not: y[22][0] carries 301, y[22][1] marks the
  // point with 4, and its s and d keep their previous values.
  EXPECT_EQ(b.y[22][0], 301.0);
  EXPECT_EQ(b.y[22][1], 4.0);  // point 2 (contact point 1)
  EXPECT_EQ(b.y[8][1], 10.0);
  EXPECT_EQ(b.y[9][1], 0.125);
  EXPECT_NEAR(b.y[8][0], 10.0, 1e-9);
  // The next step clears the flags first; NaN input never settles and never faults.
  b.u1[0] = NAN;
  b.u2[2] = 10;
  obx_road_track(&b.work);
  // After the flags are cleared, a NaN vehicle position leaves contact point 1 marked with 1
  // instead.
  EXPECT_EQ(b.y[22][1], 1.0);
}

}  // namespace
