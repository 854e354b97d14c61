// Maneuver scheduler block: drives a test maneuver. Holds up to six
// maneuvers (segment matrix plus sampled signal tables), loads the selected
// one a portion per step, asks the road for its start position, steps
// through the segments and gives the driver model its demands.
//
// Registration: obx_env_maneuverscheduler(S) fills mdlInitializeSizes,
// mdlInitializeSampleTimes, mdlInitializeConditions, mdlStart (empty),
// mdlOutputs and mdlTerminate and returns S. Background (model initialise);
// no lock.
//
// Ports and parameters (16 parameters; 10 inputs of widths 1, 5, 25, 5, 8, 8,
// 7, 6, 1, 1; 9 outputs of widths 4, 6, 8, 8, 7, 30, 8, 149, 89) follow the
// block library's conventions of blocks/simstruc.h. Output 6 gives segment
// index, segment distance, segment time, distance since segment 2, state,
// event code, highest error code of the step and 3.0.
//
// Configuration faults set the model's error text; run-time reports go to
// submodule 0, number 0 of the message ring with their code. When its data
// buffers cannot be allocated the block ends the application (status 1).
#pragma once

#include "blocks/simstruc.h"

// Background. Fills the method slots; returns S.
SimStruct* obx_env_maneuverscheduler(SimStruct* S);
