// Time stamps: one clock for the whole application, as a pair of counters
// (macro ticks, micro ticks) and two periods that turn them into seconds.
// Mode 0 runs from the cycle counter; modes 1 and 2 from the FPGA time base
// shared by several processors, interpolated with the cycle counter.
//
// Readings and the arithmetic run in any context without a lock (mode-0
// readings are one counter read); ts_init, ts_reset and the synchronisation
// take the timed interrupt lock where stated.
#pragma once

#include <cstddef>
#include <cstdint>

struct ts_timestamp {
    uint32_t mat;   // macro ticks
    uint32_t mit;   // micro ticks
};
static_assert(sizeof(ts_timestamp) == 8);

#pragma pack(push, 4)
struct kvts_host_parameter {
    uint32_t mode;
    uint32_t mit_per_mat;
    double mat_period;
    double mit_period;
    double mat_period2;
    uint32_t mat_counter;
};
#pragma pack(pop)
static_assert(sizeof(kvts_host_parameter) == 36);
static_assert(offsetof(kvts_host_parameter, mat_period) == 8);
static_assert(offsetof(kvts_host_parameter, mit_period) == 16);
static_assert(offsetof(kvts_host_parameter, mat_period2) == 24);
static_assert(offsetof(kvts_host_parameter, mat_counter) == 32);

// FPGA time-base registers (offsets from the FPGA base).
constexpr uint32_t KVTS_FPGA_CONTROL = 0x18;
constexpr uint32_t KVTS_FPGA_RELOAD = 0x38;
constexpr uint32_t KVTS_FPGA_MIT = 0x40;
constexpr uint32_t KVTS_FPGA_MAT = 0x44;
constexpr uint32_t KVTS_CTRL_RUN = 1u << 16;
constexpr uint32_t KVTS_CTRL_MASTER = 1u << 13;

extern uint32_t kvts_mode;
extern double kvts_mit_period;
extern double kvts_mat_period;
extern uint32_t kvts_mit_per_mat;
extern uint64_t kvts_offset;
extern double kvts_sum_of_reseted_time;
extern uint32_t kvts_clock_mat;
extern uint32_t kvts_last_mit;
extern ts_timestamp kvts_sync_last_global_ts;
extern uint64_t kvts_sync_last_local_ts;
extern ts_timestamp kvts_last_ts;
extern kvts_host_parameter* kvts_host_parameter_ptr;

// Seconds per cycle of the processor (from the section's cpu_clock in kHz).
double kvts_cpu_period();

// bg. Mode 0, 1 or 2; macro period in seconds (modes 1, 2). An invalid mode
// posts "ts_init(): invalid mode" and ends the application.
void ts_init(uint32_t mode, double macro_period);
// bg/any, lock. Restarts the clock at zero.
void ts_reset();
// any. Current stamp.
void ts_timestamp_read(ts_timestamp* stamp);
void ts_timestamp_read_fast(ts_timestamp* stamp);
// any. Seconds since the last reset.
double ts_time_read();
// any. Seconds from a to b.
double ts_timestamp_interval(const ts_timestamp* a, const ts_timestamp* b);
double ts_time_calculate(const ts_timestamp* a);
void ts_timestamp_calculate(double seconds, ts_timestamp* out);
// any. Relations 0 <, 1 <=, 2 ==, 3 >=, 4 >; others give 0.
int ts_timestamp_compare(const ts_timestamp* a, const ts_timestamp* b, int relation);
void ts_timestamp_add(const ts_timestamp* a, const ts_timestamp* b, ts_timestamp* out);
// any. out = a + (c - b).
void ts_timestamp_offset(const ts_timestamp* a, const ts_timestamp* b, const ts_timestamp* c, ts_timestamp* out);
// any. out = seconds + (b - a), micro ticks rounded to nearest.
void ts_time_offset(double seconds, const ts_timestamp* a, const ts_timestamp* b, ts_timestamp* out);
double ts_sum_of_reseted_time_get();
// any. Counts one macro tick.
void ts_sync();
// bg, lock. Refreshes the synchronisation pair when older than 1 ms.
void kvts_synchronize();
// bg, lock. Takes a fresh pair and forgets the last synchronised stamp.
void kvts_sync_reset();
