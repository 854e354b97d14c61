// Test-sequence engine life cycle.
#include "tpx/kvtpx.h"

#include "rt/kv3720_stdsvc.h"
#include "rt/kvmsg.h"

// Zero-initialised: every flag and counter starts at 0 and current_time is null.
kvtpx_state_t kvtpx_state = {};

void kvtpx_init(void) {
  // A repeated call only warns, so the server is registered at most once.
  if (kvtpx_state.initialized) {
    msg_warning_set(KVTPX_SUBMODULE, 0, "kvtpx_init(): test-sequence engine already initialized.");
    return;
  }
  // initialized is set only after registration succeeds, so a later call can try again.
  if (brdlib_background_hook(kvtpx_rpc_server) != 0) {
    msg_error_set(KVTPX_SUBMODULE, 1, "kvtpx_init(): cannot register the host-procedure server.");
    return;
  }
  kvtpx_state.initialized = 1;
}

void kvtpx_set_current_time(const double* time) {
  if (!time) {
    msg_error_set(KVTPX_SUBMODULE, 2, "kvtpx_set_current_time(): no model time given.");
    return;
  }
  // Stores the pointer, not the value, so later reads see the model's time as it advances.
  kvtpx_state.current_time = time;
}

void kvtpx_set_step_size(double step) {
  // After a valid step size, later calls are silently ignored; a rejected negative leaves the flag
  // clear, so the next valid call still counts.
  if (kvtpx_state.step_size_set) return;
  if (step < 0.0) {
    msg_error_printf(KVTPX_SUBMODULE, 3, "kvtpx_set_step_size(): negative step size %f.", step);
    return;
  }
  kvtpx_state.step_size = step;
  kvtpx_state.step_size_set = 1;
}

void kvtpx_script_service_start(void) { kvtpx_state.running = 1; }

void kvtpx_script_service_stop(void) {
  kvtpx_state.running = 0;
  // Stopping running and paused sequences needs the interpreter; without
  // one there is none to stop.
}

void kvtpx_script_service_pre_computation(void) {
  // Counters advance only between start and stop.
  if (kvtpx_state.running) kvtpx_state.pre_slices++;
}

void kvtpx_script_service_post_computation(void) {
  if (kvtpx_state.running) kvtpx_state.post_slices++;
}

void kvtpx_rpc_server(void) { kvtpx_state.rpc_passes++; }
