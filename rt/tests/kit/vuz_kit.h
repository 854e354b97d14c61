// Shared set-up of the kernel tests: a board brought up in-process with the
// runtime services and the kernel initialised once, and a way to take a
// board interrupt line on the core thread the way the low-level entry does.
#pragma once

#include <gtest/gtest.h>

#include "rt/vuz3720.h"

// Brings the board, the runtime and the kernel up once per process.
void vuz_test_board_up(void);  // asserts on failure

// Takes an interrupt of a board line as the low-level entry does when the
// line is unmasked: interrupts disabled, the slot's handler called, the flag
// restored (which dispatches what came meanwhile). Returns false when the
// line is masked (the request would stay pending).
bool vuz_test_take_line(int32_t line);

// A task function's hooks for the tests: what a task does when it runs.
struct vuz_test_task {
  vuz_task_control_block *tcb = nullptr;
  int runs = 0;
  void (*body)(vuz_test_task *self) = nullptr;
};
vuz_test_task *vuz_test_of(vuz_task_control_block *t);
vuz_task_control_block *vuz_test_create(vuz_test_task *self, int32_t priority, int32_t ovc_type = 0,
                                        vuz_task_fcn_t ovc_fcn = nullptr, int32_t ovc_max = 0);
