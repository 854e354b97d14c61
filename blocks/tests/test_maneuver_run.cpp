// Maneuver scheduler: segment switching, segment set-up and signals of a
// running maneuver.
#include <gtest/gtest.h>

#include "test_maneuver_rig.h"

#include <cmath>

using namespace mnv_test;

namespace {

std::string header(const char* road = "without")
{
    return std::string("road ") + road + "\ndriver 1\ndriver_sets 1.5 2 2  2 2 3  3.5 2.5 5\n";
}

const char* const kCruise =
    "segment condition=time length=100 lateral=zero_steer long=velocity velocity=const(36) gearclutch=driver "
    "saturation=keep\n";

// A rig with the maneuver in slot 1, started and in its first running step.
struct running : rig {
    explicit running(const std::string& text)
    {
        set_maneuver1(build(text));
        set_up();
        in(1, 4) = 3.0;  // the road, where there is one, is ready at once
        EXPECT_GT(start(), 0);
    }
    // Steps with the driven distance and time advancing at v m/s.
    void drive(double v, int n)
    {
        in(3, 2) = v;
        for (int k = 0; k < n; ++k) {
            in(0, 0) += v * step_size;
            step();
        }
    }
};

TEST(ManeuverRun, MinimalManeuverRampsVelocityAndEnds)
{
    rig r;
    auto d = build(header() + "segment id=1 condition=time length=10 lateral=zero_steer long=velocity "
                              "velocity=ramp(0,50) gearclutch=driver saturation=keep\n");
    r.set_maneuver1(d);
    r.set_up();
    ASSERT_GT(r.start(), 0);
    const int t0 = r.steps - 1;  // the first running step sets the segment up
    EXPECT_EQ(r.segment(), 2);
    EXPECT_EQ(r.out(3, 5), 0.0);
    EXPECT_EQ(r.out(3, 4), 0.0);
    EXPECT_EQ(r.out(2, 1), 2.0);  // clutch mode
    EXPECT_EQ(r.out(2, 2), 2.0);  // gear mode
    EXPECT_EQ(r.out(2, 0), 2.0);  // longitudinal mode: velocity
    double last = 0.0;
    while (r.state() == mnv::ST_RUNNING && r.steps < t0 + 20000) {
        r.step();
        if (r.state() != mnv::ST_RUNNING) break;
        const double t = (r.steps - 1 - t0) * 0.001;
        if (r.out(6, 5) == 2.0) break;
        EXPECT_NEAR(r.out(3, 5), 50.0 / 3.6 * t / 10.0, 1e-9) << t;
        EXPECT_GE(r.out(3, 5), last);
        last = r.out(3, 5);
        EXPECT_EQ(r.out(3, 2), 0.0);
        EXPECT_EQ(r.out(3, 3), 0.0);
    }
    // The step in which the segment time reaches 10 s reaches the 999 row.
    EXPECT_EQ(r.out(6, 5), 2.0);
    EXPECT_NEAR(r.steps - 1 - t0, 10000, 1);
    EXPECT_NEAR(last, 13.888888888888889, 2e-3);
    r.step();
    EXPECT_EQ(r.state(), mnv::ST_STOPPING);
}

TEST(ManeuverRun, ClutchTableInterpolatesOverDistance)
{
    running r(header() +
              "segment condition=distance length=5 lateral=zero_steer long=pedals accel=const(10) brake=const(0) "
              "gearclutch=signals gear=ramp(2.7) clutch=table(0:0,2.5:50,5:100)\n" +
              kCruise);
    const double at[][2] = {{0.0, 0.0}, {1.0, 20.0}, {2.5, 50.0}, {3.75, 75.0}, {4.99, 99.8}};
    double x0 = r.in(0, 0);
    for (const auto& a : at) {
        r.in(0, 0) = x0 + a[0];
        r.step();
        EXPECT_EQ(r.segment(), 2);
        EXPECT_NEAR(r.out(3, 2), a[1], 1e-9) << a[0];
        EXPECT_EQ(r.out(3, 3), 2.0);   // gear constant kind gives a
        EXPECT_EQ(r.out(3, 0), 10.0);
    }
    EXPECT_EQ(r.error_code(), 0);
    r.in(0, 0) = x0 + 5.0;
    r.step();
    EXPECT_EQ(r.segment(), 3);
}

TEST(ManeuverRun, TableHoldsItsLastValueAndNeverMovesBack)
{
    running r(header() +
              "segment condition=distance length=20 lateral=zero_steer long=pedals accel=table(0:0,10:100) "
              "brake=const(0) gearclutch=driver saturation=keep\n" +
              kCruise);
    const double x0 = r.in(0, 0);
    r.in(0, 0) = x0 + 5.0;
    r.step();
    EXPECT_DOUBLE_EQ(r.out(3, 0), 50.0);
    r.in(0, 0) = x0 + 12.0;
    r.step();
    EXPECT_DOUBLE_EQ(r.out(3, 0), 100.0);
    r.in(0, 0) = x0 + 5.0;  // driven distance back: the cursor stays
    r.step();
    EXPECT_DOUBLE_EQ(r.out(3, 0), 100.0);
}

TEST(ManeuverRun, SignalKindsAndGearRounding)
{
    using mnv::stimulushandling;
    double out = -1;
    int32_t ts[3] = {mnv::TS_NONE, 0, 0};
    const double x[4] = {}, y[4] = {};
    struct kc {
        int code, kind;
        double p, expect;
        int ret;
    } cases[] = {
        {31, 21, 1.0, 7.0, 0},   {31, 22, 1.0, 5.5, 0},    {31, 27, 1.0, 8.0, 0},
        {31, 28, 1.0, 9.0, 0},   {31, 23, 1.0, 25.0, 0},   {31, 23, 4.0, 100.0, 0},
        {31, 24, 2.0, 52.75, 0}, {31, 25, 1.0, 0.0, 0},    {31, 19, 1.0, 0.0, 607},
        {34, 23, 1.0, 2.0, 0},   {34, 24, 1.0, 5.0, 0},    {34, 21, 1.0, 2.7, 0},
    };
    for (const auto& c : cases) {
        const double a = c.code == 34 ? 2.7 : (c.kind == 23 ? 0.0 : 7.0);
        const int32_t ret = stimulushandling(c.code, &out, ts, c.kind, a, 100.0, 8.0, 9.0, 5.5, c.p, 4.0, x, y);
        EXPECT_EQ(ret, c.ret) << c.kind;
        EXPECT_DOUBLE_EQ(out, c.expect) << c.code << " kind " << c.kind;
    }
    // A ramp over a segment of no length gives its start value, not NaN.
    stimulushandling(31, &out, ts, 23, 3.0, 9.0, 0, 0, 0, 0.0, 0.0, x, y);
    EXPECT_EQ(out, 3.0);
}

TEST(ManeuverRun, UserSignalKinds)
{
    int32_t ts[3] = {mnv::TS_NONE, 0, 0};
    double out = -1;
    const double window[4] = {29, 5, 1, 3};
    const double progress_expect[][2] = {{0.5, 0}, {1.0, 5}, {2.9, 5}, {3.0, 0}, {4, 0}};
    for (const auto& pe : progress_expect) {
        EXPECT_EQ(mnv::usersignal(&out, window, pe[0], 10.0, ts, nullptr, nullptr), 0);
        EXPECT_EQ(out, pe[1]) << pe[0];
    }
    const double unknown[4] = {22, 1, 2, 3};
    EXPECT_EQ(mnv::usersignal(&out, unknown, 1.0, 10.0, ts, nullptr, nullptr), 701);
    EXPECT_EQ(out, 0.0);
    const double ramp[4] = {23, 0, 10, 0};
    EXPECT_EQ(mnv::usersignal(&out, ramp, 2.5, 10.0, ts, nullptr, nullptr), 0);
    EXPECT_EQ(out, 2.5);
}

TEST(ManeuverRun, SteeringPatterns)
{
    EXPECT_EQ(mnv::stepsteer(1.0, 2.0, 1.0, 2.0), 0.0);
    EXPECT_EQ(mnv::stepsteer(1.5, 2.0, 1.0, 2.0), 1.0);
    EXPECT_EQ(mnv::stepsteer(9.0, 2.0, 1.0, 2.0), 2.0);
    const double pulse[][2] = {{0.5, 0}, {1.5, 1}, {2.5, 2}, {3.0, 2}, {3.5, 1}, {4.0, 0}, {9, 0}};
    for (const auto& p : pulse) EXPECT_DOUBLE_EQ(mnv::pulsesteer(p[0], 2.0, 1, 2, 3, 4), p[1]) << p[0];
    double phase = 0.0;
    EXPECT_EQ(mnv::sinesteer(0.0, 10.0, 0.001, 1.0, 3.0, 1.0, 1.0, &phase), 0.0);
    EXPECT_NEAR(phase, 0.001 * 6.28318530717958, 1e-15);
    phase = M_PI / 2;
    EXPECT_NEAR(mnv::sinesteer(5.0, 10.0, 0.001, 1.0, 3.0, 1.0, 1.0, &phase), 2.0, 1e-12);
}

TEST(ManeuverRun, AdditionalConditions)
{
    {  // 510 at 36 km/h: ends when v reaches 10 m/s before the length
        running r(header() +
                  "segment condition=distance length=1000 until=speed_up(36) lateral=zero_steer long=velocity "
                  "velocity=const(50) gearclutch=driver saturation=keep\n" +
                  kCruise);
        r.drive(9.99, 3);
        EXPECT_EQ(r.segment(), 2);
        r.drive(10.0, 1);
        EXPECT_EQ(r.segment(), 3);
    }
    {  // 520: never ends, not even past its length
        running r(header() +
                  "segment condition=distance length=1 until=never lateral=zero_steer long=velocity "
                  "velocity=const(50) gearclutch=driver saturation=keep\n" +
                  kCruise);
        r.drive(20.0, 500);
        EXPECT_EQ(r.segment(), 2);
        EXPECT_EQ(r.out(6, 1), r.in(0, 0) - r.rwork[mnv::RW_DIST_START]);
    }
    {  // 502 with a distance limit: whichever comes first
        running r(header() +
                  "segment condition=time length=10 also_distance=100 lateral=zero_steer long=velocity "
                  "velocity=const(50) gearclutch=driver saturation=keep\n" +
                  kCruise);
        r.in(0, 0) = 99.9;
        r.step();
        EXPECT_EQ(r.segment(), 2);
        r.in(0, 0) = 100.0;
        r.step();
        EXPECT_EQ(r.segment(), 3);
        EXPECT_LT(r.out(6, 2), 1.0);  // long before the 10 s
    }
    {  // 514 with trigger 3
        running r(header() +
                  "segment condition=time length=10 until=trigger(3) lateral=zero_steer long=velocity "
                  "velocity=const(50) gearclutch=driver saturation=keep\n" +
                  kCruise);
        r.step();
        EXPECT_EQ(r.segment(), 2);
        r.in(2, 2) = 1.0;
        r.step();
        EXPECT_EQ(r.segment(), 3);
    }
}

TEST(ManeuverRun, VelocityRampDownStaysAtTarget)
{
    // The ramp starts from the velocity at the segment's set-up.
    running s(header() +
              "segment condition=distance length=1000 lateral=zero_steer long=velocity velocity=const(72) "
              "gearclutch=driver saturation=keep\n"
              "segment condition=time length=100 lateral=zero_steer long=ramp target=36 rate_up=1 rate_down=2 "
              "gearclutch=driver saturation=keep\n");
    s.in(3, 2) = 20.0;
    s.in(0, 0) += 1000.0;
    s.step();  // segment 3 set up at v = 20
    ASSERT_EQ(s.segment(), 3);
    EXPECT_DOUBLE_EQ(s.out(3, 5), 20.0);
    s.step();
    EXPECT_NEAR(s.out(3, 5), 19.998, 1e-12);
    for (int k = 0; k < 6000; ++k) s.step();
    EXPECT_DOUBLE_EQ(s.out(3, 5), 10.0);
}

TEST(ManeuverRun, EndRowRightAfterLoading)
{
    rig r;
    r.set_maneuver1(build(header()));  // no segment: row 2 is the 999 row
    r.set_up();
    ASSERT_GT(r.start(), 0);
    EXPECT_EQ(r.out(6, 5), 2.0);
    r.step();
    EXPECT_EQ(r.state(), mnv::ST_STOPPING);
}

struct setup_case {
    const char* segment;
    int code;
    const char* text;
    int more_steps = 0;  // faults of the end condition show from the second step
};

TEST(ManeuverRun, SegmentSetUpFaults)
{
    const setup_case cases[] = {
        {"condition=time length=1 lateral=612 long=velocity velocity=const(1)", 704, "invalid lateral mode in segment 2"},
        {"condition=time length=1 lateral=zero_steer long=700", 703, "invalid accbr mode in segment 2"},
        {"condition=time length=1 lateral=zero_steer long=velocity velocity=const(1) gearclutch=804", 702,
         "invalid gear/clutch mode in segment 2"},
        {"condition=time length=1 lateral=zero_steer long=velocity velocity=const(1) gearclutch=driver c26=813",
         606, "invalid gear saturation settings in segment 2"},
        {"condition=time length=1 lateral=straight long=velocity velocity=const(1)", 0, nullptr},
        {"condition=time length=1 lateral=follow_road adapt=none lanes=const(0) offset=const(0) long=velocity "
         "velocity=const(1)",
         803, "follow road not allowed in maneuver without road"},
        {"condition=time length=1 until=trigger(11) lateral=zero_steer long=velocity velocity=const(1)", 608,
         "invalid trigger number in segment 2 "},
        {"condition=time length=1 lateral=circle curvature=0.01 c7=613 long=velocity velocity=const(1)", 602,
         "invalid ay_desired settings in segment 2"},
        {"condition=time length=1 lateral=circle curvature=0 ay=const(4) long=velocity velocity=const(1)", 602,
         "invalid ay_desired settings in segment 2"},
        {"condition=time length=1 lateral=zero_steer long=velocity velocity=const(1) c2=515", 601,
         "invalid additional condition in segment 2", 1},
        {"condition=503 length=1 lateral=zero_steer long=velocity velocity=const(1)", 705,
         "invalid condition mode in segment 2", 1},
        {"condition=time length=1 lateral=zero_steer long=velocity c19=20", 607, nullptr},
        {"condition=time length=1 lateral=zero_steer long=velocity velocity=const(1) c31=24", 701, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segment);
        running r(header() + "segment " + c.segment + "\n" + kCruise);
        for (int k = 0; k < c.more_steps; ++k) r.step();
        EXPECT_EQ(r.segment(), 2);
        EXPECT_EQ(r.error_code(), c.code);
        if (c.text) {
            EXPECT_EQ(count_messages(std::string("(") + std::to_string(c.code) + "): " + c.text), 1);
        }
    }
}

TEST(ManeuverRun, FollowRoadSetUp)
{
    running r(header("with") +
              "segment condition=distance length=100 until=never lateral=follow_road adapt=set3 lanes_fixed=(1,0.5) "
              "offset=const(0.25) lane_flag=clear follow=3 long=ramp target=100 rate_up=2 rate_down=2 "
              "gearclutch=driver saturation=keep\n");
    EXPECT_EQ(r.error_code(), 0);
    EXPECT_EQ(r.out(0, 1), 3.0);   // road command: run
    EXPECT_EQ(r.out(2, 3), 2.0);   // lateral mode
    EXPECT_EQ(r.out(2, 4), 4.0);   // controller kind: road
    EXPECT_EQ(r.out(2, 6), 2.0);   // velocity adaptation
    EXPECT_EQ(r.out(2, 7), 0.0);   // lane flag cleared
    EXPECT_EQ(r.out(3, 6), 0.25);  // lateral offset
    EXPECT_EQ(r.out(3, 7), 1.0);   // fixed lanes
    EXPECT_EQ(r.out(4, 0), 3.5);   // third driver set
    EXPECT_EQ(r.out(4, 1), -2.5);
    EXPECT_EQ(r.out(4, 2), 5.0);
    EXPECT_EQ(r.out(4, 5), 3.0);
    EXPECT_EQ(r.out(4, 6), 0.5);
}

// Malformed table references: the block refuses each with its code, reads
// nothing outside the table data (the sanitizer build checks the reads) and
// the signal reads 0.
struct table_case {
    const char* name;
    int col;         // column of the table data relative to the table start
    int row;         // 0 abscissa, 1 value
    double value;
    int code;
};

TEST(ManeuverRun, MalformedTablesGiveTheirCodes)
{
    const std::string seg = header() +
                            "segment condition=distance length=5 lateral=zero_steer long=pedals accel=table(0:0,5:50) "
                            "brake=const(0) gearclutch=driver saturation=keep\n" +
                            kCruise;
    const table_case cases[] = {
        {"start marker", 0, 1, 99.0, 501},
        {"end marker", 5, 1, 99.99, 502},
        {"segment at start", 0, 0, 3.0, 503},
        {"segment at end", 5, 0, 7.0, 503},
        {"condition kind", 1, 0, 502.0, 504},
        {"signal code", 1, 1, 32.0, 505},
        {"negative count", 2, 1, -5.0, 506},
        {"count past the end", 2, 1, 97.0, 506},
        {"huge count", 2, 1, 3.0e9, 506},
        {"count NaN", 2, 1, NAN, 506},
        {"count zero", 2, 1, 0.0, 506},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = build(seg);
        // Table data of maneuver 2 (100 columns): the table starts at column 0.
        d.tab[2 + 2 * size_t(c.col) + size_t(c.row)] = c.value;
        rig r;
        r.set_maneuver(2, d);
        r.set_up();
        r.in(9, 0) = 2.0;
        ASSERT_GT(r.start(), 0);
        EXPECT_EQ(r.error_code(), c.code);
        EXPECT_EQ(count_messages("(" + std::to_string(c.code) +
                                 "): Table initialization for accelerator pedal failed in segment 2 "),
                  1);
        r.in(0, 0) = 2.5;
        r.step();
        EXPECT_EQ(r.out(3, 0), 0.0);
        EXPECT_EQ(r.error_code(), 0);
    }
}

TEST(ManeuverRun, TableOpeningReadsNothingOutsideItsColumns)
{
    // Abscissa and value rows of 512 columns each between inaccessible
    // pages; every malformed count, and cursors at and past the end, are
    // refused with 506 without a read outside.
    constexpr int cols = 512;
    guarded xs(cols), ys(cols);
    double* X = xs.data;
    double* Y = ys.data;
    for (int k = 0; k < cols; ++k) X[k] = Y[k] = 0.0;
    struct tc {
        int cursor;
        double n;
    } cases[] = {{0, -1.0}, {0, -4.0}, {0, -1e9}, {0, 509.0}, {0, 1e12}, {500, 9.0},
                 {508, 1.0}, {509, 0.0}, {510, 1.0}, {512, 1.0}, {-3, 1.0}, {200000, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cursor);
        if (c.cursor >= 0 && c.cursor + 2 < cols) Y[c.cursor + 2] = c.n;
        int32_t state[3] = {0, 0, 0};
        int32_t cursor = c.cursor;
        EXPECT_EQ(mnv::table_init(31, state, &cursor, X, Y, 2, 501, cols), 506);
        EXPECT_EQ(state[0], mnv::TS_FAILED);
        EXPECT_EQ(cursor, c.cursor);
        if (c.cursor >= 0 && c.cursor + 2 < cols) Y[c.cursor + 2] = 0.0;
    }
    // The longest table that fits: 508 points, end marker in the last column.
    X[0] = 2;
    Y[0] = 99.99;
    X[1] = 501;
    Y[1] = 31;
    Y[2] = 508;
    X[511] = 2;
    Y[511] = 99.999;
    int32_t state[3] = {0, 0, 0};
    int32_t cursor = 0;
    EXPECT_EQ(mnv::table_init(31, state, &cursor, X, Y, 2, 501, cols), 0);
    EXPECT_EQ(cursor, 512);
    EXPECT_EQ(state[0], mnv::TS_OPEN);
    EXPECT_EQ(state[2], 510);
    // Reading it up to its last point stays inside as well.
    for (int k = 0; k < 508; ++k) X[3 + k] = k;
    EXPECT_EQ(mnv::table_value(state, 1e9, X, Y, false), Y[510]);
}

TEST(ManeuverRun, TableEndingAtTheLastColumnOpens)
{
    // 96 points fill the 100 columns of maneuver 2's table data exactly.
    std::string pts;
    for (int k = 0; k < 96; ++k) pts += (k ? "," : "") + std::to_string(k) + ":" + std::to_string(2 * k);
    rig r;
    r.set_maneuver(2, build(header() + "segment condition=distance length=100 lateral=zero_steer long=pedals "
                                       "accel=table(" + pts + ") brake=const(0) gearclutch=driver saturation=keep\n"));
    r.set_up();
    r.in(9, 0) = 2.0;
    ASSERT_GT(r.start(), 0);
    EXPECT_EQ(r.error_code(), 0);
    EXPECT_EQ(r.iwork[mnv::IW_TAB_CURSOR], 100);
    r.in(0, 0) = 94.5;
    r.step();
    EXPECT_DOUBLE_EQ(r.out(3, 0), 189.0);
    r.in(0, 0) = 99.0;
    r.step();
    EXPECT_DOUBLE_EQ(r.out(3, 0), 190.0);
}

TEST(ManeuverRun, CorruptedWorkVectorIndicesStayInsideTheBuffers)
{
    running r(header() +
              "segment condition=distance length=20 lateral=zero_steer long=pedals accel=table(0:0,10:100) "
              "brake=const(0) gearclutch=driver saturation=keep\n" +
              kCruise);
    // The host writes into the work vector: a table index far outside, and
    // a segment index beyond the matrix.
    r.iwork[mnv::IW_TS_ACC + 1] = 50000;
    r.iwork[mnv::IW_TS_ACC + 2] = 60000;
    r.step();
    EXPECT_EQ(r.out(3, 0), 0.0);
    r.iwork[mnv::IW_SEGMENT] = 5000;
    r.step();
    r.iwork[mnv::IW_COPY] = -7;
    r.iwork[mnv::IW_SEGMENT] = -3;
    r.step();
    SUCCEED();
}


TEST(ManeuverRun, PassengerCarManeuverOne)
{
    // Roll off for 2 m on the driver's own brake and clutch, then follow the
    // road and ramp the desired velocity to 100 km/h at 2 m/s^2.
    running r(header("with") +
              "start s=25 position=0.01 relative\n"
              "segment condition=distance length=2 lateral=zero_steer long=pedals_input gearclutch=signals "
              "gear=const(0) clutch=const(0)\n"
              "segment condition=distance length=100 until=never lateral=follow_road adapt=set2 lanes=const(0) "
              "offset=const(0) lane_flag=clear long=ramp target=100 rate_up=2 rate_down=2 gearclutch=driver "
              "saturation=keep\n");
    r.in(7, 3) = 35.0;
    r.in(7, 4) = 60.0;
    r.drive(1.0, 1999);
    EXPECT_EQ(r.segment(), 2);
    EXPECT_EQ(r.out(3, 0), 0.0);
    EXPECT_EQ(r.out(3, 1), 35.0);
    EXPECT_EQ(r.out(3, 2), 60.0);
    EXPECT_EQ(r.out(0, 1), 3.0);
    r.in(0, 0) = 2.0;
    r.in(3, 2) = 1.0;
    r.step();
    ASSERT_EQ(r.segment(), 3);
    EXPECT_EQ(r.out(2, 0), 2.0);  // velocity mode
    EXPECT_EQ(r.out(2, 3), 2.0);  // lateral mode: along the road
    EXPECT_EQ(r.out(2, 7), 0.0);  // lane flag cleared
    EXPECT_EQ(r.out(4, 0), 2.0);  // second driver set (2, 2, 3)
    EXPECT_EQ(r.out(4, 2), 3.0);
    EXPECT_DOUBLE_EQ(r.out(3, 5), 1.0);
    r.step();
    EXPECT_NEAR(r.out(3, 5), 1.002, 1e-12);
    r.drive(1.0, 20000);
    EXPECT_EQ(r.segment(), 3);
    EXPECT_NEAR(r.out(3, 5), 100.0 / 3.6, 1e-9);
    EXPECT_EQ(r.error_code(), 0);
}

TEST(ManeuverRun, StraightWithRoadIsReportedOnceAndRuns)
{
    running r(header("with") +
              "segment condition=time length=0.5 lateral=straight long=velocity velocity=const(36) gearclutch=driver "
              "saturation=keep\n" + kCruise);
    EXPECT_EQ(r.error_code(), 801);
    EXPECT_EQ(r.out(0, 2), 1.0);  // lateral reset pulse: a new straight path
    EXPECT_EQ(r.out(2, 4), 2.0);
    for (int k = 0; k < 100; ++k) r.step();
    EXPECT_EQ(r.out(0, 2), 0.0);
    EXPECT_EQ(count_messages("(801): straight not allowed in maneuver with road"), 1);
    EXPECT_EQ(r.segment(), 2);
    EXPECT_DOUBLE_EQ(r.out(3, 5), 10.0);
}

TEST(ManeuverRun, RoadResetSegment)
{
    {  // with road: asks the road to initialise and waits for it
        running r(header("with") +
                  "segment long=road_reset reset=(40,0.5,1,3,5,6)\n" + kCruise);
        EXPECT_EQ(r.out(0, 1), 2.0);
        EXPECT_EQ(r.out(0, 0), 1.0);
        EXPECT_EQ(r.out(1, 0), 40.0);
        EXPECT_EQ(r.out(1, 3), 3.0);
        EXPECT_EQ(r.out(1, 5), 6.0);
        r.in(1, 4) = 1.0;  // road busy
        for (int k = 0; k < 10; ++k) r.step();
        EXPECT_EQ(r.segment(), 2);
        r.in(1, 4) = 3.0;
        r.step();
        EXPECT_EQ(r.out(0, 1), 3.0);
        EXPECT_EQ(r.segment(), 3);
        r.step();
        EXPECT_DOUBLE_EQ(r.out(3, 5), 10.0);
    }
    {  // the road never answers: 904 and the maneuver stops
        running r(header("with") + "segment long=road_reset reset=(40,0,0,3,0,0)\n" + kCruise);
        r.in(1, 4) = 0.0;
        const int n = r.run_until_state(mnv::ST_STOPPED, 3000);
        EXPECT_EQ(n, 2001);
        EXPECT_EQ(count_messages(" obx_env_maneuverscheduler (904): reset failed, road timeout"), 1);
    }
    {  // without road the reset takes one step more
        running r(header() + "segment long=road_reset reset=(40,0,0,3,0,0)\n" + kCruise);
        EXPECT_EQ(r.out(1, 0), 0.0);
        r.step();
        EXPECT_EQ(r.out(0, 1), 0.0);
        EXPECT_EQ(r.segment(), 3);
    }
}


TEST(ManeuverRun, CircleVelocityFromLateralAcceleration)
{
    // Curvature 0.01 (radius 100 m), lateral acceleration ramp 1 -> 4 m/s^2
    // over 10 s: desired velocity sqrt(ay / 0.01).
    running r(header() +
              "segment condition=time length=10 lateral=circle curvature=0.01 ay=ramp(1,4) long=pedals accel=const(0) "
              "brake=const(0) gearclutch=driver saturation=keep\n" + kCruise);
    EXPECT_EQ(r.error_code(), 0);
    EXPECT_EQ(r.out(2, 0), 2.0);  // the flag makes it a velocity segment
    EXPECT_EQ(r.out(2, 4), 3.0);  // circle controller
    EXPECT_EQ(r.out(4, 3), 0.01);
    EXPECT_DOUBLE_EQ(r.out(3, 5), 10.0);
    for (int k = 0; k < 5000; ++k) r.step();
    EXPECT_NEAR(r.out(3, 5), std::sqrt(2.5 / 0.01), 1e-6);
}

}  // namespace
