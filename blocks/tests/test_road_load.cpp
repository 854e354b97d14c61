// Road loader: example roads, portions, completion, and one refused vector
// per check of the vector format.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "road_test_util.h"
#include "roadbuild.h"

using road_test::Block;
using road_test::GuardedVector;
using road_test::take_messages;

namespace {

// Parses the named road file from the examples directory and turns the description into the flat
// vector of doubles that the loader reads.
std::vector<double> example(const std::string& name) {
  return roadbuild::build(roadbuild::parse_file(std::string(ROADBUILD_EXAMPLES) + "/" + name));
}

// A road with one straight segment and nothing else set. The minimal-road test shows that, once
// loaded, such a road has a two-point height profile and one lane section.
roadbuild::Road straight_road(double L = 1000.0) {
  roadbuild::Road r;
  r.segments.push_back({roadbuild::SegKind::straight, L});
  return r;
}

// For each example road, the built vector must load with a positive call count and no messages.
// The loaded road must also match its description in id, closed flag, segment count and total
// length.
TEST(RoadLoad, ExampleRoadsLoad) {
  for (const char* name : {"straight.road", "circle.road", "oval.road", "country.road"}) {
    SCOPED_TRACE(name);
    const roadbuild::Road desc =
        roadbuild::parse_file(std::string(ROADBUILD_EXAMPLES) + "/" + name);
    GuardedVector v(roadbuild::build(desc));
    ASSERT_TRUE(v.ok());
    // Drains any messages left from building, so the emptiness check after the load sees only what
    // the load itself reported.
    take_messages();
    Block b;
    b.hand(v);
    EXPECT_GT(b.load(), 0);
    EXPECT_TRUE(take_messages().empty());
    // After a successful load the block's work area points at the loaded road. The pointer is
    // asserted non-null before it is dereferenced.
    const obx_road* r = b.work.road;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->id, desc.id);
    EXPECT_EQ(r->closed, desc.closed ? 1 : 0);
    EXPECT_EQ(r->n_seg, static_cast<int32_t>(desc.segments.size()));
    EXPECT_NEAR(r->length, roadbuild::road_length(desc), 1e-9);
    // The load position ends at the vector size, so the loader consumed every element of the
    // vector.
    EXPECT_EQ(b.id.load.pos, static_cast<int32_t>(v.size()));
    // Output 21, element 0, reads 0 after a completed load. The restart test shows this same
    // element is left untouched when the loader stays idle.
    EXPECT_EQ(b.y[21][0], 0.0);
  }
}

// Pins the size and the cost of the smallest road: one straight segment gives a 74-element vector,
// and the default portions load it in 16 calls.
TEST(RoadLoad, MinimalStraightIs74ElementsIn16Calls) {
  GuardedVector v(roadbuild::build(straight_road()));
  // Asserted rather than expected, because the call count and the lane values below only hold for
  // this exact layout.
  ASSERT_EQ(v.size(), 74u);
  Block b;
  b.hand(v);
  EXPECT_EQ(b.load(), 16);
  EXPECT_EQ(b.work.road->n_h, 2);
  EXPECT_EQ(b.work.road->n_l, 1);
  // The first lane's d_l entry is half its 3.5 m width, and d_center_l[1] is one full width.
  EXPECT_EQ(b.work.road->lane[0].d_l[0], 1.75);
  EXPECT_EQ(b.work.road->lane[0].lanewidth_l[0], 3.5);
  EXPECT_EQ(b.work.road->lane[0].d_center_l[1], 3.5);
}

// Calls spent in each load step, counted at entry.
std::vector<int> calls_per_step(Block& b, obx_road_portions p) {
  // One counter per load step index. The step is read before each call, so a call is counted
  // against the step it starts in, even if it moves the loader on.
  std::vector<int> n(27, 0);
  // The cap of 100000 calls stops the loop if the loader never reports loaded. A nonzero return,
  // which the handle tests show on failure, also ends it.
  for (int calls = 0; calls < 100000 && !b.id.loaded; ++calls) {
    ++n[b.id.load.step];
    if (obx_road_load(&b.work, p) != 0) break;
  }
  return n;
}

