// Time stamps and host time synchronisation.
#include "rt/kvts.h"

#include <cmath>

#include "platform/board.h"
#include "rt/brdlib_int.h"
#include "rt/kv3720_cfg.h"
#include "rt/kvexit_hook.h"
#include "rt/kvmem.h"
#include "rt/kvmsg.h"
#include "rt/kvvcm.h"

// Mode 0 counts CPU cycles from kvts_offset. Modes 1 and 2 use the FPGA counter, with mode 1
// setting the master bit and mode 2 clearing it.
uint32_t kvts_mode = 0;
double kvts_mit_period = 0;
double kvts_mat_period = 0;
// Micro ticks per macro tick (M), used for carries and borrows. In mode 0 it is 0xFFFFFFFF, one
// less than the 2^32 modulus.
uint32_t kvts_mit_per_mat = 0xFFFFFFFFu;
uint64_t kvts_offset = 0;
double kvts_sum_of_reseted_time = 0;
uint32_t kvts_clock_mat = 0;
uint32_t kvts_last_mit = 0;
ts_timestamp kvts_sync_last_global_ts = {0, 0};
// Local cycle count at the midpoint of the last synchronisation pair. A value of 0 forces a
// synchronisation on the next read.
uint64_t kvts_sync_last_local_ts = 0;
// Last stamp returned by read_synchronized, which keeps the results strictly increasing.
ts_timestamp kvts_last_ts = {0, 0};
kvts_host_parameter* kvts_host_parameter_ptr = nullptr;

namespace {

vcm_module_entry* ts_record = nullptr;

inline uint32_t fpga_rd(uint32_t off) { return hw_rd32(BRD_FPGA_BASE + off); }
inline void fpga_wr(uint32_t off, uint32_t v) { hw_wr32(BRD_FPGA_BASE + off, v); }

// One attempt pair of the synchronisation: FPGA stamp and the cycle count
// taken around it.
void take_pair()
{
    ts_timestamp g{0, 0};
    uint64_t t1 = 0, t2 = 0;
    // The limit is 1.5 µs expressed in cycles, for example 1500 cycles at 1 GHz. Up to five
    // attempts are made, and the first one whose two cycle reads lie within the limit is kept;
    // otherwise the last attempt is used.
    double limit = 1.5e-6 / kvts_cpu_period();
    for (int i = 0; i < 5; ++i) {
        auto lk = brdlib_int_lock();
        t1 = plat_tsc_fenced();
        g.mit = kvts_mit_per_mat - fpga_rd(KVTS_FPGA_MIT);
        g.mat = fpga_rd(KVTS_FPGA_MAT) - 1;
        t2 = plat_tsc_fenced();
        brdlib_int_unlock(lk);
        if (static_cast<double>(t2 - t1) <= limit)
            break;
    }
    auto lk = brdlib_int_lock();
    kvts_sync_last_global_ts = g;
    // The FPGA stamp is taken to belong to the midpoint between the two cycle reads.
    kvts_sync_last_local_ts = t1 + (t2 - t1) / 2;
    if (kvts_sync_last_local_ts == 0)
        kvts_sync_last_local_ts = 1;    // 0 means "never synchronised"
    brdlib_int_unlock(lk);
}

// Micro-tick modulus of the mode: 2^32 in mode 0, M otherwise.
inline double modulus()
{
    return kvts_mode == 0 ? 4294967296.0 : static_cast<double>(kvts_mit_per_mat);
}

// Stamp difference c - b with the borrow rule; micro part as a double.
void stamp_diff(const ts_timestamp* b, const ts_timestamp* c, uint32_t* macro, double* micro)
{
    const uint32_t M = kvts_mit_per_mat;
    // Borrow case. When c's micro part is below b's, one macro tick is borrowed. For example, with
    // M = 1000, b = {5, 900} and c = {7, 100}, the result is 1 macro tick and 200 micro ticks.
    // Mode 0 adds 1 because its modulus is M + 1. Gaps larger than M borrow further whole macro
    // ticks.
    if (b->mit > c->mit) {
        uint32_t e = b->mit - c->mit;
        uint32_t m = c->mat - b->mat - 1;
        if (M && e > M) {
            uint32_t k = (e - 1) / M;
            m -= k;
            e -= k * M;
        }
        *micro = static_cast<double>(M) - e + (kvts_mode == 0 ? 1.0 : 0.0);
        *macro = m;
    } else {
        *micro = static_cast<double>(c->mit - b->mit);
        *macro = c->mat - b->mat;
    }
}

void read_synchronized(ts_timestamp* out)
{
    const uint32_t M = kvts_mit_per_mat;
    uint64_t t = plat_tsc_fenced();
    auto lk = brdlib_int_lock();
    uint64_t d = t - kvts_sync_last_local_ts;
    brdlib_int_unlock(lk);
    // Synchronises again when there has never been a synchronisation or the last one is older than
    // 10 ms.
    if (kvts_sync_last_local_ts == 0 || static_cast<double>(d) * kvts_cpu_period() > 0.01) {
        kvts_synchronize();
        t = plat_tsc_fenced();
        lk = brdlib_int_lock();
        d = t - kvts_sync_last_local_ts;
        brdlib_int_unlock(lk);
    }
    // Elapsed cycles become micro ticks added to the synchronised stamp, with whole multiples of M
    // carried into the macro part. For example, with 20 ns ticks and 1 ns cycles, d = 1000 adds 50
    // ticks.
    double cycles_per_mit = kvts_mit_period / kvts_cpu_period();
    uint32_t k = static_cast<uint32_t>(static_cast<double>(d) / cycles_per_mit);
    ts_timestamp r = kvts_sync_last_global_ts;
    r.mit += k;
    if (M && r.mit >= M) {
        r.mat += r.mit / M;
        r.mit %= M;
    }
    // A stamp that is not later than the previous result is replaced by the previous result plus
    // one micro tick, so successive reads never repeat or go back.
    if (ts_timestamp_compare(&r, &kvts_last_ts, 4)) {
        kvts_last_ts = r;
    } else {
        kvts_last_ts.mit += 1;
        if (kvts_last_ts.mit >= M) {
            kvts_last_ts.mit = 0;
            kvts_last_ts.mat += 1;
        }
    }
    *out = kvts_last_ts;
}

} // namespace

