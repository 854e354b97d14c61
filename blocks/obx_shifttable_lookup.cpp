// Gear-shift table look-up block: interpolates a shift map over a
// continuous input and the gear, reports the highest gear of the map and,
// with its third port, picks a gear from a third input.
//
// Parameters: 0 row breakpoints (nx), 1 gear breakpoints (ng), 2 table T
// (nx rows, ng columns, column-major), 3 mode (2.0 limits both fractions
// to [-1, 1]), 4 third-port flag (1.0 adds input 2 and output 2).
// Work: PWork 0 = a buffer of ng reals (board heap) from mdlStart to
// mdlTerminate.

#include "blocks/obx_blocks.h"
#include "blocks/obx_lookup_search.h"
#include "rt/kvmem.h"

namespace {

const char kModule[] = "obx_shifttable_lookup";
constexpr int_T kFaultShape = 1;

bool third_port(const SimStruct* S)
{
  return S->sizes.numInputPorts == 3 && S->sizes.numOutputPorts == 3;
}

void mdlInitializeSizes(SimStruct* S)
{
  S->sizes.numSFcnParams = 5;  // the given count is not compared
  S->sizes.numContStates = 0;
  S->sizes.numDiscStates = 0;
  const real4_t* flag = blk_param_count(S, 4) >= 1 ? blk_param_data(S, 4) : nullptr;
  const int_T ports = flag != nullptr && flag[0] == 1.0 ? 3 : 2;
  S->sizes.numInputPorts = ports;
  S->sizes.numOutputPorts = ports;
  for (int_T p = 0; p < ports; ++p) {
    blk_declare_input(S, p, SS_DYNAMIC_WIDTH);
    blk_declare_output(S, p, SS_DYNAMIC_WIDTH);
  }
  S->sizes.numSampleTimes = 1;
  S->sizes.numIWork = 0;
  S->sizes.numRWork = 0;
  S->sizes.numPWork = 1;
  S->sizes.numModes = 0;
  S->sizes.numNonsampledZCs = 0;
  S->sizes.flags = 2;
  for (int_T p = 0; p < 4; ++p) {
    S->sizes.blkBound[p] = blk_param_count(S, p);
  }
}

void mdlInitializeSampleTimes(SimStruct* S)
{
  blk_inherited_sample_time(S, 0.0);
}

// The buffer holds as many reals as the gear breakpoints had at set-up;
// the output step never uses more.
void mdlStart(SimStruct* S)
{
  if (S->pwork == nullptr || S->sizes.numPWork < 1) {
    return;
  }
  const int32_T ng = S->sizes.blkBound[1];
  S->pwork[0] = ng > 0 ? brd_addr(brdlib_calloc(static_cast<size_t>(ng), sizeof(real_T))) : 0;
}

inline real_T limit_pm1(real_T f)
{
  return f < -1.0 ? -1.0 : f > 1.0 ? 1.0 : f;
}

void mdlOutputs(SimStruct* S, int_T tid)
{
  (void)tid;
  const int32_T nx = blk_param_count(S, 0);
  const int32_T ng = blk_param_count(S, 1);
  const int32_T* bound = S->sizes.blkBound;
  if (nx < 2 || ng < 2 || nx > bound[0] || ng > bound[1] ||
      static_cast<int64_t>(nx) * ng > bound[2] || bound[3] < 1) {
    blk_runtime_fault(S, kModule, kFaultShape, "parameter dimensions outside the set-up shape, outputs held");
    return;
  }
  blk_runtime_ok(S);

  const real4_t* x = blk_param_data(S, 0);
  const real4_t* G = blk_param_data(S, 1);
  const real4_t* T = blk_param_data(S, 2);
  const bool limit = blk_param_data(S, 3)[0] == 2.0;
  const uint32_T unx = static_cast<uint32_T>(nx);
  const uint32_T ung = static_cast<uint32_T>(ng);
  const bool third = third_port(S);
  real4_t* buffer = third && S->pwork != nullptr ? brd_ptr<real4_t>(S->pwork[0]) : nullptr;

  const int_T ports = third ? 3 : 2;
  int32_T width = blk_in_width(S, 0);
  for (int_T p = 0; p < ports; ++p) {
    width = blk_in_width(S, p) < width ? blk_in_width(S, p) : width;
    width = blk_out_width(S, p) < width ? blk_out_width(S, p) : width;
  }
  const real4_t* const* u = blk_in_real(S, 0);
  const real4_t* const* g = blk_in_real(S, 1);
  real4_t* value = blk_out_real(S, 0);
  real4_t* topGear = blk_out_real(S, 1);

  for (int32_T i = 0; i < width; ++i) {
    const real_T ui = *u[i];
    const real_T gi = *g[i];
    const uint32_T ix = GetLookUpIndex_BinarySearch(x, unx, ui);
    const uint32_T ig = GetLookUpIndex_BinarySearch(G, ung, gi);
    const real_T wx = x[ix + 1] - x[ix];
    real_T fx = wx != 0.0 ? (ui - x[ix]) / wx : ui - x[ix];
    const real_T wg = G[ig + 1] - G[ig];
    real_T fg = wg != 0.0 ? (gi - G[ig]) * (1.0 / wg) : gi - G[ig];
    if (limit) {
      fx = limit_pm1(fx);
      fg = limit_pm1(fg);
    }
    const real_T t00 = T[ix + unx * ig];
    const real_T t10 = T[ix + 1 + unx * ig];
    const real_T t01 = T[ix + unx * (ig + 1)];
    const real_T t11 = T[ix + 1 + unx * (ig + 1)];
    const real_T a = t00 + fx * (t10 - t00);
    const real_T b = t01 + fx * (t11 - t01);
    value[i] = a + fg * (b - a);

    // Highest gear: the last gear before the breakpoints go on in steps
    // below 1 (padding), or the count when every step is at least 1.
    real_T top = static_cast<real_T>(ng);
    for (uint32_T k = 1; k < ung; ++k) {
      if (G[k] - G[k - 1] < 1.0) {
        top = G[k - 1];
        break;
      }
    }
    topGear[i] = top;

    if (buffer != nullptr) {
      for (uint32_T k = 0; k < ung; ++k) {
        buffer[k] = T[unx * k];
      }
      const uint32_T k = GetLookUpIndex_BinarySearch(buffer, ung, *blk_in_real(S, 2)[i]);
      blk_out_real(S, 2)[i] = G[k] < top ? G[k] : top;
    }
  }
}

void mdlTerminate(SimStruct* S)
{
  if (S->pwork == nullptr || S->sizes.numPWork < 1) {
    return;
  }
  brdlib_free(brd_ptr<void>(S->pwork[0]));
  S->pwork[0] = 0;
}

}  // namespace

SimStruct* obx_shifttable_lookup(SimStruct* S)
{
  S->methods.mdlInitializeSizes = mdlInitializeSizes;
  S->methods.mdlInitializeSampleTimes = mdlInitializeSampleTimes;
  S->methods.mdlStart = mdlStart;
  S->methods.mdlOutputs = mdlOutputs;
  S->methods.mdlTerminate = mdlTerminate;
  return S;
}
