// The simulation engine's cost per base step, in stepped and in real time,
// with an empty model (the engine's own overhead: timer interrupt, kernel,
// the timer task's steps around the model) and with the test model.
//   stepped  wall time of one whole step (virtual clock advanced by 1 ms,
//            timer A through the low-level entry, the scheduler and the
//            timer task) and of one background pass;
//   real     the timer task's turnaround time (activation to end) as the
//            kernel publishes it, mean and maximum over 2 s of 1 ms steps.
// Each measurement runs in a child process of its own (the engine starts
// once per process).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "iobus/kvlnk.h"
#include "platform/board.h"
#include "platform/board_kernel.h"
#include "platform/fpga.h"
#include "rt/kv3720_llint.h"
#include "rt/kvexit_hook.h"
#include "rt/mxl_sim_engine.h"
#include "rt/tests/kit/board_kit.h"
#include "rt/tests/kit/runtime_kit.h"
#include "rt/tests/kit/testmodel.h"

namespace {

void die(const char* what) {
  std::fprintf(stderr, "bench_engine: %s\n", what);
  std::exit(1);
}

void no_exit(int status) { die(status ? "the engine ended the application" : "exit"); }

void start(const mxl_model_entry* model, bool real_time) {
  brdkit_map_memory();
  if (real_time) {
    plat_time_set_real();
    plat_tsc_calibrate(200);
  }
  brdkit_runtime_up();
  brdkit_core_attach();
  plat_intr_reset();
  if (iKvInitLlIrHandling() != 0) die("interrupt handling");
  if (kvlnk_models_register() != 0) die("link models");
  if (real_time && fpga_realtime(1) != 0) die("real-time timers");
  brdlib_exit_hook_set(no_exit);
  mxl_model = model;
  simState = MXL_RUN;
  mxl_main_startup();
  mxl_background_pass();
}

// Doubles of the task record lie at 4 mod 8.
double read_double(board_addr_t a) {
  double v;
  std::memcpy(&v, brd_ptr<char>(a), sizeof v);
  return v;
}

double now_ns() {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void stepped(const char* name, const mxl_model_entry* model) {
  start(model, false);
  constexpr int warm = 2000, n = 20000;
  auto step = [] {
    plat_steps_requested.fetch_add(1);
    mxl_se_stepped_tick();
  };
  for (int i = 0; i < warm; i++) step();
  double t0 = now_ns();
  for (int i = 0; i < n; i++) step();
  double per_step = (now_ns() - t0) / n;
  t0 = now_ns();
  for (int i = 0; i < n; i++) mxl_background_pass();
  double per_pass = (now_ns() - t0) / n;
  std::printf("stepped  %-6s %9.1f ns per step (%.4f %% of 1 ms)  %9.1f ns per background pass  (%.0f task runs)\n",
              name, per_step, per_step / 1e4, per_pass, read_double(pMxl_TIMERA_TCnt));
}

void real_time(const char* name, const mxl_model_entry* model) {
  start(model, true);
  std::vector<double> seen;
  double last_calls = -1.0;
  double t_end = now_ns() + 2e9;
  while (now_ns() < t_end) {
    mxl_background_pass();
    if (read_double(pMxl_TIMERA_TCnt) != last_calls) {
      last_calls = read_double(pMxl_TIMERA_TCnt);
      if (last_calls > 10) seen.push_back(read_double(pMxl_TIMERA_TTime));
    }
  }
  if (seen.empty()) die("no steps in real time");
  std::sort(seen.begin(), seen.end());
  double sum = 0;
  for (double v : seen) sum += v;
  std::printf("real     %-6s turnaround mean %7.2f us, median %7.2f us, max %7.2f us over %zu steps; %d overruns\n",
              name, sum / seen.size() * 1e6, seen[seen.size() / 2] * 1e6, seen.back() * 1e6, seen.size(),
              *brd_ptr<int32_t>(pMxl_TIMERA_OCnt));
}

int in_child(void (*fn)(const char*, const mxl_model_entry*), const char* name, const mxl_model_entry* m) {
  std::fflush(stdout);
  pid_t p = fork();
  if (p == 0) {
    fn(name, m);
    std::fflush(stdout);
    _exit(0);
  }
  int st = 0;
  waitpid(p, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

int main() {
  int rc = 0;
  rc |= in_child(stepped, "empty", &tm_empty_model_entry);
  rc |= in_child(stepped, "test", &tm_model_entry);
  rc |= in_child(real_time, "empty", &tm_empty_model_entry);
  rc |= in_child(real_time, "test", &tm_model_entry);
  return rc;
}
