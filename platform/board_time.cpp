// The time source: real TSC (calibrated against CLOCK_MONOTONIC) or a
// virtual cycle counter that only moves when told to.
#include "platform/board_time.h"

#include <ctime>

volatile int plat_time_virtual = 0;
std::atomic<uint64_t> plat_vclock{0};

namespace {
// Calibrated TSC rate, 0 until the first calibration; later calls return it without sleeping
// again.
std::atomic<uint64_t> g_tsc_hz{0};
uint64_t g_virtual_hz = 1000000000ull;
std::atomic<plat_time_hook_t> g_hook{nullptr};
}  // namespace

uint64_t plat_monotonic_ns(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t plat_tsc_calibrate(unsigned ms) {
  uint64_t hz = g_tsc_hz.load();
  if (hz) return hz;
  // A zero request still measures over 1 ms so that the interval divided by is not empty.
  if (ms == 0) ms = 1;
  uint64_t n0 = plat_monotonic_ns(), c0 = __rdtsc();
  timespec d{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  // An interrupted nanosleep writes the time still left into d, so the loop sleeps only the
  // remainder rather than starting over.
  while (nanosleep(&d, &d) != 0) {
  }
  uint64_t n1 = plat_monotonic_ns(), c1 = __rdtsc();
  // Computed in double so cycles times 1e9 cannot overflow: 300,000,000 cycles over 100,000,000 ns
  // gives 3,000,000,000 Hz.
  hz = uint64_t((double)(c1 - c0) * 1e9 / (double)(n1 - n0));
  g_tsc_hz.store(hz);
  return hz;
}

void plat_time_set_virtual(uint64_t start, uint64_t cpu_hz) {
  g_virtual_hz = cpu_hz ? cpu_hz : 1000000000ull;
  plat_vclock.store(start);
  plat_time_virtual = 1;
}

void plat_time_set_real(void) { plat_time_virtual = 0; }

uint64_t plat_time_cpu_hz(void) {
  if (plat_time_virtual) return g_virtual_hz;
  return plat_tsc_calibrate(100);
}

void plat_time_set_advance_hook(plat_time_hook_t hook) { g_hook.store(hook); }

void plat_time_advance(uint64_t cycles) {
  if (!plat_time_virtual) return;
  // fetch_add returns the value before the addition, so adding cycles gives the new time that the
  // hook receives.
  uint64_t now = plat_vclock.fetch_add(cycles) + cycles;
  plat_time_hook_t h = g_hook.load();
  if (h) h(now);
}

void plat_time_advance_s(double seconds) {
  if (seconds <= 0) return;
  // 0.0015 s at 1 GHz is 1,500,000 cycles; the cast drops any fraction of a cycle.
  plat_time_advance(uint64_t(seconds * (double)g_virtual_hz));
}

std::atomic<uint64_t> plat_steps_requested{0};
std::atomic<uint64_t> plat_steps_taken{0};
