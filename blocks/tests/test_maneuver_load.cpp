// Maneuver scheduler: parameter shapes, work vectors, buffers, loading and
// the state machine around a running maneuver.
#include <gtest/gtest.h>

#include "test_maneuver_rig.h"

#include "rt/kvexit_hook.h"
#include "rt/kvmem.h"

using namespace mnv_test;

namespace {

const char* const kMinimal = R"(
road without
driver 1
segment id=1 condition=time length=10 lateral=zero_steer long=velocity velocity=ramp(0,50) gearclutch=driver saturation=keep
)";

const char* const kWithRoad = R"(
road with
driver 1
driver_sets 1.5 2 2  2 2 3  3.5 2.5 5
start s=25 offset=0.5 lane=1 position=0.01 relative value5=7 value6=8
segment condition=distance length=2 lateral=zero_steer long=pedals_input gearclutch=signals gear=const(0) clutch=const(0)
segment condition=distance length=100 until=never lateral=follow_road adapt=set2 lanes=const(0) offset=const(0) lane_flag=clear long=ramp target=100 rate_up=2 rate_down=2 gearclutch=driver saturation=keep
)";

TEST(ManeuverShapes, ParameterCountOtherThan16SetsOnlyTheExpectedCount)
{
    rig r;
    r.S.numParamsGiven = 15;
    obx_env_maneuverscheduler(&r.S);
    r.S.methods.mdlInitializeSizes(&r.S);
    EXPECT_EQ(r.S.sizes.numSFcnParams, 16);
    EXPECT_EQ(r.S.sizes.numIWork, 0);
    EXPECT_EQ(r.S.sizes.numInputPorts, 0);
    EXPECT_EQ(r.error_text, nullptr);
}

TEST(ManeuverShapes, HealthyParametersSetTheSizes)
{
    rig r;
    r.set_up();
    EXPECT_EQ(r.error_text, nullptr);
    EXPECT_EQ(r.S.sizes.numInputPorts, 10);
    EXPECT_EQ(r.S.sizes.numOutputPorts, 9);
    EXPECT_EQ(r.S.sizes.numIWork, 149);
    EXPECT_EQ(r.S.sizes.numRWork, 89);
    EXPECT_EQ(r.S.sizes.numPWork, 2);
    EXPECT_EQ(r.S.sizes.flags, 32u);
    EXPECT_EQ(r.in_ports[2].width, 25);
    EXPECT_EQ(r.out_ports[7].width, 149);
    EXPECT_EQ(r.sample_time[0], -1.0);
    EXPECT_EQ(r.offset_time[0], 1.0);
    EXPECT_EQ(r.iwork[mnv::IW_ROWS], 100);
    EXPECT_EQ(r.iwork[mnv::IW_TCOLS], 10000);
    EXPECT_EQ(r.rwork[mnv::RW_STEP], 0.001);
    EXPECT_EQ(r.rwork[mnv::RW_PATH_CURV], 0.01);
}

struct shape_case {
    int param;
    int rows, cols;
    const char* text;
};

