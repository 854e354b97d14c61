// Closed loop of the environment blocks as the passenger-car model wires
// them, around a single-track vehicle instead of the full vehicle model:
//
//   parameter data provider --road data handle--> road block
//   maneuver scheduler --road command, start position, lanes--> road block
//   road block --state--> maneuver scheduler (next step)
//   road block --preview points--> lateral driver controller --> steering
//   maneuver scheduler --desired velocity--> vehicle speed (first-order lag)
//   vehicle --position, contact points--> road block
//   vehicle --distance, speed, steering, road offset--> scheduler (next step)
//
// The order of the calls and the one-step memories are the model's: the
// scheduler first (it sees the road state and the vehicle values of the
// previous step), then the road, the data provider, the lateral driver and
// the vehicle's integration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "blocks/obx_blocks.h"
#include "blocks/tests/kit/point_mass_vehicle.h"
#include "road_test_util.h"
#include "roadbuild.h"
#include "test_maneuver_rig.h"

namespace {

constexpr double kStep = 0.001;
constexpr double kTarget = 100.0 / 3.6;
// Length of the oval: two straights, four clothoids, two half turns.
constexpr double kLap = 400 + 2 * (127.0796326794897 + 60);

std::vector<double> oval_vector()
{
    return roadbuild::build(roadbuild::parse_file(std::string(ROADBUILD_EXAMPLES) + "/oval.road"));
}

// The follow-the-road example. Its segment asks for velocity adaptation with
// a driver set, which makes the model steer with its preview-sum driver; with
// no adaptation the model takes the preview single-track controller, the one
// under test here. Everything else is the example as written.
std::string follow_road_for_single_track_driver()
{
    std::ifstream f(std::string(MNV_EXAMPLES_DIR) + "/follow_road.mnv");
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    const auto at = text.find("adapt=set2");
    if (at == std::string::npos) return std::string();
    text.replace(at, 10, "adapt=none");
    return text;
}

// Copies a vector into the parameter arena of the block rigs.
real4_t* param_vector(const std::vector<double>& v)
{
    real4_t* p = blkrig::rig_param_room(static_cast<double>(v.size()), 1.0, v.size());
    for (size_t k = 0; k < v.size(); ++k) p[2 + k] = v[k];
    return p;
}

struct Model {
    std::unique_ptr<blkrig::BlockRig> provider = blkrig::make_rig();
    road_test::RoadBlock road{4, 1, 1};  // four wheels, one fellow, one lane sensor
    mnv_test::rig mnv;
    std::unique_ptr<blkrig::BlockRig> driver = blkrig::make_rig();
    blkrig::PointMassVehicle car;

    // One-step memories of the model.
    uint32_t handle[4] = {};
    double road_state = 0, running_flag = 0;
    double distance = 0, s_road = 0, v = 0, ay = 0, steering = 0, d_road = 0, lane_index = 0;
    int n = 0;
    bool placed = false;
    double preview_time = 1.0;  // the driver's preview (s); the model's is 1 s

    // Road vectors of the provider's parameters 0 and 1, and what the
    // provider selects (1 or 2, or -1 for a host buffer).
    Model(const std::vector<double>& road0, const std::vector<double>& road1, const std::string& maneuver,
          double selection)
    {
        real4_t* p0 = param_vector(road0);
        real4_t* p1 = param_vector(road1);
        provider->params({p0, p1, blkrig::rig_vec({0}), blkrig::rig_vec({0}), blkrig::rig_vec({0}),
                          blkrig::rig_vec({0})});
        provider->setup(obx_env_parameter_data_provide, 3, 3);
        provider->compile();
        provider->bind_work();
        provider->init();
        provider->in(1)[0] = selection;

        mnv.set_maneuver1(mnv_test::build(maneuver));
        mnv.set_up();
        // Settings vectors and brake demands as the model's parameters give them.
        for (int port : {4, 5}) mnv.in(port, 2) = 100.0;
        const double brakes[6] = {15.0, 70.0, 15.0, 15.0, 0.0, 360.0};
        for (int e = 0; e < 6; ++e) mnv.in(7, e) = brakes[e];
        mnv.in(9, 0) = 1.0;

        driver->params({blkrig::rig_scalar(30), blkrig::rig_scalar(1), blkrig::rig_scalar(1),
                        blkrig::rig_scalar(0.0125), blkrig::rig_scalar(1), blkrig::rig_scalar(1)});
        driver->setup(obx_env_lateralcontrol1, 8, 4);
        driver->compile();
        driver->bind_work();
        driver->start();
        driver->init();
        for (int i = 0; i < 10; ++i) driver->in(7)[i] = 1.0;
    }

