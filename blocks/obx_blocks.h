// Registration functions of the block library. Each fills the method slots
// its block offers, touches no other field of the record and returns the
// record it was given. Background context (model initialisation); no lock;
// cannot fail.
#pragma once

#include <cstdint>

#include "blocks/simstruc.h"

SimStruct* obx_1d_lookup(SimStruct* S);
SimStruct* obx_2d_lookup(SimStruct* S);
SimStruct* obx_shifttable_lookup(SimStruct* S);
SimStruct* obx_env_lateralcontrol1(SimStruct* S);
SimStruct* obx_env_parameter_data_provide(SimStruct* S);
SimStruct* obx_env_basicroad(SimStruct* S);
SimStruct* obx_prmr_plot_collector(SimStruct* S);
SimStruct* obx_env_road(SimStruct* S);

// Host buffer sizes the parameter data provider accepts: at least one road
// header (14 reals), at most 16 MB. Other sizes give buffer state 2.
constexpr uint32_t OBX_PDP_BUFFER_MIN_BYTES = 14 * 8;
constexpr uint32_t OBX_PDP_BUFFER_MAX_BYTES = 16U * 1024U * 1024U;

// Longest series (parameter 0) and most sub-steps per preview interval the
// lateral driver controller computes in one output step; beyond them it
// holds its outputs and posts a report.
constexpr int32_t OBX_LAT_MAX_SERIES_TERMS = 1000;
constexpr int32_t OBX_LAT_MAX_SUBSTEPS = 1000;
