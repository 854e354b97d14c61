// Maneuver builder: layout of the parameters it writes, table placement and
// refused descriptions; the example maneuvers load and run in the block.
#include <gtest/gtest.h>

#include "test_maneuver_rig.h"

#include <fstream>
#include <sstream>

using namespace mnv_test;

namespace {

// Checks the maneuver builder's output vectors, the texts it refuses and its example files.
// segment_parameter and table_parameter each return a flat vector whose first entry is the row
// count and whose values follow column by column from index 2. seg_at reads one cell at 2 + row +
// rows * col, so in the 10-row segment vector, row 0 column 1 is seg[12]. Refused descriptions
// must throw mnvbuild::error. Each example must parse, load into the maneuver block rig and run
// without an error code.
double seg_at(const std::vector<double>& p, int row, int col)
{
    return p[2 + size_t(row) + size_t(p[0]) * size_t(col)];
}

TEST(ManeuverBuilder, RowsColumnsAndMarkers)
{
    const auto m = mnvbuild::parse(R"(
road with
driver 2
driver_sets 1 2 3 4 5 6 7 8 9
start s=25 offset=1 lane=2 position=0.01 relative value5=4 value6=5
segment condition=time length=10 lateral=steer steer=table(0:0,10:1) long=velocity velocity=ramp(0,50) gearclutch=driver saturation=value(3) user2=window(5,1,3) user1=table(0:1,1:2)
segment id=7 condition=distance length=5 long=pedals_input gearclutch=signals gear=ramp(2.7) clutch=table(0:0,2.5:50,5:100)
)");
    const auto seg = mnvbuild::segment_parameter(m);
    ASSERT_EQ(seg[0], 10.0);
    ASSERT_EQ(seg[1], 151.0);
    EXPECT_EQ(seg_at(seg, 0, 1), 3.0);
    EXPECT_EQ(seg_at(seg, 0, 3), 111.0);
    EXPECT_EQ(seg_at(seg, 0, 4), 122.0);
    EXPECT_EQ(seg_at(seg, 0, 13), 9.0);
    // Row 1 carries the start line: its column 19 is the s=25 given there.
    EXPECT_EQ(seg_at(seg, 1, 19), 25.0);
    EXPECT_EQ(seg_at(seg, 1, 23), 202.0);
    EXPECT_EQ(seg_at(seg, 1, 25), 5.0);
    // Rows 2 and 3 are the two segments; column 0 holds 2 and then the given id 7, and row 4 holds
    // 999 after the last segment.
    EXPECT_EQ(seg_at(seg, 2, 0), 2.0);
    EXPECT_EQ(seg_at(seg, 2, 1), 502.0);
    EXPECT_EQ(seg_at(seg, 2, 6), 602.0);
    EXPECT_EQ(seg_at(seg, 2, 7), 25.0);
    EXPECT_EQ(seg_at(seg, 2, 18), 706.0);
    EXPECT_EQ(seg_at(seg, 2, 22), 50.0);
    EXPECT_EQ(seg_at(seg, 2, 26), 812.0);
    EXPECT_EQ(seg_at(seg, 2, 28), 3.0);
    EXPECT_EQ(seg_at(seg, 2, 35), 29.0);
    EXPECT_EQ(seg_at(seg, 3, 0), 7.0);
    EXPECT_EQ(seg_at(seg, 3, 25), 801.0);
    EXPECT_EQ(seg_at(seg, 3, 26), 23.0);
    EXPECT_EQ(seg_at(seg, 4, 0), 999.0);

    // Tables in the block's opening order: segment 2 steering (36) then
    // user 1 (41); segment 3 clutch (33).
    const auto tab = mnvbuild::table_parameter(m);
    ASSERT_EQ(tab[0], 2.0);
    ASSERT_EQ(tab[1], 100.0);
    // The table vector has 2 rows, so column c's two values sit at 2 + 2c and 3 + 2c.
    auto X = [&](int c) { return tab[2 + 2 * c]; };
    auto Y = [&](int c) { return tab[3 + 2 * c]; };
    EXPECT_EQ(X(0), 2.0);
    EXPECT_EQ(Y(0), 99.99);
    EXPECT_EQ(X(1), 502.0);
    EXPECT_EQ(Y(1), 36.0);
    EXPECT_EQ(Y(2), 2.0);
    EXPECT_EQ(X(4), 10.0);
    EXPECT_EQ(Y(5), 99.999);
    EXPECT_EQ(Y(7), 41.0);
    EXPECT_EQ(X(12), 3.0);
    EXPECT_EQ(X(13), 501.0);
    EXPECT_EQ(Y(13), 33.0);
    EXPECT_EQ(Y(14), 3.0);
    EXPECT_EQ(Y(18), 99.999);
}

TEST(ManeuverBuilder, RefusedDescriptions)
{
    const char* bad[] = {
        "segment condition=time length=1",                                        // no long=
        "segment long=velocity velocity=const(1)",                                // no condition=
        "segment condition=time length=1 long=velocity velocity=wobble(1)",       // unknown kind
        "segment condition=time length=1 long=velocity velocity=table(1:0,0:1)",  // abscissae fall
        "segment condition=time length=1 long=velocity accel=table(0:0,1:1)",     // table not read
        "segment condition=time length=1 long=velocity velocity=const(1) user31=const(1)",
        "segment condition=time length=1 long=velocity velocity=const(1) c151=1",
        "segment condition=time length=1 long=velocity velocity=const(x)",
        "driver_sets 1 2 3",
        "frobnicate",
        "rows 101",
    };
    // Every text must throw rather than yield a partial maneuver, including a short driver_sets
    // line, an unknown keyword and a rows line of 101.
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(mnvbuild::parse(text), mnvbuild::error);
    }
}

