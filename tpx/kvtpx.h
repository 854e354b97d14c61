// Test-sequence engine: its life cycle as the simulation engine drives it
// (start, model time and step size, simulation running or stopped, the
// timer task's pre- and post-computation slices, the host-procedure
// server). The interpreter and sequences are not built yet: the slices
// then find no sequence to step.
#pragma once

#include <cstdint>

struct kvtpx_state_t {
  int32_t initialized;       // kvtpx_init has run
  int32_t interpreter_started;  // 0 until an interpreter exists
  int32_t running;           // the simulation runs (script service started)
  const double* current_time;  // the model's base task time
  double step_size;          // 0 until set
  int32_t step_size_set;
  uint32_t pre_slices, post_slices;  // slices run while the simulation runs
  uint32_t rpc_passes;
};
extern kvtpx_state_t kvtpx_state;

// Message submodule of the test-sequence engine.
constexpr int KVTPX_SUBMODULE = 30;

void kvtpx_init(void);                            // [bg] once; a second call warns
void kvtpx_set_current_time(const double* time);  // [bg] none: error
void kvtpx_set_step_size(double step);            // [bg] first call only; negative: error
void kvtpx_script_service_start(void);            // [bg]
void kvtpx_script_service_stop(void);             // [bg]
void kvtpx_script_service_pre_computation(void);  // [irq] timer task
void kvtpx_script_service_post_computation(void); // [irq] timer task
void kvtpx_rpc_server(void);                      // [bg] background hook
