// Standard services of the board library: background hooks, the
// rate-limited background services, the compiler records and the
// application identifier. Everything here runs in the background loop or at
// start-up; no lock is taken.
#pragma once

#include <cstdint>

#include "rt/kvts.h"

typedef void (*brdlib_bg_fcn)(void);

struct brdlib_bg_fcn_table_t {
    brdlib_bg_fcn* fcn;    // on the board heap
    uint32_t count;
};
extern brdlib_bg_fcn_table_t brdlib_bg_fcn_table;

// Last-call cycle counts of the rate-limited services; the loop counter.
extern uint64_t LastKvDaqCall, last_kvlw_scan_call, last_temp_info_call, last_bg_loop_increment;
extern int32_t background_loop_count;
extern ts_timestamp NullTime;

// Limits of the rate-limited services in seconds.
constexpr double KVSTD_DAQ_PERIOD = 0.1, KVSTD_LW_SCAN_PERIOD = 0.05, KVSTD_TEMP_PERIOD = 0.5,
                 KVSTD_LOOP_COUNTER_PERIOD = 0.05;

// The services of other subsystems called by the rate-limited services
// (background data acquisition, link scan); none until those subsystems
// install them.
typedef void (*kvstd_daq_service_fn)(int, int, int, ts_timestamp);
typedef void (*kvstd_lw_scan_fn)(void);
extern kvstd_daq_service_fn kvstd_daq_service;
extern kvstd_lw_scan_fn kvstd_lw_background_scan;

// Compiler record (64 bytes of a compiler module record's block).
struct brdlib_compiler_record {
    char text[32];
    char stamp[32];
};
static_assert(sizeof(brdlib_compiler_record) == 64);

// Application identifier, fixed when the application is built.
extern uint32_t brdlib_appl_uuid_1, brdlib_appl_uuid_2, brdlib_appl_uuid_3, brdlib_appl_uuid_4;

// bg. Registers record 4385 "Standard API".
void kvstd_vcm_register();
// bg. Appends a hook; 0 ok, 1 when the array cannot grow.
int brdlib_background_hook(brdlib_bg_fcn fn);
// bg. Runs the hooks, last registered first.
void brdlib_background_hook_process();
// bg. Once per background pass.
void brdlib_rate_limited_background_services();
// any. Parses "major.minor.sub" into three bytes (0 for texts of 32+ chars).
void brdlib_split_version(const char* text, uint8_t* major, uint8_t* minor, uint8_t* sub);
// bg. Records 8448 "Compiler" and 8449 "Library Compiler".
void brdlib_lib_compiler_vcm_entry();
// bg. Record 8450 "Application Compiler" with the caller's record.
void brdlib_appl_compiler_vcm_entry(brdlib_compiler_record* record, uint8_t major, uint8_t minor, uint8_t sub);
// bg. Publishes the identifier in the section and posts it.
void brdlib_copy_uuid_to_config_section();
