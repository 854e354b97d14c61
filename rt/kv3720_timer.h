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
