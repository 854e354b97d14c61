// Costs of the simulated board's interrupt machinery:
//   - one interrupt-lock pair (brdlib_int_lock + brdlib_int_unlock, real TSC);
//   - timer A dispatch latency in real-time mode (time from the period's
//     due time to the slot handler), median, p99 and maximum.
// usage: bench_platform [seconds of timer A, default 10]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/board.h"
#include "platform/firmware.h"
#include "platform/fpga.h"
#include "rt/brdlib_int.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_llint.h"
#include "rt/kv3720_timer.h"

namespace {

constexpr size_t kMaxSamples = 1 << 20;
uint64_t* g_lat;   // preallocated: the handler runs in signal context
volatile size_t g_n;
uint64_t g_t0_ns;
uint64_t g_period_ns = 1000000;

void on_timer_a(unsigned) {
  uint64_t now = plat_monotonic_ns();
  uint64_t k = fpga_stats().timer_a_expiries;  // periods elapsed, this one included
  uint64_t due = g_t0_ns + k * g_period_ns;
  if (g_n < kMaxSamples) g_lat[g_n] = now > due ? now - due : 0;
  g_n = g_n + 1;
}

double lock_pair_ns(uint64_t pairs) {
  uint64_t t0 = plat_monotonic_ns();
  for (uint64_t i = 0; i < pairs; i++) {
    uint32_t s = brdlib_int_lock();
    __asm__ volatile("" ::: "memory");
    brdlib_int_unlock(s);
  }
  return double(plat_monotonic_ns() - t0) / double(pairs);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (seconds <= 0) seconds = 10.0;
  if (plat_mem_create() != 0) return 1;
  uint64_t hz = plat_tsc_calibrate(200);
  brd_scenario sc = brd_scenario_default();
  fw_fill_cfg_section(&sc);
  kv3720_cfg_section = kv3720_cfg();
  kv3720_clock_vars_set(kv3720_cfg()->bus_clock, kv3720_cfg()->cpu_clock);
  fpga_init(sc.bus_clock_hz);
  fpga_install();
  plat_core_attach();
  iKvInitLlIrHandling();
  std::printf("TSC %.3f GHz\n", double(hz) / 1e9);

  plat_irq_enable();
  brdlib_vuz_set_rt_mode(1);
  lock_pair_ns(1000000);  // warm up
  double with_irqs_on = lock_pair_ns(20000000);
  plat_irq_disable();
  double nested = lock_pair_ns(20000000);
  std::printf("interrupt-lock pair: %.2f ns (interrupts enabled), %.2f ns (nested in a disabled section)\n",
              with_irqs_on, nested);

  static std::vector<uint64_t> lat(kMaxSamples);
  g_lat = lat.data();
  if (fpga_realtime(1) != 0) return 1;
  kv3720_set_interrupt_vector(FPGA_LINE_TIMER_A, on_timer_a, 1);
  kv3720_enable_hardware_int(FPGA_LINE_TIMER_A);
  kv3720_timerA_period_set(0.001);
  g_period_ns = 1000000;
  plat_irq_enable();
  g_t0_ns = plat_monotonic_ns();
  kv3720_timerA_start();
  uint64_t end = g_t0_ns + uint64_t(seconds * 1e9);
  // The core never sleeps: like the background loop, it spins.
  while (plat_monotonic_ns() < end) __builtin_ia32_pause();
  kv3720_timerA_stop();
  plat_irq_disable();
  fpga_stats_t st = fpga_stats();
  size_t n = std::min<size_t>(size_t(g_n), kMaxSamples);
  if (n == 0) {
    std::printf("timer A: no dispatches\n");
    return 1;
  }
  std::sort(lat.begin(), lat.begin() + long(n));
  auto at = [&](double q) { return double(lat[std::min(n - 1, size_t(q * double(n)))]) / 1000.0; };
  std::printf("timer A 1 kHz over %.1f s: %zu dispatches, %llu periods, %llu coalesced\n", seconds, n,
              (unsigned long long)st.timer_a_expiries, (unsigned long long)st.timer_a_overruns);
  std::printf("timer A dispatch latency: median %.1f us, p99 %.1f us, max %.1f us\n", at(0.5), at(0.99),
              double(lat[n - 1]) / 1000.0);
  return 0;
}
