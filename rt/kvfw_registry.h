// The firmware's part of the module registry: before the application
// starts, the board's firmware sets up the registry and registers its own
// records. The launcher (and the test kit) run this from a scenario.
#pragma once

#include <cstdint>

struct kvfw_version {
    uint8_t major, minor, sub, kind;
};

struct kvfw_registry_scenario {
    uint32_t area_start;          // global memory the firmware's records live in
    uint32_t area_size;
    kvfw_version board_fw;        // record 3720, the processor board's firmware
    kvfw_version boot_fw;         // record 4160
    kvfw_version fpga;            // record 4161
    kvfw_version link_fw;         // record 1024
    int32_t slot_list[16][2];     // memory block of record 4097 (the LNK slot list)
};

// Default: firmware 3.3.12, boot firmware 2.3.0, FPGA 2.6.1, empty slots;
// records in the 32 KB behind the exception dump area.
extern const kvfw_registry_scenario kvfw_registry_default;

// bg. Sets up the registry and registers the firmware's records. 0 ok, 1 when
// the firmware area is too small or outside global memory.
int kvfw_registry_setup(const kvfw_registry_scenario* s);
