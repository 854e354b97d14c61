// Timers A, B and D and the time base of the board FPGA.
#include "rt/kv3720_timer.h"

double kv3720_bus_clck = 0, kv3720_bus_prd = 0, kv3720_cpu_clck = 0, kv3720_cpu_prd = 0;
double kv3720_tmra_frq = 0, kv3720_tmra_prd = 0, kv3720_tmrd_frq = 0, kv3720_tmrd_prd = 0;
double kv3720_tmrb_frq = 0, kv3720_tmrb_prd = 0;
const double kv3720_tmrb_frq_mltply[8] = {0.25, 0.125, 0.0625, 0.03125, 0.015625, 0.0078125, 0.00390625, 0.001953125};

void kv3720_clock_vars_set(uint32_t bus_clock_hz, uint32_t cpu_clock_khz) {
  kv3720_bus_clck = double(bus_clock_hz);
  kv3720_bus_prd = 1.0 / kv3720_bus_clck;
  kv3720_tmra_prd = kv3720_tmrd_prd = 2.0 / kv3720_bus_clck;
  kv3720_tmra_frq = kv3720_tmrd_frq = kv3720_bus_clck * 0.5;
  kv3720_cpu_clck = double(cpu_clock_khz) * 1000.0;
  kv3720_cpu_prd = 1.0 / kv3720_cpu_clck;
}
