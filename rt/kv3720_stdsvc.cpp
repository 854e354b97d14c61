// Standard services of the board library.
#include "rt/kv3720_stdsvc.h"

#include <atomic>
#include <cstring>

#include "platform/board.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_info.h"
#include "rt/kvmem.h"
#include "rt/kvmsg.h"
#include "rt/kvvcm.h"

// Starts empty; brdlib_background_hook grows the array one entry at a time.
brdlib_bg_fcn_table_t brdlib_bg_fcn_table = {nullptr, 0};
uint64_t LastKvDaqCall = 0, last_kvlw_scan_call = 0, last_temp_info_call = 0, last_bg_loop_increment = 0;
// The counter is published before it is incremented, so the section shows the number of earlier
// increments (0 on the first pass).
int32_t background_loop_count = 0;
ts_timestamp NullTime = {0, 0};
// Until installed, the rate-limited services skip the call but still record the time of the pass.
kvstd_daq_service_fn kvstd_daq_service = nullptr;
kvstd_lw_scan_fn kvstd_lw_background_scan = nullptr;

// Identifier of this application build.
uint32_t brdlib_appl_uuid_1 = 0x6B563732, brdlib_appl_uuid_2 = 0x30A15E11, brdlib_appl_uuid_3 = 0x4C0D9E27,
         brdlib_appl_uuid_4 = 0x00003720;

namespace {
constexpr const char* LIB_BUILD_DATE = "Jul 24 2012";
constexpr const char* LIB_BUILD_TIME = "14:56:29";

// True only for a registered record whose status is 1.
bool ready(uint32_t id)
{
    vcm_module_entry* e = vcm_module_find(id, nullptr);
    return e && vcm_module_status_get(e) == 1;
}

// Copies the record into a config heap block and attaches it; if allocation fails, the record
// stays without a block.
void attach_record(vcm_module_entry* e, const brdlib_compiler_record* rec)
{
    void* block = vcm_cfg_malloc(sizeof *rec);
    if (block) {
        kv_memcpyx(block, rec, sizeof *rec);
        vcm_memory_ptr_set(e, block, sizeof *rec);
    }
}

// Skips leading spaces and reads decimal digits up to the first non-digit; no digits gives 0. The
// caller truncates to 8 bits, so "300" becomes 44.
unsigned read_number(const char* p)
{
    while (*p == ' ')
        ++p;
    unsigned v = 0;
    while (*p >= '0' && *p <= '9')
        v = v * 10 + static_cast<unsigned>(*p++ - '0');
    return v;
}
} // namespace

// Parent is record 4359, the board library record registered at pre-main start-up.
void kvstd_vcm_register()
{
    if (ready(4385))
        return;
    vcm_module_entry* e = vcm_module_register(4385, vcm_module_find(4359, nullptr), "Standard API", 1, 13, 0,
                                              VCM_RELEASE, 0, 0, 0, 0);
    vcm_module_status_set(e, 1);
}

// On a failed reallocation, the old array and the count stay as they were. Null entries are
// accepted and skipped when the hooks run.
int brdlib_background_hook(brdlib_bg_fcn fn)
{
    auto* grown = static_cast<brdlib_bg_fcn*>(
        brdlib_realloc(brdlib_bg_fcn_table.fcn, (brdlib_bg_fcn_table.count + 1) * sizeof(brdlib_bg_fcn)));
    if (!grown)
        return 1;
    grown[brdlib_bg_fcn_table.count] = fn;
    brdlib_bg_fcn_table.fcn = grown;
    ++brdlib_bg_fcn_table.count;
    return 0;
}

void brdlib_background_hook_process()
{
    brdlib_bg_fcn* f = brdlib_bg_fcn_table.fcn;
    if (!f)
        return;
    // Runs the hooks in reverse order of registration.
    for (uint32_t i = brdlib_bg_fcn_table.count; i-- > 0;)
        if (f[i])
            f[i]();
}

