// Test kit: a small model with the model frame's entry points, for the
// engine's tests, benchmark and the test application. Three continuous
// states integrated with the Euler step at 1 ms:
//   x0' = 1 (a clock), x1' = -x1 (decay from x1_0), x2' = gain * x1,
// where gain passes through one child block ("tm_gain"), which checks its
// parameter at start and reports a configuration fault when it is not a
// scalar. Knobs for the tests: the final time, the start time, a step
// whose duration the test sets, a stop request at a given time, a fault of
// the gain parameter.
#pragma once

#include <cstdint>

#include "blocks/simstruc.h"
#include "rt/mxl_sim_engine.h"

// Knobs (static data; the host can set them by name).
struct tm_config_t {
  double final_time;       // -1: none
  double start_time;       // 0 for a real-time model
  double step_duration_s;  // extra time each output step takes (0: none)
  double stop_request_at;  // the model requests a stop after this time (<= 0: never)
  int32_t bad_gain;        // 1: the gain parameter has two elements
  int32_t fault_in_registration;  // 1: the registration reports a fault
};
extern tm_config_t tm_config;

// Records of the model (parameters, block outputs, states).
struct tm_P_t {
  double x1_0;
  double gain[2 + 2];  // rows, columns, up to two values
};
struct tm_B_t {
  double gain_in;
  double gain_out;
  double x[3];
};
extern tm_P_t tm_P;
extern tm_B_t tm_B;
extern double tm_X[3];

// What the entry points did (for the tests).
struct tm_counts_t {
  uint32_t registrations, starts, initializes, outputs, updates, terminates, block_terminates;
};
extern tm_counts_t tm_counts;

// Optional observer of the entry points (tests record orders with it):
// called with "MdlOutputs", "MdlUpdate", "MdlStart", "MdlTerminate".
extern void (*tm_trace)(const char* what);

extern const mxl_model_entry tm_model_entry;
// An empty model (no states, no blocks): the engine's own overhead.
extern const mxl_model_entry tm_empty_model_entry;

// Back to the load values of knobs and counts.
void tm_reset(void);

ModelRecord* TestModel(void);