// Checks how the first portion value limits the segments handled per call. For example, 100
// segments at P0 = 25 take 4 portions plus one finishing call, so 5 calls; 26 segments take 2 plus
// 1, so 3. P0 = 0 costs the same 101 calls as P0 = 1.
TEST(RoadLoad, SegmentPortions) {
  struct Case {
    int segments, P0, segment_calls;
  };
  // One call per portion plus the call that finds the segments done.
  const Case cases[] = {{100, 25, 5}, {100, 1, 101}, {1, 25, 2}, {26, 25, 3}, {100, 0, 101}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.segments << " segments at P0 " << c.P0);
    roadbuild::Road r;
    for (int i = 0; i < c.segments; ++i) r.segments.push_back({roadbuild::SegKind::straight, 10});
    GuardedVector v(roadbuild::build(r));
    Block b;
    b.hand(v);
    // P1 and P2 are fixed at 202 and 50, the values the other tests use, so only P0 varies between
    // cases.
    const std::vector<int> n = calls_per_step(b, {c.P0, 202, 50});
    ASSERT_TRUE(b.id.loaded);
    // Step 3 is the segment step. The handle test asserts that the loader sits at step 3 right
    // after its first call.
    EXPECT_EQ(n[3], c.segment_calls);
  }
}

// The height points stop at s = 97 on a 100 m road. The loader appends a fourth point at s = 100
// that repeats the last height 3, and sets output 22, element 4. The lateral profile is completed
// the same way, to 3 points, and flagged in element 5.
TEST(RoadLoad, ProfilesStoppingShortAreCompleted) {
  roadbuild::Road r = straight_road(100);
  r.height = {{0, 1, 0}, {50, 2, 0}, {97, 3, 0}};
  r.lateral = {{0, 0.01}, {97, 0.02}};
  GuardedVector v(roadbuild::build(r));
  Block b;
  b.hand(v);
  ASSERT_GT(b.load(), 0);
  const obx_road* rd = b.work.road;
  ASSERT_EQ(rd->n_h, 4);
  EXPECT_EQ(rd->h_s[3], 100.0);
  EXPECT_EQ(rd->h_z[3], 3.0);
  EXPECT_EQ(b.y[22][4], 1.0);
  ASSERT_EQ(rd->n_q, 3);
  EXPECT_EQ(rd->q_q[2], 0.02);
  EXPECT_EQ(b.y[22][5], 1.0);
  // The first slope runs between the first two points: (2 - 1) / (50 - 0) = 1/50.
  EXPECT_DOUBLE_EQ(rd->h_slopes[0], 1.0 / 50.0);
  EXPECT_EQ(rd->h_slopes[3], 0.0);  // open road
}

// On a closed road a profile that stops short is completed with the first point's height and slope
// instead of the last point's. Here the appended third point gets z = 1, not 4.
TEST(RoadLoad, ClosedProfileStoppingShortTakesTheFirstPoint) {
  roadbuild::Road r = straight_road(100);
  r.closed = true;
  r.height = {{0, 1, 0}, {90, 4, 0}};
  GuardedVector v(roadbuild::build(r));
  Block b;
  b.hand(v);
  ASSERT_GT(b.load(), 0);
  EXPECT_EQ(b.work.road->h_z[2], 1.0);
  EXPECT_EQ(b.work.road->h_slopes[2], b.work.road->h_slopes[0]);
}