void brdlib_rate_limited_background_services()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    uint64_t now = plat_tsc_fenced();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    double prd = kvts_cpu_period();
    // The first pass performs every service, also when the cycle counter
    // itself is still near 0 (a virtual clock starts there).
    static bool first_pass = true;
    bool first = first_pass;
    first_pass = false;
    // Elapsed seconds are the cycle difference times the CPU period. At a 1 ns period, 200,000,000
    // cycles give 0.2 s, which makes the 0.1 s acquisition service due.
    auto due = [&](uint64_t last, double limit) {
        return first || static_cast<double>(now - last) * prd > limit;
    };
    if (due(LastKvDaqCall, KVSTD_DAQ_PERIOD)) {
        if (kvstd_daq_service)
            kvstd_daq_service(0, 0, 0, NullTime);
        LastKvDaqCall = now;
    }
    if (due(last_kvlw_scan_call, KVSTD_LW_SCAN_PERIOD)) {
        if (kvstd_lw_background_scan)
            kvstd_lw_background_scan();
        last_kvlw_scan_call = now;
    }
    if (due(last_temp_info_call, KVSTD_TEMP_PERIOD)) {
        kv3720_info_cpu_temperature_get();
        last_temp_info_call = now;
    }
    if (due(last_bg_loop_increment, KVSTD_LOOP_COUNTER_PERIOD)) {
        kv3720_cfg()->background_loop_counter = static_cast<uint32_t>(background_loop_count);
        ++background_loop_count;
        last_bg_loop_increment = now;
    }
}

void brdlib_split_version(const char* text, uint8_t* major, uint8_t* minor, uint8_t* sub)
{
    *major = *minor = *sub = 0;
    // Texts of 32 or more characters, and null, leave all three parts at 0. "2.7" gives 2, 7, 0.
    if (!text || strnlen(text, 32) >= 32)
        return;
    *major = static_cast<uint8_t>(read_number(text));
    const char* d1 = std::strchr(text, '.');
    if (!d1)
        return;
    *minor = static_cast<uint8_t>(read_number(d1 + 1));
    const char* d2 = std::strchr(d1 + 1, '.');
    if (d2)
        *sub = static_cast<uint8_t>(read_number(d2 + 1));
}

void brdlib_lib_compiler_vcm_entry()
{
    // The record is built on every call, even when both records already exist. Record 8448 is the
    // parent of both compiler records.
    brdlib_compiler_record rec{};
    brd_snprintf(rec.text, sizeof rec.text, "GCC Vs %d.%d.%d", 3, 3, 1);
    brd_snprintf(rec.stamp, sizeof rec.stamp, "%s %s", LIB_BUILD_DATE, LIB_BUILD_TIME);
    if (!ready(8448)) {
        vcm_module_entry* c = vcm_module_register(8448, nullptr, "Compiler", 1, 0, 0, VCM_RELEASE, 0, 0, 0, 2);
        vcm_module_status_set(c, 1);
    }
    if (ready(8449))
        return;
    vcm_module_entry* e = vcm_module_register(8449, vcm_module_find(8448, nullptr), "Library Compiler", 3, 3, 1,
                                              VCM_NONE, 0, 0, 0, 0);
    if (e)
        attach_record(e, &rec);
    vcm_module_status_set(e, 1);
}

void brdlib_appl_compiler_vcm_entry(brdlib_compiler_record* record, uint8_t major, uint8_t minor, uint8_t sub)
{
    // Terminates the caller's own strings in place before the record is copied.
    record->text[31] = 0;
    record->stamp[31] = 0;
    if (ready(8450))
        return;
    vcm_module_entry* e = vcm_module_register(8450, vcm_module_find(8448, nullptr), "Application Compiler", major,
                                              minor, sub, VCM_NONE, 0, 0, 0, 0);
    if (e)
        attach_record(e, record);
    vcm_module_status_set(e, 1);
}

void brdlib_copy_uuid_to_config_section()
{
    kv3720_cfg_section_t* c = kv3720_cfg();
    c->appl_guid[0] = brdlib_appl_uuid_1;
    c->appl_guid[1] = brdlib_appl_uuid_2;
    c->appl_guid[2] = brdlib_appl_uuid_3;
    c->appl_guid[3] = brdlib_appl_uuid_4;
    char text[49];
    // Printed as 8-4-4-4-12 hex digits: word 1, then the two halves of word 2, the high half of
    // word 3, and finally the low half of word 3 followed by word 4.
    brd_snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%04X%08X", brdlib_appl_uuid_1, brdlib_appl_uuid_2 >> 16,
                 brdlib_appl_uuid_2 & 0xFFFF, brdlib_appl_uuid_3 >> 16, brdlib_appl_uuid_3 & 0xFFFF,
                 brdlib_appl_uuid_4);
    msg_printf(MSG_LOG, 0, 5, 0, "Application UUID: %s", text);
}
