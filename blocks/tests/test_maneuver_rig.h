// A model stand-in for the maneuver scheduler tests: one SimStruct with the
// block's ports, parameters and work vectors as a model lays them out,
// driven through the method slots, with the posted messages captured.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "blocks/obx_env_maneuverscheduler.h"
#include "blocks/obx_env_maneuverscheduler_int.h"
#include "mnvbuild.h"
#include "rt/kvmsg.h"
#include "rt/tests/kit/runtime_kit.h"

namespace mnv_test {

struct message {
    int cls, number;
    std::string text;
};

inline std::vector<message>& messages()
{
    static std::vector<message> m;
    return m;
}

inline int capture(int cls, int /*preset*/, int submodule, int number, const char* text)
{
    if (submodule == 0) messages().push_back({cls, number, text});
    return 1;  // and into the ring as well
}

// Count of captured messages whose text contains part.
inline int count_messages(const std::string& part)
{
    int n = 0;
    for (const auto& m : messages())
        if (m.text.find(part) != std::string::npos) ++n;
    return n;
}

// A maneuver as the block's two parameter vectors.
struct mnv_data {
    std::vector<double> seg, tab;
};

inline mnv_data build(const std::string& text)
{
    const auto m = mnvbuild::parse(text);
    return {mnvbuild::segment_parameter(m), mnvbuild::table_parameter(m)};
}

// Parameter vector of a rows x cols matrix of zeros whose first row ends the
// maneuver (999), so that an unused slot has a valid shape.
inline std::vector<double> zero_matrix(int rows, int cols)
{
    std::vector<double> v(2 + size_t(rows) * size_t(cols), 0.0);
    v[0] = rows;
    v[1] = cols;
    return v;
}

// Re-lays a maneuver into a parameter of another row / column count (the
// rows or columns beyond the data are zero).
inline std::vector<double> resize_matrix(const std::vector<double>& p, int rows, int cols)
{
    auto out = zero_matrix(rows, cols);
    const int r0 = int(p[0]), c0 = int(p[1]);
    for (int c = 0; c < cols && c < c0; ++c)
        for (int r = 0; r < rows && r < r0; ++r) out[2 + r + size_t(rows) * c] = p[2 + r + size_t(r0) * c];
    return out;
}

struct rig {
    SimStruct S{};
    SFunctionInfo info{};
    ChildInfoLink link{};
    const char* error_text = nullptr;
    double step_size = 0.001;
    std::array<SimStructInputPort, mnv::kInputs> in_ports{};
    std::array<SimStructOutputPort, mnv::kOutputs> out_ports{};
    std::array<double, mnv::kInputReals> u{};
    std::array<const void*, mnv::kInputReals> uptr{};
    std::array<std::vector<double>, mnv::kOutputs> y;
    std::array<int32_T, mnv::kIWork> iwork{};
    std::array<real_T, mnv::kRWork> rwork{};
    std::array<board_addr_t, mnv::kPWork> pwork{};
    std::array<real_T, 1> sample_time{}, offset_time{};
    std::array<std::vector<double>, mnv::kParams> params;
    const real4_t* param_ptrs[mnv::kParams] = {};
    int steps = 0;

