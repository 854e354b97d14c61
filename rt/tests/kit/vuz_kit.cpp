#include "rt/tests/kit/vuz_kit.h"

#include "rt/brdlib_int.h"
#include "rt/tests/kit/board_kit.h"
#include "rt/tests/kit/runtime_kit.h"
#include "iobus/kvlnk.h"

void vuz_test_board_up(void) {
  static bool up = false;
  if (up) return;
  up = true;
  brdkit_map_memory();
  brdkit_runtime_up();
  brdkit_core_attach();
  ASSERT_EQ(kvlnk_models_register(), 0);
  ASSERT_EQ(vuz_initialize(), 1);
}

bool vuz_test_take_line(int32_t line) {
  if (!(kv3720_get_hardware_int_bm() & (1u << (line - 1)))) return false;
  auto handler = reinterpret_cast<void (*)(void)>(kv3720_get_interrupt_vector(line));
  if (!handler) return false;
  int s = plat_irq_save();
  handler();
  plat_irq_restore(s);
  return true;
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
  self->tcb = vuz_create_task(vuz_test_fcn, priority, ovc_type, ovc_fcn, ovc_max, static_cast<int32_t>(brd_addr(self)));
  return self->tcb;
}