double kvts_cpu_period()
{
    // The configured clock is in kHz. When it is 0, the platform's Hz value is used, and failing
    // that, 1 ns.
    uint32_t khz = kv3720_cfg()->cpu_clock;
    if (khz)
        return 1.0 / (static_cast<double>(khz) * 1000.0);
    uint64_t hz = plat_time_cpu_hz();
    return hz ? 1.0 / static_cast<double>(hz) : 1e-9;
}

void ts_init(uint32_t mode, double macro_period)
{
    // The record and host parameter block are created only on the first call; later calls only
    // reconfigure.
    if (!ts_record) {
        ts_record = vcm_module_register(4368, vcm_module_find(4359, nullptr), "Time Stamping Module", 1, 5, 1,
                                        VCM_RELEASE, 0, 0, 0, 0);
        auto* hp = static_cast<kvts_host_parameter*>(vcm_cfg_malloc(sizeof(kvts_host_parameter)));
        if (!hp) {
            msg_error_set(5, 15, "ts_init(): Memory allocation error.");
            brdlib_exit(1);
            return;
        }
        vcm_memory_ptr_set(ts_record, hp, sizeof *hp);
        kvts_host_parameter_ptr = hp;
    }
    double cpu = kvts_cpu_period();
    // In mode 0 a micro tick is one CPU cycle and a macro tick is 2^32 cycles, which splits the
    // 64-bit cycle count into two halves.
    if (mode == 0) {
        kvts_mode = 0;
        kvts_mit_period = cpu;
        kvts_mat_period = 4294967296.0 * cpu;
    } else if (mode == 1 || mode == 2) {
        kvts_mode = mode;
        // The counter is stopped while the master bit and the reload value are set. The reload
        // value is macro over micro period, for example 1 ms / 20 ns = 50000. The last write
        // leaves RUN cleared, so the counter starts only when ts_reset is called.
        uint32_t ctrl = fpga_rd(KVTS_FPGA_CONTROL) & ~KVTS_CTRL_RUN;
        fpga_wr(KVTS_FPGA_CONTROL, ctrl);
        double bus = kv3720_cfg()->bus_clock;
        kvts_mit_period = 2.0 / (bus > 0 ? bus : 1.0);
        kvts_mat_period = macro_period;
        ctrl = mode == 1 ? (ctrl | KVTS_CTRL_MASTER) : (ctrl & ~KVTS_CTRL_MASTER);
        fpga_wr(KVTS_FPGA_CONTROL, ctrl);
        fpga_wr(KVTS_FPGA_RELOAD, static_cast<uint32_t>(kvts_mat_period / kvts_mit_period));
        fpga_wr(KVTS_FPGA_CONTROL, ctrl & ~KVTS_CTRL_RUN);
    } else {
        msg_info_set(5, 0, "ts_init(): invalid mode");
        brdlib_exit(1);
        return;
    }
    kvts_clock_mat = 0;
    kvts_sum_of_reseted_time = 0;
    kvts_last_mit = 0;
    kvts_mit_per_mat = mode == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(kvts_mat_period / kvts_mit_period);
    kvts_host_parameter* hp = kvts_host_parameter_ptr;
    // Mirrors the settings into the host-visible parameter block.
    hp->mode = kvts_mode;
    hp->mit_per_mat = kvts_mit_per_mat;
    hp->mat_period = kvts_mat_period;
    hp->mit_period = kvts_mit_period;
    hp->mat_period2 = kvts_mat_period;
    hp->mat_counter = 0;
    vcm_module_status_set(ts_record, 1);
    if (mode == 0)
        ts_reset();
}