    rig()
    {
        brdkit_runtime_up();
        messages().clear();
        msg_debug_hook_set(capture);
        params[0] = {1, 1, 1.0};
        params[1] = {1, 1, 0.2};
        params[2] = {1, 1, 25.0};
        params[3] = {1, 1, 3020.0};
        params[4] = zero_matrix(100, 151);
        params[5] = zero_matrix(2, 10000);
        for (int m = 1; m < 6; ++m) {
            params[4 + 2 * m] = zero_matrix(10, 151);
            params[5 + 2 * m] = zero_matrix(2, 100);
        }
        for (int p = 0; p < mnv::kInputs; ++p) {
            in_ports[p].signalPtrs = &uptr[mnv::kInputOffset[p]];
            for (int e = 0; e < mnv::kInputWidth[p]; ++e)
                uptr[mnv::kInputOffset[p] + e] = &u[mnv::kInputOffset[p] + e];
        }
        for (int p = 0; p < mnv::kOutputs; ++p) {
            y[p].assign(mnv::kOutputWidth[p], -12345.0);
            out_ports[p].signal = y[p].data();
        }
        info.errorText = &error_text;
        info.stepSize = &step_size;
        link.sfcnInfo = &info;
        S.mdlInfo = &link;
        S.inputPorts = in_ports.data();
        S.outputPorts = out_ports.data();
        S.iwork = iwork.data();
        S.rwork = rwork.data();
        S.pwork = pwork.data();
        S.sampleTimes = sample_time.data();
        S.offsetTimes = offset_time.data();
        S.numParamsGiven = mnv::kParams;
        S.params = param_ptrs;
        // Command and start elements as the passenger-car model holds them.
        in(1, 0) = 1.0;
        in(1, 1) = 1.0;
    }
    ~rig()
    {
        if (pwork[0] != 0 || pwork[1] != 0) S.methods.mdlTerminate(&S);
        msg_debug_hook_set(nullptr);
    }

    void set_maneuver(int number, const mnv_data& d)
    {
        params[2 + 2 * number] = d.seg;
        params[3 + 2 * number] = d.tab;
    }
    // Maneuver 1 must be exactly 100 x 151 and 2 x 10000.
    void set_maneuver1(const mnv_data& d)
    {
        params[4] = resize_matrix(d.seg, 100, 151);
        params[5] = resize_matrix(d.tab, 2, 10000);
    }

    // Registration, sizes, sample times, start and initial conditions.
    void set_up()
    {
        for (int k = 0; k < mnv::kParams; ++k) param_ptrs[k] = params[k].data();
        obx_env_maneuverscheduler(&S);
        S.methods.mdlInitializeSizes(&S);
        S.methods.mdlInitializeSampleTimes(&S);
        S.methods.mdlStart(&S);
        S.methods.mdlInitializeConditions(&S);
    }

    double& in(int port, int element) { return u[mnv::kInputOffset[port] + element]; }
    double out(int port, int element) const { return y[port][element]; }
    int state() const { return int(out(6, 4)); }
    int segment() const { return int(out(6, 0)); }
    int error_code() const { return int(out(6, 6)); }

    // One output step; time input advances by the step size.
    void step()
    {
        in(3, 0) = steps * step_size;
        S.methods.mdlOutputs(&S, 1);
        ++steps;
    }
    // Steps until the state is reached (at most limit steps); the number of
    // steps taken, or -1.
    int run_until_state(int st, int limit)
    {
        for (int k = 1; k <= limit; ++k) {
            step();
            if (state() == st) return k;
        }
        return -1;
    }
    // Gives a start edge and steps until the running state.
    int start(int limit = 3000)
    {
        in(1, 2) = 0.0;
        step();
        in(1, 2) = 1.0;
        return run_until_state(mnv::ST_RUNNING, limit);
    }
};

}  // namespace mnv_test

#include <sys/mman.h>
#include <unistd.h>

namespace mnv_test {

// Memory whose neighbours on both sides are inaccessible pages: a read one
// element before or after the n reals given faults at once. The reals end
// exactly at the trailing guard page.
struct guarded {
    char* base = nullptr;
    size_t bytes = 0;
    double* data = nullptr;

    explicit guarded(size_t n)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t body = (n * sizeof(double) + page - 1) / page * page;
        bytes = body + 2 * page;
        base = static_cast<char*>(mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base + page, body, PROT_READ | PROT_WRITE);
        data = reinterpret_cast<double*>(base + page + body) - n;
    }
    ~guarded() { munmap(base, bytes); }
    guarded(const guarded&) = delete;
    guarded& operator=(const guarded&) = delete;
};

}  // namespace mnv_test
