// The real-time kernel's own cost per 1 ms tick: the timer interrupt's
// dispatch plus the scheduling of an empty task. Prints nanoseconds per
// tick and the share of the 1 ms base step for three depths:
//   full      the FPGA line raised, the low-level entry, timer A's handler,
//             the scheduler and the empty task (what every step pays);
//   handler   timer A's handler called directly: kernel only;
//   scheduler vuz_scheduler for the task alone.
// The board runs on the real cycle counter, so time stamps cost what they
// cost in a real run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "iobus/kvlnk.h"
#include "platform/board_irq.h"
#include "platform/board_kernel.h"
#include "platform/board_time.h"
#include "platform/fpga.h"
#include "rt/kv3720_llint.h"
#include "rt/kv3720_timer.h"
#include "rt/kvelog.h"
#include "rt/tests/kit/board_kit.h"
#include "rt/tests/kit/runtime_kit.h"
#include "rt/vuz3720.h"

namespace {

volatile uint64_t g_task_runs = 0;
void empty_task(vuz_task_control_block *) { g_task_runs = g_task_runs + 1; }

void die(const char *what) {
  std::fprintf(stderr, "bench_kernel: %s\n", what);
  std::exit(1);
}

template <typename F>
double ns_per_call(F &&f, int n) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
}

// Median of several rounds, after a warm-up round.
template <typename F>
double median_ns(F &&f) {
  constexpr int rounds = 15, per_round = 20000;
  ns_per_call(f, per_round);
  std::vector<double> r;
  for (int i = 0; i < rounds; ++i) r.push_back(ns_per_call(f, per_round));
  std::sort(r.begin(), r.end());
  return r[r.size() / 2];
}

void report(const char *name, double ns) {
  std::printf("%-10s %9.1f ns per tick  %7.4f %% of the 1 ms step\n", name, ns, ns / 1e6 * 100.0);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // in order with the board's log lines
  brdkit_map_memory();
  brdkit_runtime_up();
  brdkit_core_attach();
  plat_intr_reset();
  if (iKvInitLlIrHandling() != 0) die("low-level interrupt entry");
  if (kvlnk_models_register() != 0) die("link models");
  if (elog_init() != 0) die("event log");  // up, with no category recorded, as in a run
  if (vuz_initialize() != 1) die("vuz_initialize");

  // The engine's timer task: priority 1, type 2, maximum 10, timer A at 1 ms.
  vuz_task_control_block *task = vuz_create_task(empty_task, 1, 2, vuz_default_overrun_fcn, 10, 0);
  if (!task) die("vuz_create_task");
  if (vuz_bind_interrupt(VUZ_SVC_TIMERA, vuz_get_subentry(1, 0, 0), task, 0.001, 1, 0, nullptr) != VUZ_OK)
    die("vuz_bind_interrupt");
  if (vuz_set_task_type(1, 0, -1, 0, nullptr, 0.0, 1) != VUZ_OK) die("vuz_set_task_type");
  vuz_enable_services();
  // Ticks are raised by hand; the timer itself is stopped so it adds none.
  kv3720_timerA_stop();
  plat_time_set_real();

  uint64_t taken0 = plat_irq_taken.load();
  plat_irq_enable();
  double full = median_ns([] { fpga_raise_line(FPGA_LINE_TIMER_A); });
  plat_irq_disable();
  uint64_t full_ticks = plat_irq_taken.load() - taken0;

  uint64_t runs0 = g_task_runs;
  double handler = median_ns([] { vuz_timer1_handler_local(); });
  double sched = median_ns([task] { vuz_scheduler(task); });
  uint64_t direct_runs = g_task_runs - runs0;

  std::printf("kernel cost per 1 ms tick (median of 15 rounds of 20000 ticks)\n");
  report("full", full);
  report("handler", handler);
  report("scheduler", sched);
  std::printf("interrupts taken through the low-level entry: %llu; direct task runs: %llu; overruns: %d\n",
              static_cast<unsigned long long>(full_ticks), static_cast<unsigned long long>(direct_runs),
              task->ovc_counter);
  return task->ovc_counter == 0 ? 0 : 1;
}
