// Shared set-up of the kernel tests: a board brought up in-process with the
// runtime services, the low-level interrupt entry installed and the kernel
// initialised once, and ways to deliver board interrupts to it.
#pragma once

#include <gtest/gtest.h>

#include "rt/vuz3720.h"

// Brings the board, the runtime, the event log, the low-level interrupt
// entry and the kernel up once per process; the calling thread is the core.
void vuz_test_board_up(void);  // asserts on failure

// Stepped time: advances the virtual clock by one timer A period of 1 ms
// with interrupts enabled, so timer A (when bound and running) expires and
// its line goes through the FPGA model and the low-level entry to the
// kernel's handler. Called from a task function, the tick nests. Restores
// the interrupt state it found.
void vuz_test_tick(void);

// Raises a board line as a device does, with interrupts enabled: an
// unmasked line is taken through the low-level entry before this returns.
// Restores the interrupt state it found.
void vuz_test_raise(int32_t line);

// Calls of the engine's idle function so far (the test executables wrap
// vuz_idle_function at link time, see rt/CMakeLists.txt).
extern int vuz_test_idle_calls;

// Board memory for values the kernel publishes through board addresses.
double *vuz_test_board_double(void);

// A task function's hooks for the tests: what a task does when it runs.
struct vuz_test_task {
  vuz_task_control_block *tcb = nullptr;
  int runs = 0;
  void (*body)(vuz_test_task *self) = nullptr;
};
vuz_test_task *vuz_test_of(vuz_task_control_block *t);
// Creates a task whose function counts its runs and calls body. The
// record must lie below 4 GB (a static object of the test executable).
vuz_task_control_block *vuz_test_create(vuz_test_task *self, int32_t priority, int32_t ovc_type = 0,
                                        vuz_task_fcn_t ovc_fcn = nullptr, int32_t ovc_max = 0);

// Advances the virtual clock by seconds with interrupts enabled, in steps
// short enough for the timer model to see every compare match.
void vuz_test_run_for(double seconds, double step);
// Events in the interval timer's queue.
int32_t vuz_test_it_queue_length(void);