void ts_reset()
{
    auto lk = brdlib_int_lock();
    // The time up to now is added before the counter restarts, so the sum holds the total time
    // across resets.
    kvts_sum_of_reseted_time += ts_time_read();
    if (kvts_mode == 0) {
        kvts_offset = plat_tsc_fenced();
    } else {
        uint32_t ctrl = fpga_rd(KVTS_FPGA_CONTROL);
        // RUN is cleared and then set again, with a store fence in between, to restart the FPGA
        // counter.
        fpga_wr(KVTS_FPGA_CONTROL, ctrl & ~KVTS_CTRL_RUN);
        hw_sfence();
        fpga_wr(KVTS_FPGA_CONTROL, ctrl | KVTS_CTRL_RUN);
    }
    kvts_clock_mat = 0;
    kvts_last_mit = 0;
    if (kvts_host_parameter_ptr)
        kvts_host_parameter_ptr->mat_counter = 0;
    brdlib_int_unlock(lk);
    // A fresh pair is taken after the restart, and kvts_last_ts is cleared so the monotonic guard
    // does not hold on to the old, larger stamp.
    kvts_sync_reset();
}

void ts_timestamp_read(ts_timestamp* stamp)
{
    if (kvts_mode == 0) {
        // For example, an elapsed count of 0x100000010 gives mat 1 and mit 16.
        uint64_t d = plat_tsc() - kvts_offset;
        stamp->mat = static_cast<uint32_t>(d >> 32);
        stamp->mit = static_cast<uint32_t>(d);
    } else {
        read_synchronized(stamp);
    }
}

void ts_timestamp_read_fast(ts_timestamp* stamp)
{
    ts_timestamp_read(stamp);
}

double ts_time_read()
{
    if (kvts_mode == 0)
        return static_cast<double>(plat_tsc() - kvts_offset) * kvts_cpu_period();
    ts_timestamp s;
    read_synchronized(&s);
    return ts_time_calculate(&s);
}

double ts_timestamp_interval(const ts_timestamp* a, const ts_timestamp* b)
{
    // Computed with signed doubles, so the result is negative when b is earlier than a.
    return (static_cast<double>(b->mat) - static_cast<double>(a->mat)) * kvts_mat_period +
           (static_cast<double>(b->mit) - static_cast<double>(a->mit)) * kvts_mit_period;
}

double ts_time_calculate(const ts_timestamp* a)
{
    return a->mat * kvts_mat_period + a->mit * kvts_mit_period;
}

void ts_timestamp_calculate(double seconds, ts_timestamp* out)
{
    // Inverse of ts_time_calculate, truncating. For example, with a 1 ms macro and 20 ns micro,
    // 2.0003 ms gives mat 2 and mit 15.
    double macro = std::trunc(seconds / kvts_mat_period);
    out->mat = static_cast<uint32_t>(macro);
    out->mit = static_cast<uint32_t>((seconds - macro * kvts_mat_period) / kvts_mit_period);
}