std::string read_example(const char* name)
{
    // A missing file gives an empty string, which the caller asserts against before parsing.
    std::ifstream in(std::string(MNV_EXAMPLES_DIR) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ManeuverBuilder, ExamplesRunInTheBlock)
{
    struct ex {
        const char* file;
        int segments;
    } examples[] = {
        {"accelerate_hold.mnv", 2}, {"brake_to_stop.mnv", 2}, {"lane_change.mnv", 3}, {"follow_road.mnv", 2}};
    for (const auto& e : examples) {
        SCOPED_TRACE(e.file);
        const auto text = read_example(e.file);
        ASSERT_FALSE(text.empty());
        const auto m = mnvbuild::parse(text);
        EXPECT_EQ(int(m.segments.size()), e.segments);
        rig r;
        r.set_maneuver(3, {mnvbuild::segment_parameter(m), mnvbuild::table_parameter(m)});
        r.set_up();
        EXPECT_EQ(r.error_text, nullptr);
        r.in(9, 0) = 3.0;
        // In the closed-loop model, input (1, 4) carries the road block's state, and 3 is a ready
        // road, so the scheduler can start without waiting for a load.
        r.in(1, 4) = 3.0;
        ASSERT_GT(r.start(), 0);
        // Drive at the desired velocity for a minute: no fault is raised.
        int worst = 0;
        // At most 60000 steps of 1 ms, about one minute; the loop ends early once the scheduler
        // leaves its running state.
        for (int k = 0; k < 60000 && r.state() == mnv::ST_RUNNING; ++k) {
            // An ideal vehicle: its speed equals the desired velocity, and the distance input
            // integrates it over each 1 ms step.
            r.in(3, 2) = r.out(3, 5);
            r.in(0, 0) += r.out(3, 5) * 0.001;
            r.step();
            // The largest error code seen over the run must stay 0.
            worst = std::max(worst, r.error_code());
        }
        EXPECT_EQ(worst, 0);
    }
}

}  // namespace