// Covers the three segment kinds. A clothoid with equal start and end curvature is stored as an
// arc. A clothoid starting at zero curvature needs no shift or start offsets. A spline gets a
// 21-entry lookup table from t to s.
TEST(RoadLoad, SegmentKinds) {
  roadbuild::Road r;
  r.segments.push_back({roadbuild::SegKind::clothoid, 50, 0.01, 0.01});  // equal: an arc
  r.segments.push_back({roadbuild::SegKind::clothoid, 50, 0.0, 0.02});
  roadbuild::Segment sp{roadbuild::SegKind::spline, 0.0};
  sp.bx = 40, sp.by = 0, sp.cy = 15, sp.dy = -10;
  sp.L = roadbuild::segment_length(sp) + 0.5;  // stated length differs from the integral
  r.segments.push_back(sp);
  GuardedVector v(roadbuild::build(r));
  Block b;
  b.hand(v);
  ASSERT_GT(b.load(), 0);
  const obx_road* rd = b.work.road;
  // Start and end curvature are both 0.01, so the loader stores the first segment as an arc.
  EXPECT_EQ(rd->seg[0].type, OBX_ROAD_SEG_ARC);
  EXPECT_EQ(rd->seg[0].kappa, 0.01);
  EXPECT_EQ(rd->seg[1].type, OBX_ROAD_SEG_CLOTHOID);
  EXPECT_EQ(rd->seg[1].s_shift, 0.0);
  EXPECT_EQ(rd->seg[1].C0, 0.0);
  EXPECT_EQ(rd->seg[1].S0, 0.0);
  EXPECT_EQ(rd->seg[1].cos_theta0, 1.0);
  const obx_road_segment& g = rd->seg[2];
  EXPECT_EQ(g.type, OBX_ROAD_SEG_SPLINE);
  // The table runs from t = 0 to 1 in 20 equal steps of 0.05. Its last s entry equals the stated
  // length, even though that length is 0.5 longer than the integral.
  EXPECT_EQ(g.lut_t[20], 1.0);
  EXPECT_EQ(g.lut_s[20], sp.L);
  EXPECT_NEAR(g.lut_t[1], 0.05, 1e-12);
  // The s entries must rise strictly, so that a lookup from s back to t is unique.
  for (int i = 1; i < 21; ++i) EXPECT_GT(g.lut_s[i], g.lut_s[i - 1]);
  // y = 15 t^2 - 10 t^3 bends left and then back: heading change 0 overall.
  EXPECT_NEAR(g.th_a + g.th_b + g.th_c, 0.0, 0.01);
  // The spline bends left first, giving positive start curvature, and bends back at its end,
  // giving negative end curvature.
  EXPECT_GT(g.kappa, 0.0);
  EXPECT_LT(g.kappa_end, 0.0);
}

// Loads the country example twice, once with the default portions and once with portions of 1, 3
// and 1. The friction area, tyre area, sine and trapezoid height maps and environment sections
// must come out the same both times.
TEST(RoadLoad, MapsAreasAndEnvironment) {
  const std::vector<double> vec = example("country.road");
  GuardedVector v(vec);
  for (obx_road_portions p : {obx_road_portions{25, 202, 50}, obx_road_portions{1, 3, 1}}) {
    Block b;
    b.hand(v);
    ASSERT_GT(b.load(p), 0);
    const obx_road* rd = b.work.road;
    ASSERT_EQ(rd->fric.n, 1);
    EXPECT_EQ(rd->fric.s0[0], 420.0);
    EXPECT_EQ(rd->fric.se[0], 480.0);
    EXPECT_EQ(rd->fric.de[0], 3.25);
    EXPECT_EQ(rd->fric_map[0].v[3], 0.4);
    ASSERT_EQ(rd->tyre.n, 1);
    EXPECT_EQ(rd->tyre_set[0], 2);
    ASSERT_EQ(rd->sine.n, 1);
    // The end of the sine area is checked against a sum of values rather than a single stored
    // number.
    EXPECT_DOUBLE_EQ(rd->sine.se[0], 260 + 5 * 0.8 + 4 * 4);
    ASSERT_EQ(rd->trap.n, 1);
    // The trapezoid shape stores the tangent of its ramp angle, 0.3, rather than the angle itself.
    EXPECT_DOUBLE_EQ(rd->trap_shape[0].tan_ramp, std::tan(0.3));
    ASSERT_EQ(rd->n_env, 3);
    EXPECT_EQ(rd->env[1].type, 2);
    EXPECT_EQ(rd->env[1].height, -3.0);
    EXPECT_EQ(rd->env_s[2], 700.0);
    EXPECT_EQ(rd->env[2].width, 15.0);
    EXPECT_EQ(b.y[20][0], 80.0);
  }
}

// ---- refused vectors ------------------------------------------------------

