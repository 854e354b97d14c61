// Maneuver scheduler: cost of one output step while a maneuver runs (nine
// demand signals and thirty user signals, tables among them) and while a
// maneuver is loaded a portion per step (the passenger car's 3020 reals,
// and 1510).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "blocks/tests/test_maneuver_rig.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Builds one segment of 1000 m. Its steer, accel and clutch signals are tables of 201 points (5 m
// apart, values k mod 7). The thirty user signals cycle by k mod 3: k = 1 is a ramp, k = 2 a
// window and k = 3 a table.
std::string busy_maneuver()
{
    std::string users;
    for (int k = 1; k <= 30; ++k) {
        if (k % 3 == 0)
            users += " user" + std::to_string(k) + "=table(0:0,10:5,20:1,30:7,40:2,50:9)";
        else if (k % 3 == 1)
            users += " user" + std::to_string(k) + "=ramp(0," + std::to_string(k) + ")";
        else
            users += " user" + std::to_string(k) + "=window(1,10,20)";
    }
    std::string pts;
    // Only the first point has no leading comma: k = 0 gives "0:0", k = 1 adds ",5:1".
    for (int k = 0; k <= 200; ++k) pts += (k ? "," : "") + std::to_string(k * 5) + ":" + std::to_string(k % 7);
    return "road without\ndriver 1\ndriver_sets 1.5 2 2 2 2 3 3.5 2.5 5\n"
           "segment condition=distance length=1000 lateral=steer steer=table(" + pts +
           ") long=pedals accel=table(" + pts + ") brake=ramp(0,10) gearclutch=signals gear=ramp(3) clutch=table(" +
           pts + ")" + users + "\n";
}

struct stats {
    double mean_ns, p99_ns, max_ns;
};

// Sorts in place. p99 is element floor(0.99 n); for 100 samples that is index 99, the maximum. The
// vector must not be empty.
stats summarise(std::vector<double>& ns)
{
    std::sort(ns.begin(), ns.end());
    double sum = 0;
    for (double v : ns) sum += v;
    return {sum / double(ns.size()), ns[size_t(double(ns.size()) * 0.99)], ns.back()};
}

// Each step adds v * 0.001 to input 0 (distance at v per second over a 1 ms step) and sets input 3
// to the step time. Only mdlOutputs is timed.
stats run_steps(mnv_test::rig& r, int n, double v)
{
    std::vector<double> ns;
    ns.reserve(size_t(n));
    for (int k = 0; k < n; ++k) {
        r.in(0, 0) += v * 0.001;
        r.in(3, 0) = r.steps * 0.001;
        const auto t0 = clock_type::now();
        r.S.methods.mdlOutputs(&r.S, 1);
        const auto t1 = clock_type::now();
        ++r.steps;
        ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    return summarise(ns);
}

}  // namespace

int main()
{
    const auto data = mnv_test::build(busy_maneuver());
    std::printf("maneuver scheduler, ns per output step (mean / p99 / max)\n");
    for (double portion : {3020.0, 1510.0}) {
        std::vector<double> all;
        stats worst{0, 0, 0};
        for (int rep = 0; rep < 200; ++rep) {
            mnv_test::rig r;
            // Parameter 3 sets the portion loaded per step: 3020 or 1510 reals.
            r.params[3] = {1, 1, portion};
            r.set_maneuver1(data);
            r.set_up();
            // Input (1, 2) is 0 for one step and then 1, so the block sees it rise before the
            // timed steps.
            r.in(1, 2) = 0.0;
            r.step();
            r.in(1, 2) = 1.0;
            std::vector<double> ns;
            // Times the loading steps until the scheduler reports running, capped at 100 steps per
            // repetition.
            while (r.state() != mnv::ST_RUNNING && ns.size() < 100) {
                r.in(3, 0) = r.steps * 0.001;
                const auto t0 = clock_type::now();
                r.S.methods.mdlOutputs(&r.S, 1);
                const auto t1 = clock_type::now();
                ++r.steps;
                ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
            }
            all.insert(all.end(), ns.begin(), ns.end());
            // worst.mean_ns is reused to carry the first repetition's step count, which is printed
            // as "steps".
            if (rep == 0) worst.mean_ns = double(ns.size());
        }
        const stats s = summarise(all);
        std::printf("  loading, portion %5.0f (%2.0f steps): %9.0f / %9.0f / %9.0f\n", portion, worst.mean_ns,
                    s.mean_ns, s.p99_ns, s.max_ns);
    }
    {
        mnv_test::rig r;
        r.set_maneuver1(data);
        r.set_up();
        r.start();
        // 200000 running steps at 5 per second of distance input.
        const stats s = run_steps(r, 200000, 5.0);
        std::printf("  running, 9 signals + 30 user signals (tables): %9.0f / %9.0f / %9.0f\n", s.mean_ns, s.p99_ns,
                    s.max_ns);
    }
    return 0;
}
