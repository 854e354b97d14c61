// 1-D look-up block with a slope output smoothed between segment midpoints.
//
// Parameters: 0 breakpoints (n), 1 values, 2 mode (2 limits the fraction to
// [0, 1] for the value output; any other value extrapolates).
// Input 0: u (any width). Output 0: value, output 1: slope, per element.
#include "blocks/obx_blocks.h"
#include "blocks/obx_lookup_search.h"

namespace {

const char kModule[] = "obx_1d_lookup";
constexpr int_T kFaultShape = 1;

void mdlInitializeSizes(SimStruct* S)
{
  S->sizes.numSFcnParams = 3;  // the given count is not compared
  S->sizes.numContStates = 0;
  S->sizes.numDiscStates = 0;
  S->sizes.numInputPorts = 1;
  blk_declare_input(S, 0, SS_DYNAMIC_WIDTH);
  S->sizes.numOutputPorts = 2;
  blk_declare_output(S, 0, SS_DYNAMIC_WIDTH);
  blk_declare_output(S, 1, SS_DYNAMIC_WIDTH);
  S->sizes.numSampleTimes = 1;
  S->sizes.numIWork = 0;
  S->sizes.numRWork = 0;
  S->sizes.numPWork = 0;
  S->sizes.numModes = 0;
  S->sizes.numNonsampledZCs = 0;
  S->sizes.flags = 2;
  // Set-up bounds: what the parameter vectors hold now is all the block
  // will ever read of them.
  S->sizes.blkBound[0] = blk_param_count(S, 0);
  S->sizes.blkBound[1] = blk_param_count(S, 1);
  S->sizes.blkBound[2] = blk_param_count(S, 2);
}

void mdlInitializeSampleTimes(SimStruct* S)
{
  blk_inherited_sample_time(S, 0.0);
}

// Slope of segment k: reciprocal of the width times the rise.
inline real_T segment_slope(const real4_t* x, const real4_t* y, uint32_T k)
{
  return 1.0 / (x[k + 1] - x[k]) * (y[k + 1] - y[k]);
}

void mdlOutputs(SimStruct* S, int_T tid)
{
  (void)tid;
  const int32_T n = blk_param_count(S, 0);
  const int32_T* bound = S->sizes.blkBound;
  if (n < 2 || n > bound[0] || n > bound[1] || bound[2] < 1) {
    blk_runtime_fault(S, kModule, kFaultShape, "parameter dimensions outside the set-up shape, outputs held");
    return;
  }
  blk_runtime_ok(S);

  const real4_t* x = blk_param_data(S, 0);
  const real4_t* y = blk_param_data(S, 1);
  int32_T mode = 0;
  (void)blk_trunc_i32(blk_param_data(S, 2)[0], &mode);
  const uint32_T un = static_cast<uint32_T>(n);

  int32_T width = blk_in_width(S, 0);
  width = blk_out_width(S, 0) < width ? blk_out_width(S, 0) : width;
  width = blk_out_width(S, 1) < width ? blk_out_width(S, 1) : width;
  const real4_t* const* u = blk_in_real(S, 0);
  real4_t* value = blk_out_real(S, 0);
  real4_t* slope = blk_out_real(S, 1);

  for (int32_T i = 0; i < width; ++i) {
    const real_T ui = *u[i];
    const uint32_T k = GetLookUpIndex_BinarySearch(x, un, ui);
    const real_T x0 = x[k];
    const real_T x1 = x[k + 1];
    const real_T y0 = y[k];
    const real_T y1 = y[k + 1];
    const real_T s = segment_slope(x, y, k);
    real_T f = (ui - x0) / (x1 - x0);
    const real_T m = (x0 + x1) / 2.0;

    real_T sl = s;
    if (f > 0.5 && k + 2 < un) {
      const real_T sn = segment_slope(x, y, k + 1);
      const real_T mn = (x1 + x[k + 2]) / 2.0;
      sl = s + (ui - m) * (sn - s) / (mn - m);
    } else if (f < 0.5 && k != 0) {
      const real_T sp = segment_slope(x, y, k - 1);
      const real_T mp = (x[k - 1] + x0) / 2.0;
      sl = s + (ui - m) * (sp - s) / (mp - m);
    }
    if (mode == 2) {  // the slope keeps the unlimited fraction
      f = f < 0.0 ? 0.0 : f > 1.0 ? 1.0 : f;
    }
    value[i] = y0 + f * (y1 - y0);
    slope[i] = sl;
  }
}

void mdlTerminate(SimStruct* S)
{
  (void)S;
}

}  // namespace

SimStruct* obx_1d_lookup(SimStruct* S)
{
  S->methods.mdlInitializeSizes = mdlInitializeSizes;
  S->methods.mdlInitializeSampleTimes = mdlInitializeSampleTimes;
  S->methods.mdlOutputs = mdlOutputs;
  S->methods.mdlTerminate = mdlTerminate;
  return S;
}
