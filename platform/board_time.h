// The one time source of board code: the processor's cycle counter, real
// (TSC) or virtual (advanced explicitly, for deterministic runs).
#pragma once
#include <cstdint>
#include <atomic>
#include <x86intrin.h>

// Mode: 0 real TSC, 1 virtual. Read inline on every time reading.
extern volatile int plat_time_virtual;
// The virtual cycle counter (only meaningful in virtual mode).
extern std::atomic<uint64_t> plat_vclock;

// Cycle counter. Either context, no lock.
static inline uint64_t plat_tsc(void) {
  if (plat_time_virtual) return plat_vclock.load(std::memory_order_relaxed);
  return __rdtsc();
}

// Cycle counter read between two serialising fences, so that the reading
// does not move across the code it brackets (lock timing, time stamps).
// Either context, no lock.
static inline uint64_t plat_tsc_fenced(void) {
  if (plat_time_virtual) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    uint64_t v = plat_vclock.load(std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return v;
  }
  _mm_lfence();
  uint64_t v = __rdtsc();
  _mm_lfence();
  return v;
}

// Cycle counter for the interrupt-lock timing: ordered against the
// surrounding code by the compiler only. The processor may move the reading
// by a few dozen cycles, three orders of magnitude below the 10 us the lock
// statistic looks for; serialising fences would double the cost of every
// lock on this machine. Either context, no lock.
static inline uint64_t plat_tsc_lock(void) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  uint64_t v = plat_time_virtual ? plat_vclock.load(std::memory_order_relaxed) : __rdtsc();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return v;
}

// Switches to the virtual clock starting at `start` cycles, which runs at
// `cpu_hz` cycles per second. Background; call before the core runs.
void plat_time_set_virtual(uint64_t start, uint64_t cpu_hz);

// Back to the real TSC. Background.
void plat_time_set_real(void);

// Cycles per second of the active clock (calibrated TSC or virtual rate).
uint64_t plat_time_cpu_hz(void);

// Measures the TSC rate against CLOCK_MONOTONIC over about `ms`
// milliseconds (once; later calls return the first result). Background.
uint64_t plat_tsc_calibrate(unsigned ms);

// Advances the virtual clock by `cycles` and lets the device models see
// the new time (timers expire, lines are raised; on the core thread with
// interrupts enabled the lines are dispatched before this returns).
// Core thread or test driver; virtual mode only (ignored otherwise).
void plat_time_advance(uint64_t cycles);

// Same, in seconds of virtual time (rounded down to whole cycles).
void plat_time_advance_s(double seconds);

// Hook called by plat_time_advance after the clock moved (the FPGA model
// installs it). Either context.
typedef void (*plat_time_hook_t)(uint64_t now);
void plat_time_set_advance_hook(plat_time_hook_t hook);

// CLOCK_MONOTONIC in nanoseconds. Either context.
uint64_t plat_monotonic_ns(void);

// Stepped operation: base steps the host asked for (the launcher's STEP
// request adds to it) and steps the core has taken (the application's
// background loop advances the virtual clock by one base step per step it
// takes). Either context; atomics.
extern std::atomic<uint64_t> plat_steps_requested;
extern std::atomic<uint64_t> plat_steps_taken;
