// Road surface: height profile, ground beside the road, height maps,
// normals, friction and tyre parameter areas.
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

roadbuild::Road hill() {
  return roadbuild::parse_file(std::string(ROADBUILD_EXAMPLES) + "/hill.road");
}

struct Surface {
  double z, slope, q;
  int32_t off;
};

Surface height(obx_road* r, double s, double d) {
  Surface h{0, 0, 0, -1};
  int32_t zh = 0, qh = 0, lh = 0, eh = 0;
  Calc_Height(r, s, d, &h.z, &h.slope, &h.q, &h.off, &zh, &qh, &lh, &eh);
  return h;
}

void normal(obx_road* r, double s, double d, double psi, double n[3]) {
  int32_t zh = 0, qh = 0, lh = 0, eh = 0;
  const Surface h = height(r, s, d);
  Calc_NormalVector(r, s, d, psi, h.z, n, &zh, &qh, &lh, &eh);
}

// The hill's profile as given to the builder: lines of 0, 10 and -10 %
// joined by parabolas of half-length 10 m (foot) and 20 m (crest).
TEST(RoadSurface, HillProfileHeightAndNormal) {
  Loaded l(hill());
  obx_road* r = l.road();
  struct Case {
    double s, z, slope;
  };
  const Case cases[] = {
      {50, 0, 0},         {89.999, 0, 0},         {100, 0.25, 0.05},  {150, 5, 0.1},
      {180, 8, 0.1},      {190, 8.875, 0.075},    {200, 9.5, 0.05},   {210, 9.875, 0.025},
      {250, 10, 0},       {300, 9.5, -0.05},      {350, 5, -0.1},     {400, 0.25, -0.05},
      {450, 0, 0},        {599.9, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    const Surface h = height(r, c.s, 0.0);
    EXPECT_NEAR(h.z, c.z, 1e-9);
    EXPECT_NEAR(h.slope, c.slope, 1e-9);
    EXPECT_EQ(h.q, 0.0);
    EXPECT_EQ(h.off, 0);
  }
  // The profile is continuous with its slope everywhere.
  for (double s = 1; s < 599; s += 0.37) {
    const double dz = (height(r, s + 1e-4, 0).z - height(r, s - 1e-4, 0).z) / 2e-4;
    ASSERT_NEAR(dz, height(r, s, 0).slope, 1e-6) << s;
  }
  // Normals on the ramps: against the slope along the heading of 0.5 rad.
  for (double s : {150.0, 350.0, 250.0}) {
    const double m = height(r, s, 0).slope;
    double n[3];
    normal(r, s, 0.0, 0.5, n);
    const double len = std::sqrt(1 + m * m);
    EXPECT_NEAR(n[0], -m * std::cos(0.5) / len, 1e-9) << s;
    EXPECT_NEAR(n[1], -m * std::sin(0.5) / len, 1e-9) << s;
    EXPECT_NEAR(n[2], 1 / len, 1e-9) << s;
  }
  // Beyond the ends of an open road nothing is there.
  EXPECT_EQ(height(r, 600, 0).z, 0.0);
  EXPECT_EQ(height(r, -1, 0).z, 0.0);
}

// The same through the block: vehicle and contact points.
TEST(RoadSurface, BlockReportsHillSurface) {
  GuardedVector v(roadbuild::build(hill()));
  RoadBlock b(2, 0, 0);
  b.hand(v);
  ASSERT_TRUE(b.ready(150, 0));
  EXPECT_NEAR(b.out(0)[2], 5.0, 1e-9);
  EXPECT_NEAR(b.out(0)[4], -std::atan(0.1), 1e-9);
  EXPECT_NEAR(b.out(0)[5], 0.5, 1e-12);
  b.step(3);
  EXPECT_NEAR(b.out(7)[1], 5.0, 1e-6);
  EXPECT_NEAR(b.out(7)[8], 10.0, 1e-6);
  EXPECT_NEAR(b.out(7)[9], 0.0, 1e-12);
  const double len = std::sqrt(1.01);
  EXPECT_NEAR(b.out(7)[2], -0.1 * std::cos(0.5) / len, 1e-6);
  EXPECT_NEAR(b.out(7)[4], 1 / len, 1e-6);
  EXPECT_EQ(b.out(7)[5], 1.0);
  EXPECT_EQ(b.out(7)[6], 1.0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(b.out(11)[i], 5.0, 1e-6);
    EXPECT_NEAR(b.out(12)[3 * i + 2], 1 / len, 1e-6);
    EXPECT_EQ(b.out(13)[i], 1.0);
  }
}

TEST(RoadSurface, GroundBesideTheRoad) {
  Loaded l(hill());
  obx_road* r = l.road();
  // Edges at +-5.25 m. Embankment of height 0.5 over 1 m: 0.2 m beyond the left edge lies
  // 0.1 m below the edge's height.
  Surface h = height(r, 250, 5.25 + 0.2);
  EXPECT_EQ(h.off, 1);
  EXPECT_NEAR(h.z, 9.9, 1e-12);
  EXPECT_NEAR(h.q, std::atan(0.5), 1e-12);
  h = height(r, 250, -5.25 - 0.2);
  EXPECT_NEAR(h.z, 9.9, 1e-12);
  EXPECT_NEAR(h.q, -std::atan(0.5), 1e-12);
  h = height(r, 250, 5.25 + 1.0);
  EXPECT_EQ(h.z, 0.0);
  EXPECT_EQ(h.q, 0.0);
  // Ground type 1 slopes to 0 over its width; cross slope tilts the road.
  roadbuild::Road desc;
  desc.segments.push_back({roadbuild::SegKind::straight, 100});
  desc.height = {{0, 2, 0}, {roadbuild::end_s, 2, 0}};
  desc.lateral = {{0, 0.1}, {roadbuild::end_s, 0.1}};
  desc.env.push_back({0, 1, 4, 0});
  Loaded t(desc);
  h = height(t.road(), 50, 1.0);
  EXPECT_EQ(h.off, 0);
  EXPECT_NEAR(h.z, 2 + std::tan(0.1), 1e-12);
  EXPECT_NEAR(h.q, 0.1, 1e-12);
  const double zE = 2 + std::tan(0.1) * 5.25;
  h = height(t.road(), 50, 5.25 + 1.0);
  EXPECT_NEAR(h.z, zE - zE / 4, 1e-12);
  EXPECT_NEAR(h.q, -std::atan(zE / 4), 1e-12);
}

TEST(RoadSurface, HeightMaps) {
  roadbuild::Road desc;
  desc.segments.push_back({roadbuild::SegKind::straight, 300});
  desc.sines.push_back({100, -2, 4, 2, 0.1, 3, 3});
  desc.trapezoids.push_back({200, -2, 4, 4, 0.1, 0, 1, 0.1});
  desc.custom.push_back(roadbuild::uniform_map(250, -2, 10, 4, 0.2));
  desc.custom.push_back(roadbuild::uniform_map(270, -2, 10, 4, -5));
  Loaded l(desc);
  obx_road* r = l.road();
  struct Case {
    double s, d, z;
  };
  const double t = std::tan(0.1);
  const Case cases[] = {
      {100.5, 0, 0.05}, {101, 0, 0.1},      {103, 0, 0},     {104.5, 0, 0},  {106, 0, 0.1},
      {111, 0, 0.1},    {116, 0, 0},        {101, 2.5, 0},   {101, -2, 0.1}, {101, 2, 0},
      {200.5, 0, 0.5 * t}, {201, 0, 0.1},   {202, 0, 0.1},   {203.5, 0, 0.5 * t},
      {204.5, 0, 0},    {255, 1, 0.2},      {260, 1, 0},     {275, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s << " " << c.d);
    EXPECT_NEAR(height(r, c.s, c.d).z, c.z, 1e-12);
  }
  // Below ground nothing is negative: height and slopes are 0 there.
  const Surface h = height(r, 275, 1);
  EXPECT_EQ(h.slope, 0.0);
  EXPECT_EQ(h.q, 0.0);
}

TEST(RoadSurface, FlatNormalForAnyHeading) {
  roadbuild::Road desc;
  desc.segments.push_back({roadbuild::SegKind::straight, 100});
  Loaded l(desc);
  for (double psi : {0.0, 1.0, 2.5, -3.0, 7.0}) {
    double n[3];
    normal(l.road(), 50, 0.3, psi, n);
    EXPECT_NEAR(n[0], 0.0, 1e-15);
    EXPECT_NEAR(n[1], 0.0, 1e-15);
    EXPECT_NEAR(n[2], 1.0, 1e-13);
  }
}

TEST(RoadSurface, FrictionAndTyreSets) {
  roadbuild::Road desc;
  desc.segments.push_back({roadbuild::SegKind::straight, 300});
  desc.friction.push_back(roadbuild::uniform_map(100, -10, 50, 20, 0.4));
  roadbuild::GridMap m;
  m.s0 = 200;
  m.d0 = -1;
  m.sg = {0, 10};
  m.dg = {0, 4};
  m.v = {0.2, 0.4, 0.6, 0.8};
  desc.friction.push_back(m);
  desc.friction.push_back(roadbuild::uniform_map(140, -10, 20, 20, 0.9));  // last wins
  desc.tyre_areas.push_back({100, -1, 10, 2, 3});
  desc.tyre_areas.push_back({105, -1, 10, 2, 4});
  Loaded l(desc);
  const obx_road* r = l.road();
  struct Case {
    double s, d, mu;
    int32_t set;
  };
  const Case cases[] = {
      {50, 0, -1, -1},   {100, 0, 0.4, 3},   {120, 0, 0.4, -1},  {149.9, 0, 0.9, -1},
      {150, 0, 0.9, -1}, {160, 0, -1, -1},   {205, 1, 0.5, -1}, {210, 1, -1, -1},
      {115, 1, 0.4, 4},  {115, 1.01, 0.4, -1}, {104, -1, 0.4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s << " " << c.d);
    double mu = -1;
    int32_t set = -1;
    Calc_Friction(r, c.s, c.d, &mu, &set);
    EXPECT_NEAR(mu, c.mu, 1e-12);
    EXPECT_EQ(set, c.set);
  }

  // Through the block: default 1.0, the map where it lies, 0.7 beside.
  GuardedVector v(roadbuild::build(desc));
  RoadBlock b(1, 0, 0);
  b.hand(v);
  ASSERT_TRUE(b.ready(90, 0));
  b.step(3);
  EXPECT_EQ(b.out(7)[5], 1.0);
  EXPECT_EQ(b.out(13)[0], 1.0);
  for (double x = 90.5; x <= 110; x += 0.5) {
    b.place(x, 0);
    b.in(2)[1] = 6;  // the contact point beside the road
    b.step(3);
  }
  EXPECT_NEAR(b.out(7)[5], 0.4, 1e-12);
  EXPECT_EQ(b.out(7)[6], 4.0);  // both areas hold s = 110: the last wins
  EXPECT_NEAR(b.out(13)[0], 0.4, 1e-12);  // the friction map reaches beside the road
  EXPECT_EQ(b.out(14)[0], 1.0);
  for (double x = 110.5; x <= 170; x += 0.5) {
    b.place(x, 0);
    b.in(2)[1] = 6;
    b.step(3);
  }
  EXPECT_EQ(b.out(7)[5], 1.0);
  EXPECT_EQ(b.out(13)[0], 0.7);
  take_messages();
}

}  // namespace
