// Test kit: the small model (see testmodel.h).
#include "rt/tests/kit/testmodel.h"

#include "platform/board.h"

// These are the same load values that tm_reset restores.
tm_config_t tm_config = {-1.0, 0.0, 0.0, 0.0, 0, 0};
// The gain is stored as rows 1, columns 1, value 2.0.
tm_P_t tm_P = {1.0, {1, 1, 2.0, 0.0}};
tm_B_t tm_B = {};
double tm_X[3] = {};
tm_counts_t tm_counts = {};
void (*tm_trace)(const char* what) = nullptr;

namespace {
ModelRecordT<1, 3> tm_M_;
ModelRecord* const tm_M = &tm_M_.m;
// A single-precision copy of the gain's layout, rebuilt by set_up_child on each registration.
real4_t tm_gain_param[4];
const real4_t* tm_gain_params[1] = {tm_gain_param};
const real4_t* tm_gain_in_ptr[1] = {nullptr};
SimStructInputPort tm_gain_in = {};
SimStructOutputPort tm_gain_out = {};
uint64_t tm_cpu_hz = 0;

// Does nothing unless a test has set tm_trace.
void trace(const char* what) {
  if (tm_trace) tm_trace(what);
}

// The child block: output = gain * input; the gain must be a scalar.
void gain_start(SimStruct* S) {
  // With bad_gain, set_up_child writes 2 rows, so the count is 2 and the error is set.
  if (blk_param_count(S, 0) != 1) blk_set_error(S, "tm_gain: the gain must be a scalar.");
}
void gain_outputs(SimStruct* S, int_T) {
  blk_out_real(S, 0)[0] = *blk_in_real(S, 0)[0] * blk_param_data(S, 0)[0];
}
void gain_terminate(SimStruct*) { tm_counts.block_terminates++; }

// Runs on every TestModel call, after the model record has been cleared, and rebuilds the child,
// its ports and its parameters from the knobs of that moment.
void set_up_child(void) {
  SimStruct* S = &tm_M_.childRecords[0];
  *S = SimStruct{};
  S->blockName = "tm_gain";
  S->blockPath = "TestModel/tm_gain";
  S->root = S;
  S->sizes.simStructVer = SS_RECORD_VERSION_X86;
  S->sizes.numInputPorts = 1;
  S->sizes.numOutputPorts = 1;
  tm_gain_in_ptr[0] = reinterpret_cast<const real4_t*>(&tm_B.gain_in);
  tm_gain_in = SimStructInputPort{};
  tm_gain_in.width = 1;
  tm_gain_in.signalPtrs = reinterpret_cast<const void* const*>(tm_gain_in_ptr);
  tm_gain_out = SimStructOutputPort{};
  tm_gain_out.width = 1;
  tm_gain_out.signal = &tm_B.gain_out;
  S->inputPorts = &tm_gain_in;
  S->outputPorts = &tm_gain_out;
  int n = tm_config.bad_gain ? 2 : 1;
  tm_gain_param[0] = n;
  tm_gain_param[1] = 1;
  tm_gain_param[2] = tm_P.gain[2];
  tm_gain_param[3] = tm_P.gain[3];
  S->numParamsGiven = 1;
  S->params = tm_gain_params;
  S->mdlInfo = &tm_M_.childLinks[0];
  // Needs the info block that ssModelInfoInit set up in TestModel just before.
  tm_M_.childLinks[0].sfcnInfo = tm_M->infoBlock;
  S->methods.mdlStart = gain_start;
  S->methods.mdlOutputs = gain_outputs;
  S->methods.mdlTerminate = gain_terminate;
  tm_M_.childRecordPtrs[0] = S;
  tm_M->children = tm_M_.childRecordPtrs;
}

SimStruct* child(void) { return tm_M_.childRecordPtrs[0]; }

void MdlInitializeSizes(void) {
  tm_M->sizes.stateCount = 3;
  tm_M->sizes.sampleTimeCount = 1;
  tm_M->sizes.blockCount = 4;
  tm_M->sizes.blockOutputCount = 5;
  tm_M->sizes.parameterCount = 5;
  tm_M->sizes.furtherCount = 0;
}
void MdlInitializeSampleTimes(void) {}

// Clears firstInit after the first initialisation.
void MdlInitialize(void) {
  tm_counts.initializes++;
  tm_X[0] = 0.0;
  tm_X[1] = tm_P.x1_0;
  tm_X[2] = 0.0;
  tm_M->firstInit = 0;
}

// When the child's start reports an error, MdlStart returns before MdlInitialize, so initializes
// stays unchanged.
void MdlStart(void) {
  tm_counts.starts++;
  trace("MdlStart");
  // Captured here for the busy-wait in spend_step_time.
  tm_cpu_hz = plat_time_cpu_hz();
  SimStruct* S = child();
  S->methods.mdlStart(S);
  if (tm_M->errorText) return;
  MdlInitialize();
}

void spend_step_time(void) {
  double d = tm_config.step_duration_s;
  // Zero, negative and NaN durations return at once.
  if (!(d > 0.0)) return;
  if (plat_time_virtual) {
    // In slices, as real time passes: every timer period that ends inside
    // the step raises its own interrupt (one long advance would merge the
    // expiries into one pending line).
    const double slice = 0.0001;
    // Example: 0.00025 s advances 0.0001, then 0.0001, then the remaining 0.00005.
    for (; d > slice; d -= slice) plat_time_advance_s(slice);
    plat_time_advance_s(d);
    return;
  }
  // The wait in cycles is duration times clock rate: at 1 GHz, 0.001 s spins for 1,000,000 cycles.
  uint64_t until = plat_tsc() + uint64_t(d * double(tm_cpu_hz));
  while (plat_tsc() < until) {
  }
}

void MdlOutputs(int_T) {
  tm_counts.outputs++;
  trace("MdlOutputs");
  // x1 feeds the child, which computes gain_out. The states are then copied to the block outputs
  // before the extra time is spent.
  tm_B.gain_in = tm_X[1];
  SimStruct* S = child();
  S->methods.mdlOutputs(S, 1);
  for (int i = 0; i < 3; i++) tm_B.x[i] = tm_X[i];
  spend_step_time();
}

void MdlUpdate(int_T) {
  tm_counts.updates++;
  trace("MdlUpdate");
  const double h = tm_M->stepSize;
  // Uses the gain_out from this step's MdlOutputs, so updates must follow outputs. Example: x1 =
  // 1, gain 2, h = 0.001 give x1 = 0.999 and x2 = 0.002.
  const double dx[3] = {1.0, -tm_X[1], tm_B.gain_out};
  tm_M->stepKind = 0;
  for (int i = 0; i < 3; i++) tm_X[i] += h * dx[i];
  tm_M->stepKind = 1;
  // Time advances by whole ticks, so 1000 steps give exactly 1.0 s.
  tm_M->rate[0].clockTick++;
  // A carry into the high word, which carries weight 2^32 in the time sum.
  if (tm_M->rate[0].clockTick == 0) tm_M->rate[0].clockTickHigh++;
  tm_M->taskTimes[0] = (double(tm_M->rate[0].clockTick) + 4294967296.0 * double(tm_M->rate[0].clockTickHigh)) * h;
  // Example: stop_request_at 0.5 sets the request at tick 500.
  if (tm_config.stop_request_at > 0.0 && tm_M->taskTimes[0] >= tm_config.stop_request_at)
    tm_M->stopRequested = 1;
}

void MdlTerminate(void) {
  tm_counts.terminates++;
  trace("MdlTerminate");
  SimStruct* S = child();
  S->methods.mdlTerminate(S);
}

// The empty model: entry points that do nothing.
void empty_void(void) {}
void empty_step(int_T) {}
ModelRecordT<1, 1> empty_M_;
// Rebuilds an empty record on each registration, with no children, parameters or states.
ModelRecord* EmptyModel(void) {
  ModelRecord* m = &empty_M_.m;
  *m = ModelRecord{};
  ssModelInfoInit(m);
  m->stepSize = 0.001;
  m->endTime = -1.0;
  m->taskTimes = m->taskTimeArray;
  m->sizes.sampleTimeCount = 1;
  return m;
}
}  // namespace