    int lateral_mode() const { return static_cast<int>(mnv.out(2, 3)); }
    double desired_velocity() const { return mnv.out(3, 5); }

    void step()
    {
        const double t = n * kStep;

        // Maneuver scheduler. The model feeds its clock into the block's
        // distance input and the driven distance into the block's time
        // input, so the roll-off segment of 2 "m" lasts 2 s of standing on
        // the brake before the follow-the-road segment starts.
        mnv.in(0, 0) = t;
        mnv.in(1, 2) = running_flag;
        mnv.in(1, 3) = 0.0;
        mnv.in(1, 4) = road_state;
        mnv.in(3, 0) = distance;
        mnv.in(3, 1) = s_road;
        mnv.in(3, 2) = v;
        mnv.in(3, 3) = ay;
        mnv.in(3, 4) = 0.3;  // mean tyre radius
        mnv.in(6, 4) = steering;
        mnv.in(6, 5) = d_road;
        mnv.in(6, 6) = lane_index;
        mnv.S.methods.mdlOutputs(&mnv.S, 1);

        // Road block.
        for (int i = 0; i < 4; ++i) road.rig->in_u32(18)[i] = handle[i];
        road.in(0)[0] = mnv.out(0, 1);
        road.in(1)[0] = car.x;
        road.in(1)[1] = car.y;
        car.contact_points(road.in(2));
        road.in(3)[0] = mnv.out(1, 0);
        road.in(3)[1] = mnv.out(1, 1);
        road.in(4)[0] = mnv.out(1, 2);
        // Look-ahead: the vehicle, five braking distances, ten by time.
        const double a_brake = mnv.out(4, 1) - 0.5;
        const double s_brake = std::fmin(std::fmax(car.v * car.v / (-2.0 * a_brake), 10.0), 300.0);
        const double s_time = std::fmax(car.v * preview_time, 6.0 * preview_time);
        road.in(5)[0] = 0.0;
        for (int i = 1; i <= 5; ++i) road.in(5)[i] = s_brake * 0.2 * i;
        for (int i = 1; i <= 10; ++i) road.in(5)[5 + i] = s_time * 0.1 * i;
        for (int i = 0; i < 16; ++i) {
            road.in(6)[i] = mnv.out(3, 6);
            road.in(7)[i] = mnv.out(3, 7);
        }
        road.in(8)[0] = mnv.out(4, 6);
        road.in(9)[0] = mnv.out(2, 7);
        const double fixed[8] = {0, 0, 0, 0, 0, 0, 10.0, 1.0};
        for (int p = 10; p <= 17; ++p) road.in(p)[0] = fixed[p - 10];
        road.rig->outputs();

        // The vehicle is set down on the pose the road gives at its
        // initialisation, before the road starts tracking it.
        if (!placed && road.state() == 3) {
            car.place(road.out(0)[0], road.out(0)[1], road.out(0)[5], 0.0);
            placed = true;
        }

        provider->outputs();

        // Lateral driver: active while the maneuver steers along the road
        // and the preview single-track controller is selected.
        const bool enable = lateral_mode() == 2 && mnv.out(2, 5) == 1.0;
        driver->in(0)[0] = enable ? 1.0 : 0.0;
        car.controller_data(driver->in(1));
        driver->in(2)[0] = preview_time;
        driver->in(3)[0] = car.v > 6.0 ? car.v : 6.0;
        driver->in(4)[0] = car.vy;
        driver->in(5)[0] = car.r;
        for (int i = 0; i < 10; ++i) driver->in(6)[i] = car.lateral_of(road.out(15)[6 + i], road.out(16)[6 + i]);
        driver->outputs();

        // Steering: the maneuver's angle, the lateral driver's, or held.
        double delta = steering;
        if (lateral_mode() == 1)
            delta = mnv.out(3, 4);
        else if (lateral_mode() == 2)
            delta = driver->out(0)[0];

        // Memories for the next step, then the vehicle moves.
        for (int i = 0; i < 4; ++i) handle[i] = provider->out_u32(0)[i];
        road_state = road.state();
        running_flag = 1.0;
        s_road = road.out(3)[0];
        d_road = road.out(5)[0];
        lane_index = road.out(6)[0];
        steering = delta;
        v = car.v;
        ay = car.v * car.r;
        distance += car.v * kStep;
        car.step(kStep, delta, desired_velocity());
        ++n;
    }
};

struct LoopResult {
    double worst_d = 1e9;       // largest lateral offset from the lane's line (m)
    double worst_v = 1e9;       // largest speed error once at 100 km/h (m/s)
    double worst_stop_d = 1e9;  // largest lateral offset while braking to a stop
};

// Runs the loop from power-up through a lap at 100 km/h to a stop request.
LoopResult follow_the_oval(double preview_time)
{
    LoopResult res;
    const std::string maneuver = follow_road_for_single_track_driver();
    EXPECT_FALSE(maneuver.empty());
    const std::vector<double> oval = oval_vector();
    Model m(oval, oval, maneuver, 1.0);
    m.preview_time = preview_time;
    road_test::take_messages();

    // Start-up: the scheduler loads its maneuver, commands the road to load,
    // waits for it, and runs it.
    std::vector<int> commands, road_states;
    int road_ready_at = -1, road_running_at = -1;
    while (m.n < 3000 && m.mnv.state() != mnv::ST_RUNNING) {
        m.step();
        const int c = static_cast<int>(m.road.in(0)[0]);
        if (commands.empty() || commands.back() != c) commands.push_back(c);
        if (road_states.empty() || road_states.back() != m.road.state()) road_states.push_back(m.road.state());
        if (road_ready_at < 0 && m.road.state() == 3) road_ready_at = m.n;
        if (road_running_at < 0 && m.road.state() == 4) road_running_at = m.n;
    }
    const int mnv_running_at = m.n;
    EXPECT_EQ(commands, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(road_states, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(m.mnv.state(), mnv::ST_RUNNING);
    if (m.mnv.state() != mnv::ST_RUNNING) return res;
    EXPECT_GT(road_ready_at, 14);  // after the maneuver's 12 copy steps
    // The scheduler sees the ready road a step later and commands it to run
    // at once; its own running state follows on its event a step after.
    EXPECT_EQ(road_running_at, road_ready_at + 1);
    EXPECT_EQ(mnv_running_at, road_ready_at + 2);
    EXPECT_EQ(m.mnv.segment(), 2);
    // The road placed the vehicle at the maneuver's start: s = 25 on lane 0.
    EXPECT_DOUBLE_EQ(m.road.out(3)[0], 25.0);
    const double d_lane = m.road.out(5)[0];
    EXPECT_EQ(m.road.out(22)[0], 0.0);

    // Standing for the roll-off, then the ramp to 100 km/h at 2 m/s^2.
    double worst_d = 0.0, worst_v = 0.0;
    int reached_at = -1, segment3_at = -1;
    double lap_start = 0.0, max_desired = 0.0;
    const int limit = m.n + 80000;
    while (m.n < limit) {
        m.step();
        if (m.mnv.state() != mnv::ST_RUNNING || m.road.state() != 4 || m.road.out(22)[0] != 0.0 ||
            m.mnv.error_code() != 0) {
            ADD_FAILURE() << "at step " << m.n << ": scheduler state " << m.mnv.state() << ", road state "
                          << m.road.state() << ", tracking " << m.road.out(22)[0] << ", error "
                          << m.mnv.error_code();
            return res;
        }
        if (segment3_at < 0 && m.mnv.segment() == 3) segment3_at = m.n;
        max_desired = std::fmax(max_desired, m.desired_velocity());
        worst_d = std::fmax(worst_d, std::fabs(m.road.out(5)[0] - d_lane));
        if (reached_at < 0 && std::fabs(m.car.v - kTarget) < 0.5) reached_at = m.n;
        // The lap is counted from 3 s (six of the vehicle's time constants)
        // after reaching the speed; from then on the speed must hold.
        if (reached_at >= 0 && m.n == reached_at + 3000) lap_start = m.road.out(4)[0];
        if (reached_at >= 0 && m.n >= reached_at + 3000) {
            worst_v = std::fmax(worst_v, std::fabs(m.car.v - kTarget));
            if (m.road.out(4)[0] > lap_start + kLap + 10.0) break;
        }
    }
    EXPECT_GE(reached_at, 0) << "never reached 100 km/h";
    EXPECT_LT(m.n, limit) << "did not complete a lap";
    // Segment 2 lasts 2 s of model time (see the wiring above).
    EXPECT_NEAR((segment3_at - mnv_running_at) * kStep, 2.0, 0.01);
    // The ramp: 27.78 m/s at 2 m/s^2 takes 13.9 s; the vehicle's lag of
    // 0.5 s trails it by 1 m/s and closes to 0.5 m/s about 0.35 s later.
    EXPECT_NEAR((reached_at - segment3_at) * kStep, kTarget / 2.0 + 0.35, 0.2);
    EXPECT_DOUBLE_EQ(max_desired, kTarget);
    EXPECT_EQ(mnv_test::count_messages("obx_env_maneuverscheduler ("), 0);
    res.worst_d = worst_d;
    res.worst_v = worst_v;

    // A stop request: the scheduler brakes to a standstill, keeps steering
    // along the road meanwhile, returns the steering wheel and stops.
    m.mnv.in(8, 0) = 1.0;
    double worst_stop_d = 0.0;
    while (m.n < limit + 20000 && m.mnv.state() != mnv::ST_STOPPED) {
        m.step();
        if (m.mnv.state() == mnv::ST_STOPPING && m.mnv.iwork[mnv::IW_STOP_PHASE] == 1)
            worst_stop_d = std::fmax(worst_stop_d, std::fabs(m.road.out(5)[0] - d_lane));
    }
    EXPECT_EQ(m.mnv.state(), mnv::ST_STOPPED);
    EXPECT_LT(std::fabs(m.car.v), 0.1);
    EXPECT_EQ(m.mnv.out(3, 4), 0.0);
    res.worst_stop_d = worst_stop_d;
    std::printf("preview %.1f s: 27.3 m/s after %.2f s of ramp, speed error %.4f m/s, lateral offset %.3f m "
                "(%.3f m while stopping)\n",
                preview_time, (reached_at - segment3_at) * kStep, worst_v, worst_d, worst_stop_d);
    return res;
}

TEST(ManeuverClosedLoop, FollowsTheOvalAt100KmH)
{
    // Bounds on the lateral offset from the lane's line over a whole lap of
    // 200 m straights, 30 m clothoids and 50 m half turns (15.4 m/s^2): with
    // the model's preview of 1 s the driver cuts into the clothoids by about
    // half a metre; with 0.5 s it stays within a few centimetres more than
    // the road block's own closed loop.
    struct Case {
        double preview, bound;
    };
    for (const Case c : {Case{1.0, 0.7}, Case{0.5, 0.2}}) {
        SCOPED_TRACE(c.preview);
        const LoopResult r = follow_the_oval(c.preview);
        EXPECT_LT(r.worst_v, 0.01);
        EXPECT_LT(r.worst_d, c.bound);
        EXPECT_LT(r.worst_stop_d, c.bound);
    }
}

// The road never becomes ready: the scheduler gives up loading after 2000
// steps with its timeout report and stops; the vehicle is never set down.
TEST(ManeuverClosedLoop, RoadThatNeverBecomesReadyTimesOut)
{
    const std::string maneuver = follow_road_for_single_track_driver();
    ASSERT_FALSE(maneuver.empty());
    const std::vector<double> oval = oval_vector();
    std::vector<double> cut(oval.begin(), oval.begin() + static_cast<long>(oval.size() / 2));
    struct Case {
        const char* what;
        double selection;
        bool buffer_requested;  // the host asked for a buffer and never filled it
        int road_state;
        int road_reports;  // the road's format report
    };
    const Case cases[] = {
        {"vector cut in half", 2.0, false, 5, 1},
        {"handle not valid", -1.0, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m(oval, cut, maneuver, c.selection);
        if (c.buffer_requested) {
            m.provider->in(2)[0] = 1.0;
            m.provider->in(2)[1] = 4096.0;
        }
        // The first step stops (no start edge yet); the second starts loading.
        int steps_loading = 0;
        while (m.n < 5000 && !(steps_loading > 0 && m.mnv.state() == mnv::ST_STOPPED)) {
            m.step();
            if (m.mnv.state() == mnv::ST_LOADING) ++steps_loading;
        }
        EXPECT_EQ(m.mnv.state(), mnv::ST_STOPPED);
        EXPECT_EQ(steps_loading, 2001);
        EXPECT_EQ(mnv_test::count_messages(" obx_env_maneuverscheduler (903): initialization failed, load road timeout"),
                  1);
        EXPECT_EQ(m.road.state(), c.road_state);
        EXPECT_FALSE(m.placed);
        EXPECT_EQ(m.desired_velocity(), 0.0);
        EXPECT_EQ(mnv_test::count_messages("obx_env_road (201): Wrong road vector format"), c.road_reports);
        road_test::take_messages();
    }
}

}  // namespace