int ts_timestamp_compare(const ts_timestamp* a, const ts_timestamp* b, int relation)
{
    // Orders by macro first, then micro. Relation 0 is <, 1 is <=, 2 is ==, 3 is >=, 4 is >, and
    // any other value gives 0.
    int c = a->mat != b->mat ? (a->mat < b->mat ? -1 : 1) : (a->mit != b->mit ? (a->mit < b->mit ? -1 : 1) : 0);
    switch (relation) {
    case 0: return c < 0;
    case 1: return c <= 0;
    case 2: return c == 0;
    case 3: return c >= 0;
    case 4: return c > 0;
    default: return 0;
    }
}

void ts_timestamp_add(const ts_timestamp* a, const ts_timestamp* b, ts_timestamp* out)
{
    uint32_t macro = a->mat + b->mat;
    if (kvts_mode == 0) {
        uint32_t micro = a->mit + b->mit;
        // A wrapped 32-bit sum carries one into the macro part.
        if (micro < a->mit)
            ++macro;
        out->mat = macro;
        out->mit = micro;
        return;
    }
    double M = modulus();
    double s = static_cast<double>(a->mit) + b->mit;
    // Outside mode 0, whole multiples of M are carried.
    if (s >= M) {
        double q = std::trunc(s / M);
        macro += static_cast<uint32_t>(q);
        s -= q * M;
    }
    out->mat = macro;
    out->mit = static_cast<uint32_t>(s);
}

void ts_timestamp_offset(const ts_timestamp* a, const ts_timestamp* b, const ts_timestamp* c, ts_timestamp* out)
{
    uint32_t m;
    double micro;
    // Computes a + (c - b). In mode 0, a micro sum above M wraps by 2^32 and carries one.
    stamp_diff(b, c, &m, &micro);
    uint32_t macro = m + a->mat;
    double s = micro + a->mit;
    const double M = kvts_mit_per_mat;
    if (kvts_mode == 0) {
        if (s > M) {
            ++macro;
            s -= M + 1.0;
        }
    } else if (s >= M) {
        double q = std::trunc(s / M);
        macro += static_cast<uint32_t>(q);
        s -= q * M;
    }
    out->mat = macro;
    out->mit = static_cast<uint32_t>(s);
}

void ts_time_offset(double seconds, const ts_timestamp* a, const ts_timestamp* b, ts_timestamp* out)
{
    double q = std::trunc(seconds / kvts_mat_period);
    double rem = seconds - q * kvts_mat_period;
    uint32_t m;
    double micro;
    stamp_diff(a, b, &m, &micro);
    // The seconds are split into whole macro periods plus a remainder, which is rounded to the
    // nearest micro tick and added to b - a. At most one carry follows.
    double v = std::floor(micro + rem / kvts_mit_period + 0.5);
    uint32_t macro = m + static_cast<uint32_t>(q);
    const double M = kvts_mit_per_mat;
    if (kvts_mode == 0) {
        if (v > M) {
            ++macro;
            v -= M + 1.0;
        }
    } else if (v >= M) {
        ++macro;
        v -= M;
    }
    out->mat = macro;
    out->mit = static_cast<uint32_t>(v);
}

double ts_sum_of_reseted_time_get()
{
    return kvts_sum_of_reseted_time;
}

void ts_sync()
{
    // Each call bumps the host-visible macro counter, and outside mode 0 also kvts_clock_mat.
    if (kvts_host_parameter_ptr)
        ++kvts_host_parameter_ptr->mat_counter;
    if (kvts_mode != 0)
        ++kvts_clock_mat;
}

void kvts_synchronize()
{
    uint64_t t = plat_tsc_fenced();
    auto lk = brdlib_int_lock();
    uint64_t last = kvts_sync_last_local_ts;
    brdlib_int_unlock(lk);
    // Takes a new pair only when there has never been a synchronisation or the last one is more
    // than 1 ms old. When called from read_synchronized, the 10 ms test there has already passed,
    // so this test holds too.
    if (last == 0 || static_cast<double>(t - last) * kvts_cpu_period() > 0.001)
        take_pair();
}

void kvts_sync_reset()
{
    take_pair();
    kvts_last_ts = {0, 0};
}