// Element positions of a vector built from a road description.
struct Layout {
  // Positions of each block in a vector built from the full road, whose segments start at element
  // 34. The remaining fields are filled by layout_of.
  size_t seg0 = 34, height, lateral, lanes, fric, tyre, sine, trap, cust, env, end;
};

// A road with two segments, a three-point height profile, a two-point lateral profile and one of
// each map and area. Its vector therefore has every block whose marker the refusal cases corrupt.
roadbuild::Road full_road() {
  roadbuild::Road r;
  r.segments.push_back({roadbuild::SegKind::straight, 100});
  r.segments.push_back({roadbuild::SegKind::arc, 50, 0.01, 0.01});
  r.height_interp = 1;
  r.height = {{0, 0, 2}, {100, 1, 2}, {150, 0, 2}};
  r.lateral = {{0, 0}, {150, 0}};
  r.friction.push_back(roadbuild::uniform_map(10, -2, 20, 4, 0.5));
  r.tyre_areas.push_back({0, 0, 10, 2, 3});
  r.sines.push_back({20, -2, 4, 1, 0.05, 1, 2});
  r.trapezoids.push_back({40, -2, 4, 1, 0.05, 1, 2, 0.3});
  r.custom.push_back(roadbuild::uniform_map(60, -2, 20, 4, 0.02));
  r.env.push_back({0, 1, 10, 0});
  return r;
}

// Derives block positions from the full road's shape. The straight and the arc take 6 and 7
// elements. Each height point takes 3 elements after 2 header elements, and each lateral point
// takes 2 after 1. With the counts read from elements 4 and 5, which are 3 and 2 here, the lateral
// block starts 11 elements after the height block and the lanes block 5 after that. The sizes from
// the lanes block on are fixed, so they hold only for this one road.
Layout layout_of(const std::vector<double>& v) {
  Layout l;
  l.height = l.seg0 + 6 + 7;
  const size_t nh = static_cast<size_t>(v[4]), nq = static_cast<size_t>(v[5]);
  l.lateral = l.height + 2 + 3 * nh;
  l.lanes = l.lateral + 1 + 2 * nq;
  l.fric = l.lanes + 1 + 1 + 16;
  l.tyre = l.fric + 5 + 2 + 2 + 4;
  l.sine = l.tyre + 6;
  l.trap = l.sine + 8;
  l.cust = l.trap + 9;
  l.env = l.cust + 13;
  l.end = l.env + 1 + 1 + 2;
  return l;
}

// One corrupted vector: a label for the trace, an edit that uses the layout, and the printf format
// of the single expected message with the code that fills its %d.
struct Refusal {
  const char* what;
  std::function<void(std::vector<double>&, const Layout&)> mutate;
  const char* text;
  int code;
};

// Fills the code into the format. Text longer than the 1024-byte buffer is cut off by snprintf.
std::string fmt(const char* text, int code) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, text, code);
  return buf;
}

const char* const kWrongFormat = "obx_env_road (%d): Wrong road vector format or communication error.";

