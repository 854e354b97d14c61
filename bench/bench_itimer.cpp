// The interval timer's service time per event: N events due at the same
// moment are served by one interrupt; the handler's time over N is the cost
// of one event (dequeue, activation of a counting entry, pool return), and
// registration is timed per event too. The board clock is stepped; the
// times printed are host time.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "iobus/kvlnk.h"
#include "platform/board_irq.h"
#include "platform/board_time.h"
#include "rt/kv3720_llint.h"
#include "rt/kvelog.h"
#include "rt/tests/kit/board_kit.h"
#include "rt/tests/kit/runtime_kit.h"
#include "rt/vuz3720.h"
#include "rt/vuz_it.h"

namespace {

volatile uint64_t g_activations = 0;
void count_activation(int32_t) { g_activations = g_activations + 1; }

void die(const char *what) {
  std::fprintf(stderr, "bench_itimer: %s\n", what);
  std::exit(1);
}

double now_ns() {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace

int main() {
  brdkit_map_memory();
  brdkit_runtime_up();
  brdkit_core_attach();
  if (iKvInitLlIrHandling() != 0) die("low-level interrupt entry");
  if (kvlnk_models_register() != 0) die("link models");
  if (elog_init() != 0) die("event log");
  if (vuz_initialize() != 1) die("vuz_initialize");
  if (vuz_bind_interrupt(VUZ_SVC_INTERVAL, 1, nullptr, 0.0, 1, 0, count_activation) != VUZ_OK) die("bind");
  vuz_subint_enable(VUZ_SVC_INTERVAL, 1, -1);

  const int rounds = 200;
  for (int n : {1, 16, 64, 128}) {
    double serve = 0.0, reg = 0.0;
    for (int r = 0; r < rounds; ++r) {
      int s = plat_irq_save();  // the handler is called here directly, not by the line
      ts_timestamp now, due, d;
      ts_timestamp_read(&now);
      ts_timestamp_calculate(5e-4, &d);
      ts_timestamp_add(&now, &d, &due);
      double t0 = now_ns();
      for (int i = 0; i < n; ++i)
        if (!vuz_it_task_register_abs(VUZ_SVC_INTERVAL, 1, -1, &due, nullptr, 0.0)) die("register");
      reg += now_ns() - t0;
      plat_time_advance_s(6e-4);  // stepped clock: the events are due, the line pends
      uint64_t before = g_activations;
      t0 = now_ns();
      vuz_interval_handler_local();
      serve += now_ns() - t0;
      if (g_activations - before != uint64_t(n) || vuz_it_p_next_event) die("not every event was served");
      plat_irq_restore(s);
    }
    std::printf("interval timer, %3d events per interrupt: service %7.1f ns/event, registration %7.1f ns/event\n", n,
                serve / (rounds * n), reg / (rounds * n));
  }
  return 0;
}
