// Parameter data provider block: hands a road data vector to the road block
// by board address, either one of six vectors built into the model's
// parameters or a buffer the host fills through board memory.
//
// Inputs: 0 hold (buffer commands served only while it is 0), 1 selection
// (1 to 6 a parameter, -1 the buffer, other values parameter 0's data),
// 2 buffer command (1.0 allocate, 2.0 filled) and size in bytes.
// Outputs: 0 road data handle (valid flag, data address, word 2 not
// written, word 3 the number of 64-bit elements at that address), 1 buffer state (0 idle, 1 waiting to be filled, 2 allocation
// refused or failed) and the buffer's address while the state is 1,
// 2 twenty reals not written.
// Work: IWork 0 buffer state, 1 valid flag, 2 buffer filled, 3 fallback
// valid flag, 4 provider mode (2); PWork 0 the data address last handed
// out, PWork 1 the buffer.
#include <cstring>

#include "blocks/obx_blocks.h"
#include "rt/kvmem.h"

namespace {

enum { IW_STATE = 0, IW_VALID = 1, IW_FILLED = 2, IW_FALLBACK = 3, IW_MODE = 4, IW_COUNT = 5 };
enum { PW_DATA = 0, PW_BUFFER = 1, PW_COUNT = 2 };
enum { STATE_IDLE = 0, STATE_WAITING = 1, STATE_FAILED = 2 };
// Bytes in front of a buffer (its size; keeps the data 8-byte aligned).
constexpr size_t kBufferPrefix = 8;

const char kErrMatrix[] = "obx_env_parameter_data_provide: S-function parameter must not be a matrix ! ";
const char kErrIWorkInit[] = "obx_env_parameter_data_provide: IWork initialization did not work correctly";
const char kErrPWorkInit[] = "obx_env_parameter_data_provide: PWork initialization did not work correctly";
const char kErrIWorkSize[] =
    "obx_env_parameter_data_provide: Inconsistent size of IWork vector.  Please check if your mex file is up to "
    "date.";
const char kErrPWorkSize[] =
    "obx_env_parameter_data_provide: Inconsistent size of PWork vector.  Please check if your mex file is up to "
    "date.";

void mdlInitializeSizes(SimStruct* S)
{
  S->sizes.numSFcnParams = 6;
  if (S->numParamsGiven != S->sizes.numSFcnParams) {
    return;
  }
  for (int_T p = 0; p < 6; ++p) {
    if (blk_param_rows(S, p) > 1 && blk_param_cols(S, p) > 1) {
      blk_set_error(S, kErrMatrix);
    }
  }
  S->sizes.numInputPorts = 3;
  blk_declare_input(S, 0, 1);
  blk_declare_input(S, 1, 1);
  blk_declare_input(S, 2, 2);
  S->sizes.numRWork = 0;
  S->sizes.numPWork = PW_COUNT;
  S->sizes.numIWork = IW_COUNT;
  S->sizes.numOutputPorts = 3;
  blk_declare_output(S, 0, 4);
  S->outputPorts[0].dataType = SS_UINT32;
  blk_declare_output(S, 1, 2);
  S->outputPorts[1].dataType = SS_UINT32;
  blk_declare_output(S, 2, 20);
  S->outputPorts[2].dataType = SS_DOUBLE;
  S->sizes.flags = 32;
  S->sizes.numSampleTimes = 1;
}

void mdlInitializeSampleTimes(SimStruct* S)
{
  blk_inherited_sample_time(S, 0.0);
}

bool work_ok(const SimStruct* S)
{
  return S->iwork != nullptr && S->pwork != nullptr && S->sizes.numIWork == IW_COUNT &&
         S->sizes.numPWork == PW_COUNT;
}

void mdlInitializeConditions(SimStruct* S)
{
  if (S->iwork == nullptr) {
    blk_set_error(S, kErrIWorkInit);
    return;
  }
  if (S->pwork == nullptr) {
    blk_set_error(S, kErrPWorkInit);
    return;
  }
  if (S->sizes.numIWork > IW_MODE) {  // never beyond a shorter vector
    S->iwork[IW_MODE] = 2;
  }
  if (S->sizes.numIWork != IW_COUNT) {
    blk_set_error(S, kErrIWorkSize);
    return;
  }
  if (S->sizes.numPWork != PW_COUNT) {
    blk_set_error(S, kErrPWorkSize);
    return;
  }
  S->iwork[IW_STATE] = STATE_IDLE;
  S->iwork[IW_VALID] = 0;
  S->iwork[IW_FILLED] = 0;
  S->pwork[PW_BUFFER] = 0;
  S->pwork[PW_DATA] = brd_addr(blk_param_data(S, 0));
  S->iwork[IW_FALLBACK] = 1;
}

// Frees the buffer; the address handed out last no longer names it.
void release_buffer(SimStruct* S)
{
  const board_addr_t buffer = S->pwork[PW_BUFFER];
  if (buffer == 0) {
    return;
  }
  if (S->pwork[PW_DATA] == buffer) {
    S->pwork[PW_DATA] = 0;
  }
  S->pwork[PW_BUFFER] = 0;
  brdlib_free(brd_ptr<unsigned char>(buffer) - kBufferPrefix);
}

// Size in bytes of the buffer at its handed-out address.
uint32_T buffer_bytes(board_addr_t buffer)
{
  uint32_T bytes = 0;
  std::memcpy(&bytes, brd_ptr<unsigned char>(buffer) - kBufferPrefix, sizeof(bytes));
  return bytes;
}

// Number of 64-bit elements at a handed-out data address: the element count
// of the parameter whose data it is, or the buffer's bytes / 8. The road
// block reads nothing at or beyond it.
uint32_T element_count(const SimStruct* S, board_addr_t data)
{
  if (data == 0) {
    return 0;
  }
  if (data == S->pwork[PW_BUFFER]) {
    return buffer_bytes(data) / 8U;
  }
  for (int_T p = 0; p < 6; ++p) {
    if (brd_addr(blk_param_data(S, p)) == data) {
      const int32_T n = blk_param_count(S, p);
      return n > 0 ? static_cast<uint32_T>(n) : 0U;
    }
  }
  return 0;
}

void allocate_buffer(SimStruct* S, real_T sizeIn)
{
  S->iwork[IW_FILLED] = 0;
  S->iwork[IW_FALLBACK] = 0;
  release_buffer(S);
  int32_T size = 0;
  if (!blk_trunc_i32(sizeIn, &size) || size < static_cast<int32_T>(OBX_PDP_BUFFER_MIN_BYTES) ||
      static_cast<uint32_T>(size) > OBX_PDP_BUFFER_MAX_BYTES) {
    S->iwork[IW_STATE] = STATE_FAILED;
    return;
  }
  // The buffer's size sits in front of it, where the host does not write:
  // the handle's length word is taken from it.
  unsigned char* block = static_cast<unsigned char*>(brdlib_malloc(static_cast<size_t>(size) + kBufferPrefix));
  if (block == nullptr) {
    S->iwork[IW_STATE] = STATE_FAILED;
    return;
  }
  const uint32_T bytes = static_cast<uint32_T>(size);
  std::memcpy(block, &bytes, sizeof(bytes));
  std::memset(block + kBufferPrefix, 0, static_cast<size_t>(size));
  S->pwork[PW_BUFFER] = brd_addr(block + kBufferPrefix);
  S->iwork[IW_STATE] = STATE_WAITING;
}

void mdlOutputs(SimStruct* S, int_T tid)
{
  (void)tid;
  if (!work_ok(S)) {
    return;  // initial conditions refused the work vectors
  }
  const real_T hold = *blk_in_real(S, 0)[0];
  int32_T selection = 1;
  if (!blk_trunc_i32(*blk_in_real(S, 1)[0], &selection) || (selection != -1 && (selection < 1 || selection > 6))) {
    selection = 1;
  }
  const real4_t* const* cmd = blk_in_real(S, 2);

  if (hold > -1.0 && hold < 1.0) {  // converted toward zero it is 0
    const real_T command = *cmd[0];
    if (command == 1.0 && S->iwork[IW_STATE] == STATE_IDLE) {
      allocate_buffer(S, *cmd[1]);
    } else if (command == 2.0 && S->iwork[IW_STATE] == STATE_WAITING) {
      S->iwork[IW_STATE] = STATE_IDLE;
      S->iwork[IW_FILLED] = 1;
    }
  }

  if (selection == -1) {
    if (S->iwork[IW_FILLED] == 1 && S->pwork[PW_BUFFER] != 0) {
      S->pwork[PW_DATA] = S->pwork[PW_BUFFER];
      S->iwork[IW_VALID] = 1;
    } else {
      S->iwork[IW_VALID] = S->iwork[IW_FALLBACK];
    }
  } else {
    const real4_t* data = blk_param_data(S, selection - 1);
    S->pwork[PW_DATA] = brd_addr(data);
    S->iwork[IW_VALID] = data != nullptr ? 1 : 0;
  }

  uint32_T* handle = blk_out_u32(S, 0);
  handle[0] = static_cast<uint32_T>(S->iwork[IW_VALID]);
  handle[1] = S->pwork[PW_DATA];
  handle[3] = element_count(S, S->pwork[PW_DATA]);
  uint32_T* state = blk_out_u32(S, 1);
  state[0] = static_cast<uint32_T>(S->iwork[IW_STATE]);
  state[1] = S->iwork[IW_STATE] == STATE_WAITING ? S->pwork[PW_BUFFER] : 0;
}

void mdlTerminate(SimStruct* S)
{
  if (S->pwork == nullptr || S->sizes.numPWork != PW_COUNT) {
    return;
  }
  release_buffer(S);
}

}  // namespace

SimStruct* obx_env_parameter_data_provide(SimStruct* S)
{
  S->methods.mdlInitializeSizes = mdlInitializeSizes;
  S->methods.mdlInitializeSampleTimes = mdlInitializeSampleTimes;
  S->methods.mdlInitializeConditions = mdlInitializeConditions;
  S->methods.mdlOutputs = mdlOutputs;
  S->methods.mdlTerminate = mdlTerminate;
  return S;
}
