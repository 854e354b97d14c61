// Timers A, B and D of the board FPGA, the time base, and the board's
// clock and period variables.
#pragma once
#include <cstdint>
#include "platform/board.h"

// Clock and period variables: set at start-up from the configuration
// section's cpu_clock and bus_clock (kv3720_pre_main_init), read by the
// timers, the lock check and the time stamps.
extern double kv3720_bus_clck;   // Hz
extern double kv3720_bus_prd;    // 1 / bus clock
extern double kv3720_cpu_clck;   // Hz
extern double kv3720_cpu_prd;    // 1 / processor clock
extern double kv3720_tmra_frq, kv3720_tmra_prd;   // bus / 2, 2 / bus
extern double kv3720_tmrd_frq, kv3720_tmrd_prd;
extern double kv3720_tmrb_frq, kv3720_tmrb_prd;   // set by kv3720_timerB_init
extern const double kv3720_tmrb_frq_mltply[8];

// Sets the clock and period variables above from a bus clock in Hz and a
// processor clock in kHz (the configuration section's units). Background.
void kv3720_clock_vars_set(uint32_t bus_clock_hz, uint32_t cpu_clock_khz);

// A 64-bit cycle count as two words, low word first.
struct kv3720_timebase_t {
  uint32_t low;
  uint32_t high;
};

// Conversions from seconds to counts truncate toward zero; every register
// write is followed by a store fence. Either context unless said.
uint32_t kv3720_timerA_period_set(double seconds);    // returns the value written
uint32_t kv3720_timerD_period_set(double seconds);
uint32_t kv3720_timerA_period_reload(double seconds); // untimed section; returns the control word
uint32_t kv3720_timerD_period_reload(double seconds);
uint32_t kv3720_timerA_start(void);                   // return the new control word
uint32_t kv3720_timerA_stop(void);
uint32_t kv3720_timerD_start(void);
uint32_t kv3720_timerD_stop(void);
void kv3720_timerA_read(double* out);                 // count x period in seconds
void kv3720_timerD_read(double* out);
uint32_t kv3720_timerB_init(uint32_t prescaler);      // 0..7 (others are masked to 3 bits); control word
uint32_t kv3720_timerB_compare_set(double delay);     // returns the compare value
uint32_t kv3720_timerB_compare_set_periodically(double period);
void kv3720_timerB_read(double* out);                 // (count - 1) x period
uint32_t kv3720_timerB_start(void);
uint32_t kv3720_timerB_stop(void);
uint32_t kv3720_timebase_low_read(void);
kv3720_timebase_t kv3720_timebase_read(void);
double kv3720_timebase_fltread(void);
