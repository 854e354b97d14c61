// Lane sensors: look-ahead along offset lines and the lines reported.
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

TEST(RoadLaneSensor, DistanceAlongOffsetLines) {
  roadbuild::Road desc;
  desc.segments.push_back({roadbuild::SegKind::straight, 100});
  desc.segments.push_back({roadbuild::SegKind::arc, 300, 0.01, 0.01});
  desc.segments.push_back({roadbuild::SegKind::clothoid, 50, 0.01, 0.0});
  Loaded l(desc);
  const obx_road* r = l.road();
  struct Case {
    double s_v;
    int32_t seg;
    double d, D, s;
    int32_t warn;
  };
  const Case cases[] = {
      {50, 0, 2, 0, 50, 0},        {50, 0, 2, 30, 80, 0},     {150, 1, 2, 49, 200, 0},
      {150, 1, 2, -49, 100, 0},    {150, 1, -2, 51, 200, 0},  {80, 0, 2, 69, 150, 0},
      {50, 0, 0, 1000, 450, 0},    {50, 0, 0, -60, 0, 0},     {150, 1, 150, 10, 160, 501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s_v << " d " << c.d << " D " << c.D);
    int32_t warn = -1;
    EXPECT_NEAR(CalcLaneSensorDistance(r, c.s_v, c.seg, c.d, c.D, &warn), c.s, 0.01);
    EXPECT_EQ(warn, c.warn);
  }
  // The offset length of a clothoid agrees with its derivative.
  const obx_road_segment* g = &r->seg[2];
  const double a = 10, b = 30, d = 1.5;
  const double dl = (LengthCurveOffset(g, a, b + 1e-6, d) - LengthCurveOffset(g, a, b - 1e-6, d)) / 2e-6;
  EXPECT_NEAR(dl, DerivativeLengthCurveOffset(g, b, d), 1e-6);

  // More than five segments away.
  roadbuild::Road many;
  for (int i = 0; i < 20; ++i) many.segments.push_back({roadbuild::SegKind::straight, 1});
  Loaded m(many);
  int32_t warn = 0;
  EXPECT_NEAR(CalcLaneSensorDistance(m.road(), 0.5, 0, 0, 10, &warn), 10.5, 1e-12);
  EXPECT_EQ(warn, 502);
}

struct Sensed {
  RoadBlock& b;
  int k;
  double row(int r) const { return b.out(19)[r * b.n_ls + k]; }
};

roadbuild::Road straight_with_sections() {
  roadbuild::Road desc;
  desc.segments.push_back({roadbuild::SegKind::straight, 1000});
  desc.lanes.push_back(roadbuild::even_lanes(0, 2, 2, 3.5));
  desc.lanes.push_back(roadbuild::even_lanes(500, 1, 2, 3.5));
  return desc;
}

TEST(RoadLaneSensor, LinesAroundAnOffsetVehicle) {
  GuardedVector v(roadbuild::build(straight_with_sections()));
  RoadBlock b(0, 0, 2);
  b.hand(v);
  ASSERT_TRUE(b.ready(100, 0.5));
  b.in(16)[0] = 0;
  b.in(16)[1] = 30;
  b.in(17)[0] = 1;
  b.step(3);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const Sensed s{b, k};
    EXPECT_EQ(s.row(0), 0.0);
    EXPECT_NEAR(s.row(1), 1.25, 1e-12);
    EXPECT_NEAR(s.row(5), 2.25, 1e-12);
    EXPECT_EQ(s.row(3), 2.0);  // dashed
    EXPECT_EQ(s.row(7), 2.0);
    EXPECT_NEAR(s.row(2), 0.12, 1e-12);
    EXPECT_NEAR(s.row(4), 0.0, 1e-12);
    EXPECT_NEAR(s.row(9), 100 + 30 * k, 1e-9);
    EXPECT_NEAR(s.row(10), 1.75, 1e-12);
    EXPECT_NEAR(s.row(13), -1.75, 1e-12);
    EXPECT_EQ(s.row(11), 0.0);
    // Lane widths: left 4..1, centre, right 1..4.
    const double widths[9] = {0, 0, 3.5, 3.5, 3.5, 3.5, 3.5, 0, 0};
    for (int r = 0; r < 9; ++r) EXPECT_EQ(s.row(15 + r), widths[r]) << r;
    // Line types: left 4..0, right 0..4.
    const double types[10] = {-1, -1, 1, 2, 2, 2, 2, 1, -1, -1};
    for (int r = 0; r < 10; ++r) EXPECT_EQ(s.row(34 + r), types[r]) << r;
    for (int r = 0; r < 10; ++r) EXPECT_EQ(s.row(24 + r), types[r] == -1 ? 0.0 : 0.12) << r;
  }
  EXPECT_EQ(b.out(22)[2], 0.0);

  // On a line: the neighbours on both sides.
  for (double x = 100.5; x <= 110; x += 0.5) {
    b.place(x, 1.75);
    b.step(3);
  }
  const Sensed on{b, 0};
  EXPECT_NEAR(on.row(1), 3.5, 1e-9);
  EXPECT_NEAR(on.row(5), 3.5, 1e-9);
  EXPECT_EQ(on.row(7), 2.0);

  // Input 17 at 0: the outputs keep their values.
  const double before = on.row(9);
  b.in(17)[0] = 0;
  b.place(110.5, 1.75);
  b.step(3);
  EXPECT_EQ(on.row(9), before);

  // One left lane from s = 500: left lines 2 to 4 have no type and width.
  b.in(17)[0] = 1;
  b.in(16)[0] = 420;  // 110.5 + 420 = 530.5
  b.step(3);
  const double types[5] = {-1, -1, -1, 1, 2};
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(on.row(34 + r), types[r]) << r;
    EXPECT_EQ(on.row(24 + r), types[r] == -1 ? 0.0 : 0.12) << r;
  }
  EXPECT_NEAR(on.row(1), 3.5, 1e-9);  // the outermost line, now solid
  EXPECT_EQ(on.row(3), 1.0);

  // Past the end of the open road: the sensor sits at the end.
  b.in(16)[1] = 5000;
  b.step(3);
  EXPECT_NEAR(Sensed({b, 1}).row(9), 1000.0, 1e-9);
  take_messages();
}

TEST(RoadLaneSensor, WarningsReachTheDiagnostics) {
  roadbuild::Road desc;
  desc.segments.push_back({roadbuild::SegKind::arc, 300, 0.01, 0.01});
  GuardedVector v(roadbuild::build(desc));
  RoadBlock b(0, 0, 3);
  b.hand(v);
  ASSERT_TRUE(b.ready(100, 0));
  // The vehicle 150 m to the left of an arc of radius 100 m: every offset
  // line there runs backwards.
  b.out(3)[0] = 100;
  b.out(5)[0] = 150;
  b.in(16)[0] = 0;
  b.in(16)[1] = 10;
  b.in(16)[2] = -10;
  obx_road_work w{brd_ptr<obx_road_outputs>(b.rig->pwork[1]),
                  brd_ptr<obx_road_inputs>(b.rig->pwork[2]), b.idata(), b.road()};
  EvalLaneSensor(b.rig->S, &w);
  EXPECT_EQ(b.out(22)[2], 501.0);
  EXPECT_EQ(b.out(22)[3], 2.0 + 4.0);
  take_messages();
}

}  // namespace
