// Registry, event log, time stamps and the standard services.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rt/kv3720_cfg.h"
#include "rt/kv3720_info.h"
#include "rt/kv3720_stdsvc.h"
#include "rt/kvelog.h"
#include "rt/kvmsg.h"
#include "rt/kvts.h"
#include "rt/kvvcm.h"
#include "rt/tests/kit/runtime_kit.h"

namespace {

class Svc : public ::testing::Test {
protected:
    void SetUp() override { brdkit_runtime_up(); }
};

// ---- registry ------------------------------------------------------------

TEST_F(Svc, RegistryParentsDuplicatesAndNames)
{
    volatile kv3720_cfg_section_t* c = kv3720_cfg();
    EXPECT_EQ(c->vcm_valid_word, VCM_VALID_WORD);
    EXPECT_EQ(c->vcm_version_high, VCM_VERSION_HIGH);
    // Record 4359 serves as the parent for the modules registered here.
    vcm_module_entry* lib = vcm_module_find(4359, nullptr);
    ASSERT_NE(lib, nullptr);
    uint32_t n = c->vcm_num_modules;
    // A 40-character name is stored as 31 characters plus a terminator at index 31.
    vcm_module_entry* a = vcm_module_register(7001, lib, "0123456789012345678901234567890123456789", 1, 2, 0,
                                              VCM_RELEASE, 0, 0, 0, 0);
    // Registering the same id 7001 again is accepted, so the module count grows by two.
    vcm_module_entry* b = vcm_module_register(7001, lib, "second", 1, 3, 0, VCM_RELEASE, 0, 0, 0, 0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(c->vcm_num_modules, n + 2);
    EXPECT_EQ(std::string(a->name), "0123456789012345678901234567890");
    EXPECT_EQ(a->name[31], 0);
    // The second argument resumes the search after that entry: the calls yield a, then b, then
    // null.
    EXPECT_EQ(vcm_module_find(7001, nullptr), a);
    EXPECT_EQ(vcm_module_find(7001, a), b);
    EXPECT_EQ(vcm_module_find(7001, b), nullptr);
    // next_sibling is stored as an offset, and vcm_entry_at turns it into an entry pointer.
    EXPECT_EQ(vcm_entry_at(a->next_sibling), b);           // b is a's next sibling under lib
    EXPECT_EQ(vcm_chain_check(), VCM_OK);

    // With the same requested 1.3.0, a (registered as 1.2.0) gives 1 and b (1.3.0) gives 0;
    // changing the second argument to 7 gives 2, and a null record gives 0.
    EXPECT_EQ(vcm_version_compare(a, 1, 1, 3, 0, 15, 0, 0), 1u);
    EXPECT_EQ(vcm_version_compare(b, 1, 1, 3, 0, 15, 0, 0), 0u);
    EXPECT_EQ(vcm_version_compare(b, 7, 1, 3, 0, 15, 0, 0), 2u);
    EXPECT_EQ(vcm_version_compare(nullptr, 7, 1, 3, 0, 15, 0, 0), 0u);
    char buf[24];
    // Kind 15 prints no suffix, 11 prints 'b' with the kind number, and 10 prints 'a'; patch
    // follows 'p', and a zero sub is left out. The widest text has 23 characters, so it fits
    // buf[24] with its terminator.
    struct V { uint8_t ma, mi, sub, kind; uint16_t kn, patch; const char* text; } vs[] = {
        {2, 7, 0, 15, 0, 0, "2.7"}, {1, 5, 1, 15, 0, 0, "1.5.1"}, {1, 3, 0, 11, 2, 4, "1.3b2p4"},
        {255, 255, 255, 10, 65535, 65535, "255.255.255a65535p65535"},
    };
    for (const V& v : vs) {
        int len = vcm_version_print(buf, v.ma, v.mi, v.sub, v.kind, v.kn, v.patch);
        EXPECT_STREQ(buf, v.text);
        EXPECT_EQ(len, static_cast<int>(std::strlen(v.text)));
    }
    uint32_t block[2] = {0, 0};
    // Clears the record's memory before attaching an 8-byte block from the configuration heap.
    vcm_memory_ptr_set(a, nullptr, 0);
    void* mem = vcm_cfg_malloc(8);
    vcm_memory_ptr_set(a, mem, 8);
    const char src[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(vcm_memory_update(a, src, 6), 0);
    std::memcpy(block, mem, 8);
    EXPECT_EQ(block[0], 0x04030201u);
    EXPECT_EQ(block[1], 0u);
    // 12 bytes exceed the 8 registered for a, and a null record has no memory to update.
    EXPECT_EQ(vcm_memory_update(a, src, 12), VCM_TOO_LARGE);
    EXPECT_EQ(vcm_memory_update(nullptr, src, 4), VCM_NO_RECORD);
}

TEST_F(Svc, RegistryCorruptedLinksAnswerWithAnError)
{
    vcm_module_entry* lib = vcm_module_find(4359, nullptr);
    vcm_module_entry* a = vcm_module_register(7101, lib, "a", 1, 0, 0, VCM_RELEASE, 0, 0, 0, 0);
    vcm_module_entry* b = vcm_module_register(7102, lib, "b", 1, 0, 0, VCM_RELEASE, 0, 0, 0, 0);
    ASSERT_TRUE(a && b);
    // Saved so the correct link can be restored after each corrupted case.
    uint32_t saved = b->next_in_chain;
    uint32_t count = kv3720_cfg()->vcm_num_modules;
    struct Case { const char* what; uint32_t link; } cases[] = {
        {"cycle", vcm_offset_of(a)},
        {"outside global memory", 0x10000000u},
        {"unaligned", vcm_offset_of(a) + 1},
        {"into the device windows", static_cast<uint32_t>(BRD_FPGA_BASE - BRD_CFG_SECTION_ADDR)},
    };
    // Every corrupted link must make a search fail, the chain check report VCM_BAD_CHAIN, and
    // registration refuse without changing the count.
    for (const Case& c : cases) {
        b->next_in_chain = c.link;
        EXPECT_EQ(vcm_module_find(99999, nullptr), nullptr) << c.what;
        EXPECT_EQ(vcm_chain_check(), VCM_BAD_CHAIN) << c.what;
        EXPECT_EQ(vcm_module_register(7103, lib, "c", 1, 0, 0, VCM_RELEASE, 0, 0, 0, 0), nullptr) << c.what;
        EXPECT_EQ(kv3720_cfg()->vcm_num_modules, count) << c.what;
    }
    b->next_in_chain = saved;
    // A host-written count of 0xFFFFFFFF does not unbound the walk.
    kv3720_cfg()->vcm_num_modules = 0xFFFFFFFFu;
    b->next_in_chain = vcm_offset_of(a);
    EXPECT_EQ(vcm_module_find(99999, nullptr), nullptr);
    b->next_in_chain = saved;
    kv3720_cfg()->vcm_num_modules = count;
    // With the link and the count both restored, the chain checks clean again and registration
    // works.
    EXPECT_EQ(vcm_chain_check(), VCM_OK);
    EXPECT_NE(vcm_module_register(7103, lib, "c", 1, 0, 0, VCM_RELEASE, 0, 0, 0, 0), nullptr);
}

TEST_F(Svc, FirmwareRecordsAreThere)
{
    // Records the firmware must have registered by the end of runtime bring-up.
    for (uint32_t id : {1001u, 3720u, 4160u, 4161u, 1024u, 4096u, 4097u, 4359u, 4403u, 4369u, 4368u}) {
        vcm_module_entry* e = vcm_module_find(id, nullptr);
        EXPECT_NE(e, nullptr) << id;
    }
    auto* slots = static_cast<int32_t*>(vcm_memory_ptr_get(vcm_module_find(4097, nullptr)));
    ASSERT_NE(slots, nullptr);
    // The first 32-bit slot of record 4097's memory holds -1.
    EXPECT_EQ(slots[0], -1);
}

// ---- event log -----------------------------------------------------------

TEST_F(Svc, EventLogCategoriesWrapStopAndSwap)
{
    ASSERT_EQ(elog_init(), 0);
    // A second init reports 1 rather than 0, because the log is already set up.
    EXPECT_EQ(elog_init(), 1);
    volatile elog_info* in = elog_info_struct_ptr;
    // The host buffer is stored as a board address, and brd_ptr translates it.
    auto* host0 = brd_ptr<elog_record>(in->host_buf[0]);
    // The first pass copies the empty buffer although the category is 0.
    host0[0].count = 77;
    elog_service();
    EXPECT_EQ(host0[0].count, 0u);
    EXPECT_EQ(host0[0].ts_mat, 0xFFFFFFFFu);

    // Category 0x800 keeps the interrupt entry and exit writes but drops the task start, so three
    // writes leave the index at 2.
    elog_category_write(0x800);
    EXPECT_EQ(in->change_flags, 1u);
    elog_event_write(ELOG_INT_ENTRY, 0, 11);
    elog_event_write(ELOG_TASK_START, 0, 1);
    elog_event_write(ELOG_INT_EXIT, 0, 11);
    EXPECT_EQ(elog_buffer_index, 2u);
    EXPECT_EQ(elog_buffer_ptr[1].code, ELOG_INT_EXIT);
    EXPECT_EQ(elog_buffer_ptr[1].closing_count, 1u);

    // Adds 126 records to the 2 already there, filling all 128.
    for (int i = 2; i < 128; ++i)
        elog_event_write(ELOG_INT_ENTRY, i, 0);
    elog_event_write(ELOG_INT_ENTRY, 128, 0);         // 129th overwrites record 0
    EXPECT_EQ(elog_buffer_ptr[0].value, 128u);
    // Stop mode with the index forced to the full 128 drops any further write.
    elog_buffer_mode_set(1);
    elog_buffer_index = 128;
    elog_event_write(ELOG_INT_ENTRY, 999, 0);          // stop mode: dropped
    EXPECT_EQ(elog_buffer_index, 128u);

    // Host requests the task category.
    in->category = 0x100;
    in->change_flags = 2;
    elog_service();
    EXPECT_EQ(elog_current_category, 0x100u);
    EXPECT_EQ(in->change_flags, 0u);

    // Swap: the other pair is filled; the index is not reset, so stop mode stays stopped.
    elog_record* before = elog_buffer_ptr;
    in->swap_request = 1;
    elog_service();
    EXPECT_EQ(in->swap_request, 0u);
    EXPECT_EQ(in->filling_index, 1u);
    EXPECT_NE(elog_buffer_ptr, before);
    elog_event_write(ELOG_TASK_START, 5, 1);
    // The write after the swap was dropped, because the index is still 128 and stop mode is still
    // on.
    EXPECT_EQ(elog_buffer_ptr[0].count, 0u);            // nothing recorded
    // Returns to cyclic mode for the later tests.
    elog_buffer_mode_set(0);
}

TEST_F(Svc, EventLogTables)
{
    ASSERT_EQ(elog_init(), 0);
    volatile elog_info* in = elog_info_struct_ptr;
    // Each defined display gets the next index, 0, 1, 2, and names are cut to 31 characters.
    EXPECT_EQ(elog_define_display("VUZ"), 0);
    EXPECT_EQ(elog_define_display("0123456789012345678901234567890123456789"), 1);
    EXPECT_EQ(elog_define_display(" TPX sequences "), 2);
    auto* d = brd_ptr<elog_display_entry>(in->display_table);
    EXPECT_STREQ(d[0].name, "VUZ");
    EXPECT_EQ(std::string(d[1].name), "0123456789012345678901234567890");
    // Accepted descriptions keep only the low event bits (0x804 becomes 4, 0x40016 becomes 0x16),
    // labels are cut to three characters, and 0x100 is refused with 2 and is not stored.
    EXPECT_EQ(elog_describe_event(0x804, 0, 1, 0, 11, "ISX"), 0);
    EXPECT_EQ(elog_describe_event(0x40016, 2, 1, 0, 0, "SSSS"), 0);
    EXPECT_EQ(elog_describe_event(0x100, 5, 1, 0, 0, "TS"), 2);
    auto* ev = brd_ptr<elog_event_entry>(in->event_table);
    EXPECT_EQ(in->events, 2u);
    EXPECT_EQ(ev[0].event, 4u);
    EXPECT_EQ(ev[1].event, 0x16u);
    EXPECT_STREQ(ev[1].label, "SSS");
    // Index 3 is past the three displays defined, so the call returns 2; index 0 is renamed in
    // place.
    EXPECT_EQ(elog_set_display_label(3, "x"), 2);
    EXPECT_EQ(elog_set_display_label(0, "Kernel"), 0);
    EXPECT_STREQ(brd_ptr<elog_display_entry>(in->display_table)[0].name, "Kernel");
}

// ---- time stamps -----------------------------------------------------------

TEST_F(Svc, TimeStampsModeZero)
{
    ts_init(0, 0.0);
    ts_reset();
    // In mode 0, mat holds the high 32 bits of the CPU tick count and mit the low 32 bits: 2^32 +
    // 5 ticks read as (1, 5).
    plat_time_advance((1ull << 32) + 5);
    ts_timestamp s;
    ts_timestamp_read(&s);
    EXPECT_EQ(s.mat, 1u);
    EXPECT_EQ(s.mit, 5u);
    EXPECT_DOUBLE_EQ(ts_time_read(), static_cast<double>((1ull << 32) + 5) * kvts_cpu_period());

    ts_timestamp a{0, 0xFFFFFFFFu}, one{0, 1}, r;
    // 0xFFFFFFFF + 1 carries into mat, giving (1, 0).
    ts_timestamp_add(&a, &one, &r);
    EXPECT_EQ(r.mat, 1u);
    EXPECT_EQ(r.mit, 0u);

    ts_timestamp x{3, 100}, b{7, 9}, out;
    // The offset is x + (c - b), so equal b and c leave x unchanged.
    ts_timestamp_offset(&x, &b, &b, &out);
    EXPECT_EQ(out.mat, 3u);
    EXPECT_EQ(out.mit, 100u);
    ts_timestamp c{8, 4};                               // c - b = (0, 2^32 - 5) with a borrow
    ts_timestamp_offset(&x, &b, &c, &out);
    // (3, 100) + (0, 2^32 - 5) gives mit 2^32 + 95, which carries one into mat: (4, 95).
    EXPECT_EQ(out.mat, 4u);
    EXPECT_EQ(out.mit, 95u);
    EXPECT_DOUBLE_EQ(ts_timestamp_interval(&b, &c), ts_time_calculate(&c) - ts_time_calculate(&b));
    EXPECT_LT(ts_timestamp_interval(&c, &b), 0.0);

    // x against itself holds only for relations 1 to 3; b before c holds for relation 0, and c
    // after b holds for relation 4.
    for (int rel = 0; rel <= 7; ++rel)
        EXPECT_EQ(ts_timestamp_compare(&x, &x, rel), (rel >= 1 && rel <= 3) ? 1 : 0) << rel;
    EXPECT_EQ(ts_timestamp_compare(&b, &c, 0), 1);
    EXPECT_EQ(ts_timestamp_compare(&c, &b, 4), 1);

    // Two and a half mat periods give mat 2 and mit at half of 2^32.
    ts_timestamp_calculate(2.5 * kvts_mat_period, &out);
    EXPECT_EQ(out.mat, 2u);
    EXPECT_NEAR(out.mit, 0x80000000u, 1u);   // truncated: the period is not exact in binary

    ts_timestamp_read(&a);
    plat_time_advance_s(0.25);
    ts_timestamp_read(&b);
    EXPECT_NEAR(ts_timestamp_interval(&a, &b), 0.25, 1e-9);
    // The offset adds the 0.25 s between a and b to the 0.5 s, giving 0.75 s.
    ts_time_offset(0.5, &a, &b, &out);                  // 0.5 s + 0.25 s
    EXPECT_NEAR(ts_time_calculate(&out), 0.75, 1e-9);

    // Record 4368 carries the time parameters for the host; ts_sync writes the current mat count
    // into it.
    vcm_module_entry* e = vcm_module_find(4368, nullptr);
    auto* hp = static_cast<kvts_host_parameter*>(vcm_memory_ptr_get(e));
    ASSERT_NE(hp, nullptr);
    EXPECT_EQ(hp->mit_per_mat, 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(hp->mit_period, kvts_cpu_period());
    ts_sync();
    EXPECT_EQ(hp->mat_counter, 1u);
}

// ---- standard services -------------------------------------------------------

std::string order;
void hook_a() { order += "A"; }
void hook_b() { order += "B"; }

TEST_F(Svc, HooksRunLastRegisteredFirst)
{
    ASSERT_EQ(brdlib_background_hook(hook_a), 0);
    ASSERT_EQ(brdlib_background_hook(hook_b), 0);
    order.clear();
    // Hooks run newest first, so the two registrations above give "BA".
    brdlib_background_hook_process();
    EXPECT_EQ(order, "BA");
}

TEST(SplitVersion, Texts)
{
    // Spaces are skipped, trailing letters are ignored, and missing parts read 0; the two long
    // texts, 33 and 32 characters, give 0.0.0.
    struct Case { const char* text; uint8_t ma, mi, sub; } cases[] = {
        {"2.7.0", 2, 7, 0}, {"10.3", 10, 3, 0}, {"5", 5, 0, 0}, {" 4. 5.6x", 4, 5, 6},
        {"1234567890123456789012345678901.2", 0, 0, 0}, {"12345678901234567890123456789012", 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t a, b, s;
        brdlib_split_version(c.text, &a, &b, &s);
        EXPECT_EQ(a, c.ma) << c.text;
        EXPECT_EQ(b, c.mi) << c.text;
        EXPECT_EQ(s, c.sub) << c.text;
    }
}

int calls_daq = 0, calls_scan = 0;
void count_daq(int, int, int, ts_timestamp) { ++calls_daq; }
void count_scan() { ++calls_scan; }

TEST_F(Svc, RateLimitedServicesOnTheVirtualClock)
{
    // The service pointers are replaced with counters, so the calls can be counted without the
    // real services running.
    kvstd_daq_service = count_daq;
    kvstd_lw_background_scan = count_scan;
    // One background pass every 1 ms for 1 s of virtual time.
    for (int pass = 0; pass < 1000; ++pass) {
        brdlib_rate_limited_background_services();
        plat_time_advance_s(0.001);
    }
    // Over 1 s of 1 ms passes, the scan runs 20 times (once per 50 ms) and the acquisition service
    // 10 times (once per 100 ms).
    EXPECT_EQ(kv3720_cfg()->background_loop_counter, 19u);
    EXPECT_EQ(background_loop_count, 20);
    EXPECT_EQ(calls_daq, 10);
    EXPECT_EQ(calls_scan, 20);
    // Cleared so that later tests do not call the counters.
    kvstd_daq_service = nullptr;
    kvstd_lw_background_scan = nullptr;
}

TEST_F(Svc, VersionEntriesAndIdentifier)
{
    uint32_t n0 = kv3720_cfg()->vcm_num_modules;
    // These three calls register four records in all.
    brdlib_lib_compiler_vcm_entry();
    brdlib_compiler_record rec{};
    std::strcpy(rec.text, "GCC 3.3.1");
    std::strcpy(rec.stamp, "May  2 2013 10:35:48");
    brdlib_appl_compiler_vcm_entry(&rec, 3, 3, 1);
    kvstd_vcm_register();
    uint32_t n1 = kv3720_cfg()->vcm_num_modules;
    EXPECT_EQ(n1, n0 + 4);
    // Repeated calls find their records already present and register nothing new.
    brdlib_lib_compiler_vcm_entry();
    brdlib_appl_compiler_vcm_entry(&rec, 3, 3, 1);
    kvstd_vcm_register();
    EXPECT_EQ(kv3720_cfg()->vcm_num_modules, n1);     // nothing registered again
    auto* lib = static_cast<brdlib_compiler_record*>(vcm_memory_ptr_get(vcm_module_find(8449, nullptr)));
    ASSERT_NE(lib, nullptr);
    // The library's compiler record keeps its own text and stamp, unaffected by the application
    // record passed above.
    EXPECT_STREQ(lib->text, "GCC Vs 3.3.1");
    EXPECT_STREQ(lib->stamp, "Jul 24 2012 14:56:29");

    brdlib_copy_uuid_to_config_section();
    EXPECT_EQ(kv3720_cfg()->appl_guid[0], brdlib_appl_uuid_1);
    auto* ring = static_cast<const msg_buffer*>(vcm_address_of(kv3720_cfg()->msg_offs));
    const msg_entry* last = nullptr;
    // The newest message is the entry whose sequence equals the header count.
    for (const msg_entry& e : ring->entries)
        if (e.sequence == ring->header.count)
            last = &e;
    ASSERT_NE(last, nullptr);
    char expect[80];
    // The second and third UUID words are each split into 16-bit halves for the dashed form.
    brd_snprintf(expect, sizeof expect, "Application UUID: %08X-%04X-%04X-%04X-%04X%08X", brdlib_appl_uuid_1,
                 brdlib_appl_uuid_2 >> 16, brdlib_appl_uuid_2 & 0xFFFF, brdlib_appl_uuid_3 >> 16,
                 brdlib_appl_uuid_3 & 0xFFFF, brdlib_appl_uuid_4);
    EXPECT_STREQ(last->text, expect);
    EXPECT_EQ(last->type, msg_type_word(0, 0, 5));
}

// ---- temperature -----------------------------------------------------------

int adt_value = 0;
// The fake I2C bus answers only register 0x27 at the ADT7475 address and returns -1 for everything
// else.
int adt_model(uint8_t addr, uint8_t reg) { return addr == ADT7475_ADDR && reg == 0x27 ? adt_value : -1; }

TEST_F(Svc, Adt7475ConfirmsAndFlagsOverTemperatureOnce)
{
    kv3720_cfg()->board_version = 4;
    kv3720_cfg()->overtemp_level = 90;
    kv3720_cfg()->cpu_temp = 40;
    kv3720_i2c_model_set(adt_model);
    // A reading is confirmed only when the same value comes twice in a row: 54 followed by 55
    // keeps 40, and a second 55 is accepted.
    adt_value = 54; kv3720_info_cpu_temperature_get();
    adt_value = 55; EXPECT_EQ(kv3720_info_cpu_temperature_get(), 40);   // not yet confirmed
    EXPECT_EQ(kv3720_info_cpu_temperature_get(), 55);
    // Raw values of 0 and 200 count as invalid: the call returns 0, cpu_temp gets the invalid
    // marker, and no over-temperature flag is set.
    for (int raw : {0, 200}) {
        adt_value = raw;
        kv3720_info_cpu_temperature_get();
        EXPECT_EQ(kv3720_info_cpu_temperature_get(), 0);
        EXPECT_EQ(kv3720_cfg()->cpu_temp, KV3720_TEMP_INVALID);
        EXPECT_EQ(kv3720_cfg()->sc_overtemp_flag, 0u);
    }
    uint32_t count = static_cast<const msg_buffer*>(vcm_address_of(kv3720_cfg()->msg_offs))->header.count;
    // 91 exceeds the level of 90, and the flag is set once the value is confirmed; after the flag
    // is cleared, 95 sets it again, but only one message is posted for both.
    adt_value = 91; kv3720_info_cpu_temperature_get(); kv3720_info_cpu_temperature_get();
    EXPECT_EQ(kv3720_cfg()->sc_overtemp_flag, 1u);
    kv3720_cfg()->sc_overtemp_flag = 0;
    adt_value = 95; kv3720_info_cpu_temperature_get(); kv3720_info_cpu_temperature_get();
    EXPECT_EQ(kv3720_cfg()->sc_overtemp_flag, 1u);
    EXPECT_EQ(static_cast<const msg_buffer*>(vcm_address_of(kv3720_cfg()->msg_offs))->header.count, count + 1);
    // On core 2 the call returns 0 whatever the sensor reads.
    kv3720_core_id = 2;
    adt_value = 20;
    EXPECT_EQ(kv3720_info_cpu_temperature_get(), 0);
    kv3720_core_id = 0;
}

} // namespace
