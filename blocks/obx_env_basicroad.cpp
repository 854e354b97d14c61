// Basic road block: expresses points in the frame of a reference point and
// a heading, and passes three road values on to every point.
//
// Inputs: 0 reference point (x0, y0), 1 heading (cos psi, sin psi), 2 n
// points as interleaved pairs (n = width / 2, rounded down), 3 three road
// values. Outputs: 0 lateral and 1 longitudinal coordinate of each point,
// 2 the road values repeated per point.
#include "blocks/obx_blocks.h"

namespace {

void mdlInitializeSizes(SimStruct* S)
{
  S->sizes.numSFcnParams = 0;
  if (S->numParamsGiven != S->sizes.numSFcnParams) {
    return;
  }
  S->sizes.numInputPorts = 4;
  blk_declare_input(S, 0, 2);
  blk_declare_input(S, 1, 2);
  blk_declare_input(S, 2, SS_DYNAMIC_WIDTH);
  blk_declare_input(S, 3, 3);
  S->sizes.numRWork = 0;
  S->sizes.numIWork = 0;
  S->sizes.numPWork = 0;
  S->sizes.numOutputPorts = 3;
  for (int_T p = 0; p < 3; ++p) {
    blk_declare_output(S, p, SS_DYNAMIC_WIDTH);
  }
  S->sizes.flags = 0x4020;
  S->sizes.numSampleTimes = 1;
}

void mdlInitializeSampleTimes(SimStruct* S)
{
  blk_inherited_sample_time(S, 0.0);
}

void mdlOutputs(SimStruct* S, int_T tid)
{
  (void)tid;
  const real4_t* const* ref = blk_in_real(S, 0);
  const real4_t* const* head = blk_in_real(S, 1);
  const real4_t* const* pts = blk_in_real(S, 2);
  const real4_t* const* road = blk_in_real(S, 3);
  const real_T x0 = *ref[0];
  const real_T y0 = *ref[1];
  const real_T c = *head[0];
  const real_T s = *head[1];

  int32_T n = blk_in_width(S, 2) / 2;
  n = blk_out_width(S, 0) < n ? blk_out_width(S, 0) : n;
  n = blk_out_width(S, 1) < n ? blk_out_width(S, 1) : n;
  n = blk_out_width(S, 2) / 3 < n ? blk_out_width(S, 2) / 3 : n;
  real4_t* lat = blk_out_real(S, 0);
  real4_t* lon = blk_out_real(S, 1);
  real4_t* vals = blk_out_real(S, 2);
  for (int32_T i = 0; i < n; ++i) {
    const real_T dx = *pts[2 * i] - x0;
    const real_T dy = *pts[2 * i + 1] - y0;
    lat[i] = c * dy - s * dx;
    lon[i] = c * dx + s * dy;
    vals[3 * i] = *road[0];
    vals[3 * i + 1] = *road[1];
    vals[3 * i + 2] = *road[2];
  }
}

void mdlTerminate(SimStruct* S)
{
  (void)S;
}

}  // namespace

SimStruct* obx_env_basicroad(SimStruct* S)
{
  S->methods.mdlInitializeSizes = mdlInitializeSizes;
  S->methods.mdlInitializeSampleTimes = mdlInitializeSampleTimes;
  S->methods.mdlOutputs = mdlOutputs;
  S->methods.mdlTerminate = mdlTerminate;
  return S;
}
