/*
 * Brings one in-process board and the kernel up for the kernel tests, and lets them move virtual
 * time, raise board lines and run counting tasks. The time and line helpers save the caller's
 * interrupt state, enable interrupts so the platform can deliver whatever the step causes, then
 * disable and restore, so the caller's state is unchanged afterwards. A test task passes its own
 * record's board address as the task's user data, and the shared task function maps it back to
 * count runs and call the body.
 */
#include "rt/tests/kit/vuz_kit.h"
#include "rt/vuz_it.h"

#include "iobus/kvlnk.h"
#include "platform/board_kernel.h"
#include "platform/board_time.h"
#include "platform/fpga.h"
#include "rt/brdlib_int.h"
#include "rt/kv3720_llint.h"
#include "rt/kvelog.h"
#include "rt/kvmem.h"
#include "rt/tests/kit/board_kit.h"
#include "rt/tests/kit/runtime_kit.h"

int vuz_test_idle_calls = 0;
// Replaces the engine's idle function in the executables linked with
// --wrap for it; unused elsewhere.
extern "C" void __wrap__Z17vuz_idle_functionv(void) { vuz_test_idle_calls++; }

void vuz_test_board_up(void) {
  // The flag is set before any step runs. A failing ASSERT returns early but leaves it set, so
  // later calls from other fixtures never retry the start-up.
  static bool up = false;
  if (up) return;
  up = true;
  brdkit_map_memory();
  brdkit_runtime_up();
  brdkit_core_attach();
  plat_intr_reset();
  ASSERT_EQ(iKvInitLlIrHandling(), 0);
  ASSERT_EQ(kvlnk_models_register(), 0);
  ASSERT_EQ(elog_init(), 0);
  ASSERT_EQ(vuz_initialize(), 1);
}

void vuz_test_tick(void) {
  int s = plat_irq_save();
  plat_irq_enable();
  plat_time_advance_s(0.001);
  plat_irq_disable();
  plat_irq_restore(s);
}

void vuz_test_raise(int32_t line) {
  int s = plat_irq_save();
  plat_irq_enable();
  fpga_raise_line(line);
  plat_irq_disable();
  plat_irq_restore(s);
}

double *vuz_test_board_double(void) {
  static double *d = nullptr;
  if (!d) d = static_cast<double *>(brdlib_malloc(sizeof(double)));
  return d;
}

static void vuz_test_fcn(vuz_task_control_block *t) {
  vuz_test_task *self = vuz_test_of(t);
  self->runs++;
  if (self->body) self->body(self);
}

vuz_test_task *vuz_test_of(vuz_task_control_block *t) {
  return brd_ptr<vuz_test_task>(static_cast<board_addr_t>(vuz_task_user_data_get(t)));
}

vuz_task_control_block *vuz_test_create(vuz_test_task *self, int32_t priority, int32_t ovc_type,
                                        vuz_task_fcn_t ovc_fcn, int32_t ovc_max) {
  // The record's board address is narrowed to 32 bits to travel as user data, which vuz_test_of
  // turns back into the record.
  self->tcb = vuz_create_task(vuz_test_fcn, priority, ovc_type, ovc_fcn, ovc_max, static_cast<int32_t>(brd_addr(self)));
  return self->tcb;
}

void vuz_test_run_for(double seconds, double step) {
  int s = plat_irq_save();
  plat_irq_enable();
  // The 1e-12 margin stops accumulated rounding in t from adding one extra step. For example, 0.01
  // s in steps of 0.001 s gives exactly ten advances.
  for (double t = 0.0; t < seconds - 1e-12; t += step) plat_time_advance_s(step);
  plat_irq_disable();
  plat_irq_restore(s);
}

int32_t vuz_test_it_queue_length(void) {
  int32_t n = 0;
  for (vuz_it_event* e = vuz_it_p_next_event; e; e = e->next) ++n;
  return n;
}