// Each case changes one element of a copy of the good vector, or cuts or grows it. The load must
// then fail with a negative return, report exactly one message with the expected text, and leave
// the road unloaded.
TEST(RoadLoad, RefusedVectorsGiveTheirText) {
  const std::vector<double> good = roadbuild::build(full_road());
  const Layout L = layout_of(good);
  // Confirms the computed layout reaches exactly the last element, so every position the cases
  // edit lies where the case expects.
  ASSERT_EQ(L.end + 1, good.size());
  const std::vector<Refusal> cases = {
      {"general count 18", [](auto& v, auto&) { v[2] = 18; },
       "obx_env_road (%d): Wrong road vector format or communication error.\n Number of general data values is not correct.\n", 201},
      {"general count 20", [](auto& v, auto&) { v[2] = 20; },
       "obx_env_road (%d): Wrong road vector format or communication error.\n Number of general data values is not correct.\n", 201},
      {"general marker", [](auto& v, auto&) { v[14] = 99998; },
       "obx_env_road (%d): Wrong road vector format or communication error. Wrong marker at beginning of general data block.\n", 201},
      {"segment marker 11111", [](auto& v, auto& l) { v[l.seg0] = 11111; },
       "obx_env_road (%d): Wrong road vector format or communication error. The segment type index is out of bounds.\n", 201},
      {"segment marker 11116", [](auto& v, auto& l) { v[l.seg0 + 6] = 11116; },
       "obx_env_road (%d): Wrong road vector format or communication error. The segment type index is out of bounds.\n", 201},
      {"segment length 1e-15", [](auto& v, auto& l) { v[l.seg0 + 1] = 1e-15; },
       "obx_env_road (%d): Error. Wrong road format. Found a road segment of length zero.\n", 201},
      {"segment length NaN", [](auto& v, auto& l) { v[l.seg0 + 1] = NAN; },
       "obx_env_road (%d): Error. Wrong road format. Found a road segment of length zero.\n", 201},
      {"no segments", [](auto& v, auto&) { v[3] = 0; },
       "obx_env_road (%d): Error. Road can not be evaluated. The road has a total length of NULL.\n", 201},
      {"height marker", [](auto& v, auto& l) { v[l.height] = 22223; },
       "obx_env_road (%d): Wrong road vector format or communication error. Wrong marker at beginning of height profile data block.\n", 201},
      {"height interpolation 3", [](auto& v, auto& l) { v[l.height + 1] = 3; },
       "obx_env_road (%d): Wrong road vector format or communication error. Invalid interpolation in height profile data block.\n", 201},
      {"height last point 0.2 beyond", [](auto& v, auto& l) { v[l.height + 4] = 150.2; },
       "obx_env_road (%d): Error. Wrong height profile data. The last point is outside of the road.\n", 201},
      {"height first point 1e-5", [](auto& v, auto& l) { v[l.height + 2] = 1e-5; },
       "obx_env_road (%d): Error. Wrong height profile data: First point not at beginning of road.\n", 201},
      {"closed, height ends differ", [](auto& v, auto& l) { v[17] = 1; v[l.height + 7] = 0.002; },
       "obx_env_road (%d): Error. Wrong height profile data. First point and last point must be equal if road is closed.\n", 201},
      {"closed, zsmooth ends differ", [](auto& v, auto& l) { v[17] = 1; v[l.height + 10] = 2.01; },
       "obx_env_road (%d): Error. Wrong height profile data. First point and last point for z_smooth must be equal if road is closed.\n", 201},
      {"lateral marker", [](auto& v, auto& l) { v[l.lateral] = 0; },
       "obx_env_road (%d): Wrong road vector format or communication error. Wrong marker at beginning of lateral profile data block.\n", 201},
      {"lateral last point 0.2 beyond", [](auto& v, auto& l) { v[l.lateral + 2] = 150.2; },
       "obx_env_road (%d): Error. Wrong lateral slope profile data. Points exist outside of the road.\n", 201},
      {"lateral first point 1e-5", [](auto& v, auto& l) { v[l.lateral + 1] = 1e-5; },
       "obx_env_road (%d): Error. Wrong lateral slope profile data. First point not at beginning of road.\n", 201},
      {"closed, lateral ends differ", [](auto& v, auto& l) { v[17] = 1; v[l.lateral + 4] = 0.01; },
       "obx_env_road (%d): Error. Wrong lateral slope profile data. First point and last points must be equal if road is closed.\n", 201},
      {"lanes marker", [](auto& v, auto& l) { v[l.lanes] = 44445; },
       "obx_env_road (%d): Wrong road vector format or communication error. Wrong marker at beginning of lanes data block.\n", 201},
      {"friction marker", [](auto& v, auto& l) { v[l.fric] = 55557; },
       "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at beginning of friction map data block.\n", 201},
      {"tyre area marker", [](auto& v, auto& l) { v[l.tyre] = 55556; },
       "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at beginning of tire parameter map data block.\n", 201},
      {"sine marker", [](auto& v, auto& l) { v[l.sine] = 1; },
       "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at beginning of height map (type sine) data block.\n", 201},
      {"sine waves 0.5", [](auto& v, auto& l) { v[l.sine + 7] = 0.5; },
       "obx_env_road (%d): Wrong road vector format or communication error.\nHeight map of type sine: The number of sine waves is zero.\n", 201},
      {"trapezoid marker", [](auto& v, auto& l) { v[l.trap] = 55560; },
       "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at beginning of height map (type trapezoid) data block.\n", 201},
      {"trapezoids 0", [](auto& v, auto& l) { v[l.trap + 7] = 0; },
       "obx_env_road (%d): Wrong road vector format or communication error.\nHeight map of type trapezoid: The number of trapezoids is zero.\n", 201},
      {"custom marker", [](auto& v, auto& l) { v[l.cust] = 55556; },
       "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at beginning of custom height map data block.\n", 201},
      {"environment marker", [](auto& v, auto& l) { v[l.env] = 66667; },
       "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at beginning of environment data block.\n", 201},
      {"end marker", [](auto& v, auto& l) { v[l.end] = 0; },
       "obx_env_road (%d): Wrong road vector format or communication error.\nWrong end marker.\n", 201},
      // Counts and lengths a host could get wrong.
      {"vector cut in the header", [](auto& v, auto&) { v.resize(10); },
       "obx_env_road (%d): Wrong road vector format or communication error.\n Number of general data values is not correct.\n", 201},
      {"vector cut in the general block", [](auto& v, auto&) { v.resize(20); },
       "obx_env_road (%d): Wrong road vector format or communication error. Wrong marker at beginning of general data block.\n", 201},
      {"segment count beyond the vector", [](auto& v, auto&) { v[3] = 1e6; },
       "obx_env_road (%d): Wrong road vector format or communication error. The segment type index is out of bounds.\n", 201},
      {"negative segment count", [](auto& v, auto&) { v[3] = -5; },
       "obx_env_road (%d): Error. Road can not be evaluated. The road has a total length of NULL.\n", 201},
      {"NaN segment count", [](auto& v, auto&) { v[3] = NAN; },
       "obx_env_road (%d): Error. Road can not be evaluated. The road has a total length of NULL.\n", 201},
      {"vector cut in the last segment", [](auto& v, auto& l) { v.resize(l.seg0 + 6 + 5); },
       "obx_env_road (%d): Wrong road vector format or communication error. The segment type index is out of bounds.\n", 201},
      {"no height points", [](auto& v, auto&) { v[4] = 0; },
       "obx_env_road (%d): Wrong road vector format or communication error. Wrong marker at beginning of height profile data block.\n", 201},
      {"height count beyond the vector", [](auto& v, auto&) { v[4] = 1e5; },
       "obx_env_road (%d): Wrong road vector format or communication error. Wrong marker at beginning of height profile data block.\n", 201},
      {"negative lateral count", [](auto& v, auto&) { v[5] = -1; },
       "obx_env_road (%d): Wrong road vector format or communication error. Wrong marker at beginning of lateral profile data block.\n", 201},
      {"no lane sections", [](auto& v, auto&) { v[6] = 0; },
       "obx_env_road (%d): Wrong road vector format or communication error. Wrong marker at beginning of lanes data block.\n", 201},
      {"negative lane count", [](auto& v, auto& l) { v[l.lanes + 2] = -2; },
       "obx_env_road (%d): Wrong road vector format or communication error. Wrong marker at beginning of lanes data block.\n", 201},
      {"lane count beyond the vector", [](auto& v, auto& l) { v[l.lanes + 2] = 3e5; },
       "obx_env_road (%d): Wrong road vector format or communication error. Wrong marker at beginning of lanes data block.\n", 201},
      {"friction grid of one point", [](auto& v, auto& l) { v[l.fric + 3] = 1; },
       "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at beginning of friction map data block.\n", 201},
      {"friction grid beyond the vector", [](auto& v, auto& l) { v[l.fric + 4] = 5e4; },
       "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at beginning of friction map data block.\n", 201},
      {"negative tyre area count", [](auto& v, auto&) { v[8] = -1; },
       "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at beginning of tire parameter map data block.\n", 201},
      {"custom map grid of one point", [](auto& v, auto& l) { v[l.cust + 4] = 1; },
       "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at beginning of custom height map data block.\n", 201},
      {"sine waves NaN", [](auto& v, auto& l) { v[l.sine + 7] = NAN; },
       "obx_env_road (%d): Wrong road vector format or communication error.\nHeight map of type sine: The number of sine waves is zero.\n", 201},
      {"no environment sections", [](auto& v, auto&) { v[12] = 0; },
       "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at beginning of environment data block.\n", 201},
      {"environment type 2 without its height", [](auto& v, auto& l) { v[l.env + 2] = 2; },
       "obx_env_road (%d): Wrong road vector format or communication error.\nWrong end marker.\n", 201},
      {"vector cut before the end marker", [](auto& v, auto& l) { v.resize(l.end); },
       "obx_env_road (%d): Wrong road vector format or communication error.\nWrong end marker.\n", 201},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> vec = good;
    c.mutate(vec, L);
    GuardedVector v(vec);
    // Clears messages from earlier cases so that the one-message check counts only this load.
    take_messages();
    Block b;
    b.hand(v);
    // A positive call count means a completed load, and a negative one means a refusal.
    const int calls = b.load();
    EXPECT_LT(calls, 0) << "not refused";
    const std::vector<std::string> msgs = take_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], fmt(c.text, c.code));
    EXPECT_FALSE(b.id.loaded);
  }
  (void)kWrongFormat;
}

