// The firmware emulator: what the board's firmware and loader write into
// the configuration section before the application starts.
#pragma once
#include "platform/board_scenario.h"

// Fills the firmware fields of the configuration section from the
// scenario (board memory must be mapped) and makes the scenario active.
// cpu_clock_khz 0 takes the rate of the active time source. Background.
void fw_fill_cfg_section(const brd_scenario* s);