TEST(ManeuverShapes, WrongShapesNameTheirParameter)
{
    const shape_case cases[] = {
        {4, 99, 151, "row dimension mismatch at maneuver1 segmentmatrix "},
        {8, 9, 151, "row dimension mismatch at maneuver3 segmentmatrix "},
        {14, 101, 151, "row dimension mismatch at maneuver6 segmentmatrix "},
        {6, 10, 150, "column dimension mismatch at maneuver2 segmentmatrix "},
        {9, 3, 100, "row dimension mismatch at maneuver3 tabledata "},
        {5, 2, 9999, "column dimension mismatch at maneuver1 tabledata "},
        {11, 2, 99, "column dimension mismatch at maneuver4 tabledata "},
        {15, 2, 10001, "column dimension mismatch at maneuver6 tabledata "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        rig r;
        r.params[c.param] = zero_matrix(c.rows, c.cols);
        r.set_up();
        ASSERT_NE(r.error_text, nullptr);
        EXPECT_EQ(std::string(r.error_text), std::string("obx_env_maneuverscheduler: ") + c.text);
        EXPECT_EQ(r.S.sizes.numIWork, 149);  // the sizes are set all the same
    }
    // Several faults: the last check's text remains.
    rig r;
    r.params[8] = zero_matrix(9, 151);
    r.params[13] = zero_matrix(2, 50);
    r.set_up();
    EXPECT_STREQ(r.error_text, "obx_env_maneuverscheduler: column dimension mismatch at maneuver5 tabledata ");
}

TEST(ManeuverShapes, WorkVectorCountsAreChecked)
{
    {
        rig r;
        obx_env_maneuverscheduler(&r.S);
        for (int k = 0; k < 16; ++k) r.param_ptrs[k] = r.params[k].data();
        r.S.methods.mdlInitializeSizes(&r.S);
        r.S.sizes.numRWork = 88;
        r.S.methods.mdlInitializeConditions(&r.S);
        EXPECT_STREQ(r.error_text, "obx_env_maneuverscheduler: Inconsistent size of RWork vector.  Please check "
                                   "if your mex file is up to date.");
        EXPECT_EQ(r.pwork[0], 0u);
    }
    {
        rig r;
        obx_env_maneuverscheduler(&r.S);
        for (int k = 0; k < 16; ++k) r.param_ptrs[k] = r.params[k].data();
        r.S.methods.mdlInitializeSizes(&r.S);
        r.S.sizes.numIWork = 150;
        r.S.methods.mdlInitializeConditions(&r.S);
        EXPECT_STREQ(r.error_text, "obx_env_maneuverscheduler: Inconsistent size of IWork vector.  Please check "
                                   "if your mex file is up to date.");
    }
}

int g_exit_status = -1;
void exit_probe(int status)
{
    g_exit_status = status;
}

TEST(ManeuverShapes, FailedBufferAllocationEndsTheApplication)
{
    // The board heap is far smaller than this; the block's buffers then
    // cannot be had either once it is exhausted.
    brdkit_runtime_up();
    std::vector<void*> held;
    for (void* p; (p = brdlib_malloc(1 << 20)) != nullptr;) held.push_back(p);
    for (void* p; (p = brdlib_malloc(4096)) != nullptr;) held.push_back(p);
    g_exit_status = -1;
    const brdlib_exit_fn old = brdlib_exit_hook_set(exit_probe);
    {
        rig r;
        r.set_up();
        EXPECT_EQ(g_exit_status, 1);
        EXPECT_EQ(count_messages("obx_env_maneuverscheduler: memory allocation for segment matrix failed"), 1);
        EXPECT_EQ(messages().front().cls, 3);  // posted as an error
        r.pwork[0] = r.pwork[1] = 0;
    }
    brdlib_exit_hook_set(old);
    for (void* p : held) brdlib_free(p);
}

TEST(ManeuverLoading, Portion1510LoadsInTwentySixSteps)
{
    rig r;
    r.params[3] = {1, 1, 1510.0};
    r.set_maneuver1(build(kMinimal));
    r.set_up();
    r.in(1, 2) = 0.0;
    r.step();  // state 1 -> 5
    ASSERT_EQ(r.state(), mnv::ST_STOPPED);
    r.in(1, 2) = 1.0;
    r.step();  // loading step 0: selects the maneuver
    ASSERT_EQ(r.state(), mnv::ST_LOADING);
    int loading = 1;
    // 10 steps of 10 rows, 14 steps of 755 columns (the last copies 185),
    // then the step that finds no road to wait for.
    while (r.state() == mnv::ST_LOADING && loading < 100) {
        r.step();
        ++loading;
    }
    EXPECT_EQ(loading, 1 + 10 + 14 + 1 + 1);  // the last step counted is already running
    EXPECT_EQ(r.state(), mnv::ST_RUNNING);
    EXPECT_EQ(r.segment(), 2);
    EXPECT_EQ(r.iwork[mnv::IW_COPY], 20000);
}

TEST(ManeuverLoading, PortionSmallerThanARowTimesOutWith903)
{
    rig r;
    r.params[3] = {1, 1, 100.0};
    r.set_maneuver1(build(kMinimal));
    r.set_up();
    r.in(1, 2) = 0.0;
    r.step();
    r.in(1, 2) = 1.0;
    int n = 0;
    while (r.state() != mnv::ST_LOADING) r.step();
    while (r.state() == mnv::ST_LOADING && n < 5000) {
        EXPECT_EQ(count_messages("(903)"), n < 2000 ? 0 : 1) << n;
        r.step();
        ++n;
    }
    // 2001 steps in state 2 counting the first: the message comes in the
    // 2001st, the state changes in the next.
    EXPECT_EQ(n, 2001);
    EXPECT_EQ(r.state(), mnv::ST_STOPPED);
    EXPECT_EQ(count_messages(" obx_env_maneuverscheduler (903): initialization failed, load road timeout"), 1);
}

TEST(ManeuverLoading, RoadThatNeverBecomesReadyTimesOut)
{
    rig r;
    r.set_maneuver1(build(kWithRoad));
    r.set_up();
    r.in(3, 4) = 40.0;  // road position
    r.in(1, 2) = 0.0;
    r.step();
    r.in(1, 2) = 1.0;
    r.step();
    ASSERT_EQ(r.state(), mnv::ST_LOADING);
    int waiting = 0, n = 1;
    while (r.state() == mnv::ST_LOADING && n < 5000) {
        r.step();
        ++n;
        if (r.iwork[mnv::IW_LOAD_PHASE] == 4) {
            ++waiting;
            EXPECT_EQ(r.out(0, 1), 1.0);  // road command: load
            EXPECT_EQ(r.out(2, 4), 4.0);  // lateral controller kind
        }
    }
    EXPECT_EQ(n, 2002);
    EXPECT_GT(waiting, 1900);
    EXPECT_EQ(r.state(), mnv::ST_STOPPED);
    EXPECT_EQ(count_messages("(903): initialization failed, load road timeout"), 1);
    // The start row was read when the segment matrix was in.
    EXPECT_EQ(r.rwork[mnv::RW_START + 1], 0.0);  // stopped state rewrites the start values
}

TEST(ManeuverLoading, ReadyRoadStartsTheManeuverWithTheStartRow)
{
    rig r;
    r.set_maneuver1(build(kWithRoad));
    r.set_up();
    r.in(3, 4) = 40.0;
    r.in(1, 2) = 0.0;
    r.step();
    r.in(1, 2) = 1.0;
    for (int k = 0; k < 20 && r.iwork[mnv::IW_LOAD_PHASE] != 4; ++k) r.step();
    ASSERT_EQ(r.iwork[mnv::IW_LOAD_PHASE], 4);
    EXPECT_EQ(r.out(1, 0), 25.0);
    EXPECT_EQ(r.out(1, 1), 0.5);
    EXPECT_EQ(r.out(1, 2), 1.0);
    EXPECT_DOUBLE_EQ(r.out(1, 3), 40.01);
    EXPECT_EQ(r.out(1, 4), 7.0);
    EXPECT_EQ(r.out(1, 5), 8.0);
    EXPECT_EQ(r.out(4, 0), 2.0);  // driver parameters still the defaults
    r.in(1, 4) = 3.0;             // road ready
    r.step();
    EXPECT_EQ(r.out(0, 1), 3.0);  // road command: run
    EXPECT_EQ(r.out(0, 0), 0.0);  // not busy
    EXPECT_EQ(r.out(6, 5), 1.0);  // event: loaded
    r.step();
    EXPECT_EQ(r.state(), mnv::ST_RUNNING);
    EXPECT_EQ(r.segment(), 2);
    EXPECT_EQ(r.out(3, 1), r.in(7, 3));
    // The second driver set comes with the set-up of each segment.
    EXPECT_EQ(r.out(4, 0), 2.0);
    EXPECT_EQ(r.out(4, 1), -2.0);
    EXPECT_EQ(r.out(4, 2), 3.0);
}

struct general_case {
    const char* change;  // a column of the general row
    int col;
    double value;
    int code;
    bool stops;
};

TEST(ManeuverLoading, GeneralRowFaults)
{
    const general_case cases[] = {
        {"road", 3, 113.0, 901, true},
        {"driver", 4, 120.0, 902, false},
        {"version", 1, 2.0, 906, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        rig r;
        auto d = build(kMinimal);
        d.seg[2 + 0 + size_t(d.seg[0]) * c.col] = c.value;
        r.set_maneuver1(d);
        r.set_up();
        const int n = r.start(100);
        EXPECT_EQ(count_messages("(" + std::to_string(c.code) + "): initialization failed"), 1);
        if (c.stops) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(r.state(), mnv::ST_STOPPED);
        } else {
            EXPECT_GT(n, 0);
        }
    }
}

TEST(ManeuverLoading, ManeuverNumberOutsideOneToSixSelectsOne)
{
    for (double number : {0.0, 7.0, -3.0, 1e30}) {
        rig r;
        r.set_maneuver1(build(kMinimal));
        r.set_up();
        r.in(9, 0) = number;
        ASSERT_GT(r.start(100), 0);
        EXPECT_EQ(r.iwork[mnv::IW_MANEUVER], 1);
    }
    rig r;
    r.set_maneuver(4, build(kMinimal));
    r.set_up();
    r.in(9, 0) = 4.0;
    ASSERT_GT(r.start(100), 0);
    EXPECT_EQ(r.iwork[mnv::IW_MANEUVER], 4);
    EXPECT_EQ(r.iwork[mnv::IW_ROWS], 10);
    EXPECT_EQ(r.iwork[mnv::IW_TCOLS], 100);
}

TEST(ManeuverLoading, CountsWrittenAfterSetUpDoNotWidenTheCopy)
{
    // The host writes larger counts into maneuver 2's parameters after the
    // set-up: the block keeps copying the 10 x 151 and 2 x 100 it accepted.
    rig r;
    r.set_maneuver(2, build(kMinimal));
    r.set_up();
    r.params[6][0] = 100.0;
    r.params[7][1] = 10000.0;
    r.in(9, 0) = 2.0;
    ASSERT_GT(r.start(100), 0);
    EXPECT_EQ(r.iwork[mnv::IW_ROWS], 10);
    EXPECT_EQ(r.iwork[mnv::IW_TCOLS], 100);
    EXPECT_EQ(r.iwork[mnv::IW_COPY], 200);
}

TEST(ManeuverLoading, CopyStaysInsideTheParameters)
{
    // Maneuver 5's parameters lie right before inaccessible pages, and the
    // host writes the largest counts into them after the set-up: the copy
    // reads exactly the accepted 10 x 151 and 2 x 100 reals.
    rig r;
    const auto d = build("segment condition=time length=1 lateral=zero_steer long=velocity velocity=const(1)\n");
    r.set_maneuver(5, d);
    r.set_up();
    guarded seg(d.seg.size()), tab(d.tab.size());
    std::copy(d.seg.begin(), d.seg.end(), seg.data);
    std::copy(d.tab.begin(), d.tab.end(), tab.data);
    seg.data[0] = 100.0;
    tab.data[1] = 10000.0;
    r.param_ptrs[12] = seg.data;
    r.param_ptrs[13] = tab.data;
    r.params[3] = {1, 1, 1e6};  // the whole maneuver in one step
    r.in(9, 0) = 5.0;
    ASSERT_GT(r.start(50), 0);
    EXPECT_EQ(r.iwork[mnv::IW_ROWS], 10);
    EXPECT_EQ(r.iwork[mnv::IW_TCOLS], 100);
    r.step();
    EXPECT_EQ(r.error_code(), 0);
}

TEST(ManeuverLoading, RefusedShapeIsNeverLoaded)
{
    // The engine does not start a model whose block set the error text; if
    // the block is stepped all the same, the refused maneuver loads nothing.
    rig r;
    r.params[8] = zero_matrix(9, 151);
    r.set_up();
    ASSERT_NE(r.error_text, nullptr);
    r.in(9, 0) = 3.0;
    EXPECT_EQ(r.start(50), -1);
    EXPECT_EQ(r.state(), mnv::ST_STOPPED);
    EXPECT_EQ(r.iwork[mnv::IW_COPY], 0);
}

TEST(ManeuverStates, StartEdgeStopAndRestart)
{
    rig r;
    r.set_maneuver1(build(kMinimal));
    r.set_up();
    ASSERT_GT(r.start(), 0);
    r.in(1, 3) = 1.0;  // stop
    r.step();
    EXPECT_EQ(r.state(), mnv::ST_STOPPING);
    r.in(3, 2) = 0.0;  // standing: steering returns, then stopped
    ASSERT_GT(r.run_until_state(mnv::ST_STOPPED, 100), 0);
    EXPECT_EQ(r.out(0, 3), 1.0);  // stopped flag
    // Start held at 1: no new start.
    r.in(1, 3) = 0.0;
    for (int k = 0; k < 10; ++k) r.step();
    EXPECT_EQ(r.state(), mnv::ST_STOPPED);
    // A new edge starts again.
    r.in(1, 2) = 0.0;
    r.step();
    r.in(1, 2) = 1.0;
    r.step();
    EXPECT_EQ(r.state(), mnv::ST_LOADING);
    // A stop request ends the loading.
    r.in(8, 0) = 1.0;
    r.step();
    EXPECT_EQ(r.state(), mnv::ST_STOPPED);
}

TEST(ManeuverStates, MoveToStartHoldAndRelease)
{
    rig r;
    r.set_up();
    r.in(1, 0) = 2.0;  // move to the start position
    r.in(1, 1) = 2.0;  // road-based start
    r.in(3, 4) = 10.0;
    r.step();
    EXPECT_EQ(r.state(), mnv::ST_MOVING);
    EXPECT_EQ(r.out(0, 0), 1.0);
    EXPECT_EQ(r.out(1, 0), 25.0);
    EXPECT_DOUBLE_EQ(r.out(1, 3), 10.01);
    r.step();
    EXPECT_EQ(r.out(0, 1), 1.0);  // road command load while waiting
    r.in(1, 4) = 3.0;
    r.step();
    EXPECT_EQ(r.out(0, 1), 3.0);
    EXPECT_EQ(r.out(6, 5), 4.0);
    r.step();
    EXPECT_EQ(r.state(), mnv::ST_HOLDING);
    r.in(4, 0) = 11.0;
    r.in(4, 4) = 0.3;
    r.step();
    EXPECT_EQ(r.out(3, 0), 11.0);
    EXPECT_EQ(r.out(3, 4), 0.3);
    r.in(1, 0) = 1.0;  // release
    r.step();
    EXPECT_EQ(r.state(), mnv::ST_STOPPING);
}

TEST(ManeuverStates, MoveToStartTimesOutWithoutRoad)
{
    rig r;
    r.set_up();
    r.in(1, 0) = 2.0;
    r.in(1, 1) = 2.0;
    r.step();
    const int n = r.run_until_state(mnv::ST_STOPPED, 3000);
    EXPECT_EQ(n, 2001);
    EXPECT_EQ(count_messages("(903)"), 1);
}

TEST(ManeuverStates, StoppingClutchBrakeAndSteeringReturn)
{
    rig r;
    r.params[1] = {1, 1, 5.0};  // clutch distance
    r.set_maneuver1(build(kMinimal));
    r.set_up();
    ASSERT_GT(r.start(), 0);
    r.in(3, 2) = 10.0;
    r.in(7, 0) = 3.0;  // brake demand below 10
    r.in(0, 0) = 100.0;
    r.in(1, 3) = 1.0;
    const double clutch_at[][2] = {{0.0, 0.0}, {2.5, 50.0}, {4.0, 80.0}, {5.0, 100.0}, {7.0, 100.0}};
    for (const auto& c : clutch_at) {
        r.in(0, 0) = 100.0 + c[0];
        r.step();
        EXPECT_EQ(r.state(), mnv::ST_STOPPING);
        EXPECT_DOUBLE_EQ(r.out(3, 2), c[1]) << c[0];
        EXPECT_EQ(r.out(3, 1), 10.0);
        EXPECT_EQ(r.out(2, 1), 3.0);
        EXPECT_EQ(r.out(2, 3), 3.0);  // lateral mode 3 while braking without road
    }
    // Standing: the steering wheel returns at 90 per second from 0.45.
    r.in(6, 4) = 0.45;
    r.in(7, 5) = 90.0;
    r.in(3, 2) = 0.05;
    r.step();
    EXPECT_NEAR(r.out(3, 4), 0.36, 1e-12);
    EXPECT_EQ(r.out(2, 3), 1.0);
    int more = 0;
    while (r.out(6, 5) != 3.0 && more < 10) {
        r.step();
        ++more;
    }
    EXPECT_GE(more, 3);
    EXPECT_LE(more, 5);  // the last step may leave a rounding rest above 0
    EXPECT_EQ(r.out(3, 4), 0.0);
    r.step();
    EXPECT_EQ(r.state(), mnv::ST_STOPPED);
    // A slow return rate is raised to 30 per second.
    rig s;
    s.set_maneuver1(build(kMinimal));
    s.set_up();
    ASSERT_GT(s.start(), 0);
    s.in(1, 3) = 1.0;
    s.in(6, 4) = -0.3;
    s.in(7, 5) = -12.0;
    s.step();
    EXPECT_NEAR(s.out(3, 4), -0.27, 1e-12);
}

}  // namespace