// Edits just inside the limits that the refusal cases cross. The last height point 0.05 beyond the
// road end is accepted where 0.2 is refused; a first point at 1e-7 is accepted where 1e-5 is
// refused. Also accepted: differing height ends on an open road, a closed road whose profile stops
// short, and elements after the end marker.
TEST(RoadLoad, AcceptedEdges) {
  const std::vector<double> good = roadbuild::build(full_road());
  const Layout L = layout_of(good);
  const std::vector<std::pair<const char*, std::function<void(std::vector<double>&)>>> cases = {
      {"height last point 0.05 beyond", [&](auto& v) { v[L.height + 4] = 150.05; }},
      {"height first point 1e-7", [&](auto& v) { v[L.height + 2] = 1e-7; }},
      {"open road with differing height ends", [&](auto& v) { v[L.height + 7] = 0.5; }},
      {"closed road whose profile stops short", [&](auto& v) {
         // Element 17 is the closed flag, the same one the closed-road refusal cases set.
         v[17] = 1;
         // Height point s values sit at offsets 2 to 4 and z values at 5 to 7. Moving the last
         // point to 140 leaves the profile short of the 150 m road, so the differing last z of 0.5
         // is accepted and the profile is completed from the first point.
         v[L.height + 4] = 140;
         v[L.height + 7] = 0.5;
       }},
      {"vector with unused elements after the end", [&](auto& v) { v.resize(v.size() + 100, 7.0); }},
  };
  for (const auto& [what, mutate] : cases) {
    SCOPED_TRACE(what);
    std::vector<double> vec = good;
    mutate(vec);
    GuardedVector v(vec);
    take_messages();
    Block b;
    b.hand(v);
    EXPECT_GT(b.load(), 0);
    EXPECT_TRUE(take_messages().empty());
  }
}