// Clears and rebuilds the record on every call. The registration fault is set after the child
// exists, so only the error text differs from a normal registration.
ModelRecord* TestModel(void) {
  tm_counts.registrations++;
  ModelRecord* m = tm_M;
  *m = ModelRecord{};
  ssModelInfoInit(m);
  m->stepSize = 0.001;
  m->rate[0].rateStep = 0.001;
  m->startTime = tm_config.start_time;
  m->endTime = tm_config.final_time;
  m->stepKind = 1;
  m->firstInit = 1;
  m->taskTimes = m->taskTimeArray;
  m->sampleTimeArray[0] = 0.001;
  m->parameters = &tm_P;
  m->blockOutputs = &tm_B;
  m->states = tm_X;
  set_up_child();
  if (tm_config.fault_in_registration) m->errorText = "tm_gain: registration fault requested by the test.";
  return m;
}

// tm_P, tm_B and tm_X keep their current values.
void tm_reset(void) {
  tm_config = tm_config_t{-1.0, 0.0, 0.0, 0.0, 0, 0};
  tm_counts = tm_counts_t{};
  tm_trace = nullptr;
}

// The sizeof values size the cache preload that mxl_main_startup makes for the two records.
const mxl_model_entry tm_model_entry = {
    "TestModel", TestModel,  MdlInitializeSizes, MdlInitializeSampleTimes, MdlStart, MdlOutputs, MdlUpdate,
    MdlTerminate, &tm_P,     sizeof tm_P,        &tm_B,                    sizeof tm_B};

// Null records make mxl_main_startup skip those two preloads.
const mxl_model_entry tm_empty_model_entry = {
    "EmptyModel", EmptyModel, empty_void, empty_void, empty_void, empty_step, empty_step, empty_void,
    nullptr,      0,          nullptr,    0};
