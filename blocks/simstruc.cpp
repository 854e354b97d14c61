// The block framework's helpers: error-text chain, parameter shapes, port
// declarations, sample times and the once-per-fault run-time report.
#include "blocks/simstruc.h"

#include "rt/kvmsg.h"

// Every entry points at a field of m itself, so a child reading through its link sees the model's
// current values; the pointers stay tied to this m, not to a later copy of it.
void ssModelInfoInit(ModelRecord* m)
{
  SFunctionInfo* i = &m->sfunctionInfo;
  i->errorText = &m->errorText;
  i->sampleTimeCount = &m->sizes.sampleTimeCount;
  i->taskTimes = &m->taskTimes;
  i->startTime = &m->startTime;
  i->endTime = &m->endTime;
  i->lastOutputTime = &m->lastOutputTime;
  i->stepSize = &m->stepSize;
  i->stopRequested = &m->stopRequested;
  i->blockFlag2 = &m->blockFlags[1];
  i->blockFlag1 = &m->blockFlags[0];
  i->blockFlag3 = &m->blockFlags[2];
  i->sampleHits = &m->sampleHits;
  i->perTaskHits = &m->perTaskHits;
  i->simulationMode = &m->simulationMode;
  i->solverInfo = &m->solverInfo;
  m->infoBlock = i;
}

const char** blk_error_slot(SimStruct* S)
{
  if (S->mdlInfo == nullptr || S->mdlInfo->sfcnInfo == nullptr) {
    return nullptr;
  }
  return S->mdlInfo->sfcnInfo->errorText;
}

void blk_set_error(SimStruct* S, const char* text)
{
  // The model link wins over the root record, and the root over the block's own field; the test
  // rig sets both a link and root = S, so its faults land in the model's errorText.
  const char** slot = blk_error_slot(S);
  if (slot != nullptr) {
    *slot = text;
  } else if (S->root != nullptr) {
    S->root->errorText = text;
  } else {
    S->errorText = text;
  }
}

real_T blk_step_size(const SimStruct* S)
{
  if (S->mdlInfo == nullptr || S->mdlInfo->sfcnInfo == nullptr || S->mdlInfo->sfcnInfo->stepSize == nullptr) {
    return 0.0;
  }
  return *S->mdlInfo->sfcnInfo->stepSize;
}

bool blk_trunc_i32(real_T v, int32_T* out)
{
  // The comparisons are false for NaN.
  if (v > -2147483649.0 && v < 2147483648.0) {
    *out = static_cast<int32_T>(v);
    return true;
  }
  *out = 0;
  return false;
}

const real4_t* blk_param(const SimStruct* S, int_T i)
{
  if (S->params == nullptr || i < 0 || i >= S->numParamsGiven) {
    return nullptr;
  }
  return S->params[i];
}

int32_T blk_param_rows(const SimStruct* S, int_T i)
{
  const real4_t* p = blk_param(S, i);
  int32_T n = 0;
  if (p != nullptr) {
    (void)blk_trunc_i32(p[0], &n);
  }
  return n;
}

int32_T blk_param_cols(const SimStruct* S, int_T i)
{
  const real4_t* p = blk_param(S, i);
  int32_T n = 0;
  if (p != nullptr) {
    (void)blk_trunc_i32(p[1], &n);
  }
  return n;
}

int32_T blk_param_count(const SimStruct* S, int_T i)
{
  const real4_t* p = blk_param(S, i);
  int32_T rows = 0;
  int32_T cols = 0;
  // Elements 0 and 1 of the vector are rows and columns; for 3.7 rows and 2 columns the count is 3
  // x 2 = 6, while -1 rows gives -1.
  if (p == nullptr || !blk_trunc_i32(p[0], &rows) || !blk_trunc_i32(p[1], &cols) || rows < 0 || cols < 0) {
    return -1;
  }
  // The product is formed in 64 bits, so 65536 x 65536 = 2^32 is caught and turned into -1 instead
  // of wrapping.
  const int64_t n = static_cast<int64_t>(rows) * cols;
  return n <= INT32_MAX ? static_cast<int32_T>(n) : -1;
}

void blk_declare_input(SimStruct* S, int_T p, int32_T width)
{
  S->inputPorts[p].width = width;
  S->inputPorts[p].directFeedThrough = 1;
}

void blk_declare_output(SimStruct* S, int_T p, int32_T width)
{
  S->outputPorts[p].width = width;
}

void blk_inherited_sample_time(SimStruct* S, real_T offset)
{
  S->sampleTimes[0] = -1.0;
  S->offsetTimes[0] = offset;
}

void blk_runtime_fault(SimStruct* S, const char* module, int_T code, const char* text)
{
  // Reposting is held back only while the stored code is unchanged; a different code, or any code
  // after blk_runtime_ok has reset the state to 0, is posted again.
  if (S->sizes.blkState[0] == code) {
    return;  // already reported; the block stays refused quietly
  }
  S->sizes.blkState[0] = code;
  msg_info_printf(0, 0, "%s (%d): %s\n", module, code, text);
}

void blk_runtime_ok(SimStruct* S)
{
  S->sizes.blkState[0] = 0;
}