// ---- the handle between calls ---------------------------------------------

TEST(RoadLoad, HandleChecksBetweenCalls) {
  // Breaks the handle or the vector between two load calls and expects the second call to fail
  // with one fixed message.
  const std::vector<double> vec = example("oval.road");
  struct Case {
    const char* what;
    std::function<void(Block&, GuardedVector&, GuardedVector&)> act;
    const char* text;
  };
  const Case cases[] = {
      {"valid flag cleared", [](Block& b, auto&, auto&) { b.handle[0] = 0; },
       "obx_env_road (601): The road data memory is no longer accessible while loading."},
      {"address changed", [](Block& b, auto&, GuardedVector& other) { b.handle[1] = other.addr(); },
       "obx_env_road (601): The road data pointer was overwritten while loading."},
      {"length changed", [](Block& b, auto&, auto&) { b.handle[3] -= 1; },
       "obx_env_road (601): The road data pointer was overwritten while loading."},
      {"element 0 changed", [](Block&, GuardedVector& v, auto&) { v.data()[0] = 77; },
       "obx_env_road (601): The road data memory was overwritten while loading."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two vectors with the same contents. Pointing the handle at the other one changes only the
    // address, so only the address check can catch it.
    GuardedVector v(vec), other(vec);
    Block b;
    b.hand(v);
    take_messages();
    // The first call must succeed and leave the loader in the segment step, so that the change
    // happens partway through a load.
    ASSERT_EQ(obx_road_load(&b.work, {25, 202, 50}), 0);
    ASSERT_EQ(b.id.load.step, 3);
    // Handle element 0 is the valid flag, element 1 the address and element 3 the length, going by
    // what each case changes and the message it expects.
    c.act(b, v, other);
    EXPECT_EQ(obx_road_load(&b.work, {25, 202, 50}), 1);
    const auto msgs = take_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], c.text);
    EXPECT_EQ(b.id.load.step, 3);  // the failure keeps the step
  }
}

