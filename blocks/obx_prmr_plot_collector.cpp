// Plot collector block: a sink whose input lists the signals the host's
// plotting reads through the model's variable description. On the board it
// only declares its input; its run-time methods do nothing.
//
// Parameters: 0 input width (data element 0, converted toward zero);
// 1 and 2 are not read.
#include "blocks/obx_blocks.h"

namespace {

void mdlInitializeSizes(SimStruct* S)
{
  S->sizes.numSFcnParams = 3;
  S->sizes.numContStates = 0;
  S->sizes.numDiscStates = 0;
  if (S->numParamsGiven != S->sizes.numSFcnParams) {
    return;
  }
  int32_T width = 0;
  if (blk_param_count(S, 0) >= 1 && !(blk_trunc_i32(blk_param_data(S, 0)[0], &width) && width >= 0)) {
    width = 0;
  }
  S->sizes.numInputPorts = 1;
  blk_declare_input(S, 0, width);
  S->sizes.flags = 16;
  S->sizes.numPWork = 5;
  S->sizes.numOutputPorts = 0;
  S->sizes.numSampleTimes = 1;
  S->sizes.numRWork = 0;
  S->sizes.numIWork = 0;
  S->sizes.numModes = 0;
}

void mdlInitializeSampleTimes(SimStruct* S)
{
  blk_inherited_sample_time(S, 1.0);
}

void mdlEmpty(SimStruct* S)
{
  (void)S;
}

void mdlOutputs(SimStruct* S, int_T tid)
{
  (void)S;
  (void)tid;
}

}  // namespace

SimStruct* obx_prmr_plot_collector(SimStruct* S)
{
  S->methods.mdlInitializeSizes = mdlInitializeSizes;
  S->methods.mdlInitializeSampleTimes = mdlInitializeSampleTimes;
  S->methods.mdlStart = mdlEmpty;
  S->methods.mdlOutputs = mdlOutputs;
  S->methods.mdlTerminate = mdlEmpty;
  return S;
}