TEST(RoadLoad, StartAndRestart) {
  GuardedVector v(example("straight.road"));
  Block b;
  // Not valid at step 0: idle, outputs untouched.
  b.y[21][0] = 5;
  // With the valid flag clear at step 0, the call returns 0, creates no road and leaves the output
  // untouched.
  EXPECT_EQ(obx_road_load(&b.work, {25, 202, 50}), 0);
  EXPECT_EQ(b.y[21][0], 5);
  EXPECT_EQ(b.work.road, nullptr);
  // Valid but a null address.
  take_messages();
  // With the flag set but no address handed over, the call returns 1 and reports a null pointer.
  b.handle[0] = 1;
  EXPECT_EQ(obx_road_load(&b.work, {25, 202, 50}), 1);
  EXPECT_EQ(take_messages().at(0),
            "obx_env_road (601): Communication error. The road data pointer is NULL.\n");
  // A full load after the error state cleared the loader; then a second load
  // replaces the road.
  b.clear_loader();
  // Hands over the vector again after clearing the loader, since the error state left it unusable
  // for a new load.
  b.hand(v);
  ASSERT_GT(b.load(), 0);
  EXPECT_EQ(b.y[21][0], 0.0);
  // Clearing the loaded flag starts a second full load, which replaces the road and resets the lap
  // count from 3 to 0.
  b.id.loaded = 0;
  b.id.laps = 3;
  ASSERT_GT(b.load(), 0);
  EXPECT_EQ(b.id.laps, 0);
}

}  // namespace

#include "blocks/simstruc.h"

namespace {

// Reads the three portion values from the block parameters, using the third element of each
// parameter array. The worked values are 25 to P0 = 25, 200 to P1 = 202 and 50.9 to P2 = 50, so P1
// is the parameter plus 2 and P2 is truncated.
TEST(RoadLoad, PortionsFromTheBlockParameters) {
  alignas(8) static double p0[3] = {1, 1, 25}, p1[3] = {1, 1, 200}, p2[3] = {1, 1, 50.9},
                           big[3] = {1, 1, 3e9};
  const real4_t* params[3] = {p0, p1, p2};
  SimStruct S{};
  S.params = params;
  S.numParamsGiven = 3;
  obx_road_portions p = obx_road_portions_of(&S);
  EXPECT_EQ(p.P0, 25);
  EXPECT_EQ(p.P1, 202);
  EXPECT_EQ(p.P2, 50);
  params[1] = big;  // no overflow at the top of the range
  // A parameter of 3e9 saturates at INT32_MAX instead of wrapping.
  EXPECT_EQ(obx_road_portions_of(&S).P1, INT32_MAX);
  // With only the first parameter given, the missing values count as 0: P1 becomes 0 + 2 = 2 and
  // P2 becomes 0.
  S.numParamsGiven = 1;  // missing parameters count as 0
  p = obx_road_portions_of(&S);
  EXPECT_EQ(p.P0, 25);
  EXPECT_EQ(p.P1, 2);
  EXPECT_EQ(p.P2, 0);
}

}  // namespace
