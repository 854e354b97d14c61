// The host tool's decoders read memory that the real board code filled in
// this process (board memory is mapped at the board's addresses here as in
// the host tool).
#include <gtest/gtest.h>

#include <string>

#include "rt/kv3720_cfg.h"
#include "rt/kv3720_stdsvc.h"
#include "rt/kvelog.h"
#include "rt/kvmem.h"
#include "rt/kvmsg.h"
#include "rt/kvvcm.h"
#include "rt/tests/kit/runtime_kit.h"
#include "tools/hostctl/decode/hc_elog.h"
#include "tools/hostctl/decode/hc_heap.h"
#include "tools/hostctl/decode/hc_messages.h"
#include "tools/hostctl/decode/hc_registry.h"

namespace {

// Each test starts with the runtime up, the ring in cyclic mode (1) and the ring reset, so the
// message count starts from zero.
class HostDecode : public ::testing::Test {
protected:
    void SetUp() override
    {
        brdkit_runtime_up();
        msg_mode_set(1);
        msg_reset();
    }
};

// Finds a ring slot by sequence in the board's own descriptor, for tampering with it. Returns null
// when that sequence was never posted or has been overwritten.
msg_entry* entry_with(uint32_t seq)
{
    for (msg_entry& e : msg_descriptor->entries)
        if (e.sequence == seq)
            return &e;
    return nullptr;
}

// ---- messages --------------------------------------------------------------

TEST_F(HostDecode, MessagesAfterWrapAroundComeInSequenceOrder)
{
    // 150 info messages plus the error below make 151 posts into 64 slots. Cyclic mode keeps
    // 88..151. Each info message uses submodule 7 and a number equal to its sequence.
    for (int i = 1; i <= 150; ++i)
        msg_info_printf(7, i, "m%d", i);
    msg_error_set(1, 502, "last");
    hc_message_ring r;
    ASSERT_EQ(hc_messages_read(&r), HC_OK) << r.error;
    EXPECT_EQ(r.count, 151u);
    EXPECT_EQ(r.mode, 1u);
    ASSERT_EQ(r.messages.size(), 64u);
    for (size_t i = 0; i < 63; ++i) {
        const hc_message& m = r.messages[i];
        uint32_t n = 88 + static_cast<uint32_t>(i);    // 151 - 64 + 1 = 88
        EXPECT_EQ(m.sequence, n);
        EXPECT_EQ(m.cls, MSG_INFO);
        EXPECT_EQ(m.submodule, 7);
        EXPECT_EQ(m.number, n);
        EXPECT_EQ(m.text, "m" + std::to_string(n));
    }
    const hc_message& e = r.messages.back();
    EXPECT_EQ(e.sequence, 151u);
    EXPECT_EQ(e.type, 0x13200187u);
    EXPECT_EQ(e.cls, MSG_ERROR);
    EXPECT_EQ(e.preset, 2);
    EXPECT_EQ(e.submodule, 1);
    EXPECT_EQ(e.number, 502u);
    EXPECT_EQ(e.text, "last");
    // With last at 0 every stored message is new, and the 151 - 64 = 87 messages overwritten
    // before this read count as lost.
    uint32_t last = 0, lost = 0;
    EXPECT_EQ(hc_messages_after(r, &last, &lost).size(), 64u);
    EXPECT_EQ(lost, 87u);
    EXPECT_EQ(last, 151u);
    // Following: only what came since.
    msg_warning_set(2, 3, "new");
    ASSERT_EQ(hc_messages_read(&r), HC_OK);
    auto fresh = hc_messages_after(r, &last, &lost);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].text, "new");
    EXPECT_EQ(fresh[0].cls, MSG_WARNING);
    EXPECT_EQ(lost, 0u);
}

TEST_F(HostDecode, LongTextsAreCutAsStored)
{
    // 401 characters do not fit the stored text. The ring holds 399 of them and a closing '~', 400
    // characters in all. The empty text that follows reads back as "".
    std::string t401(401, 'x');
    msg_info_set(0, 0, t401.c_str());
    msg_info_set(0, 0, "");
    hc_message_ring r;
    ASSERT_EQ(hc_messages_read(&r), HC_OK);
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_EQ(r.messages[0].text, std::string(399, 'x') + "~");
    EXPECT_EQ(r.messages[1].text, "");
}

TEST_F(HostDecode, EntryBeingWrittenIsHeldBackUntilComplete)
{
    for (int i = 1; i <= 5; ++i)
        msg_info_printf(0, i, "m%d", i);
    uint32_t last = 0, lost = 0;
    hc_message_ring r;
    ASSERT_EQ(hc_messages_read(&r), HC_OK);
    hc_messages_after(r, &last, &lost);
    ASSERT_EQ(last, 5u);
    msg_info_set(0, 6, "six");
    msg_info_set(0, 7, "seven");
    // Entry 6 caught mid-post: the sequence word is new, the closing one old.
    msg_entry* six = entry_with(6);
    ASSERT_NE(six, nullptr);
    // A closing word that differs from the sequence word marks the slot as still being written.
    // Nothing after it is handed out, so 7 is held back too and last stays 5. Writing 6 back
    // completes it.
    six->closing_sequence = 0xFFFFFFFFu;
    ASSERT_EQ(hc_messages_read(&r), HC_OK);
    EXPECT_EQ(r.incomplete, 1u);
    EXPECT_EQ(r.first_pending, 6u);
    EXPECT_TRUE(hc_messages_after(r, &last, &lost).empty());   // 7 waits behind 6
    EXPECT_EQ(last, 5u);
    six->closing_sequence = 6;
    ASSERT_EQ(hc_messages_read(&r), HC_OK);
    auto fresh = hc_messages_after(r, &last, &lost);
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0].text, "six");
    EXPECT_EQ(fresh[1].text, "seven");
}

TEST_F(HostDecode, ResetAndBlockingModeAsTheHostSeesThem)
{
    for (int i = 1; i <= 10; ++i)
        msg_info_printf(0, i, "old%d", i);
    uint32_t last = 0, lost = 0;
    hc_message_ring r;
    ASSERT_EQ(hc_messages_read(&r), HC_OK);
    hc_messages_after(r, &last, &lost);
    // After the reset the count restarts. new1..new3 reuse the slots of old1..old3, and the slots
    // of old4..old10 keep sequences above the count, which gives 7 stale. last (10) is above the
    // new count (3), so following starts over from 0 and returns all three.
    msg_reset();
    for (int i = 1; i <= 3; ++i)
        msg_info_printf(0, i, "new%d", i);
    ASSERT_EQ(hc_messages_read(&r), HC_OK);
    ASSERT_EQ(r.messages.size(), 3u);     // the older entries 4..10 are left-overs
    EXPECT_EQ(r.stale, 7u);
    auto fresh = hc_messages_after(r, &last, &lost);
    ASSERT_EQ(fresh.size(), 3u);
    EXPECT_EQ(fresh[0].text, "new1");
    // Blocking: 70 posted, the first 64 stored.
    msg_reset();
    msg_mode_set(0);
    for (int i = 1; i <= 70; ++i)
        msg_info_printf(0, i, "b%d", i);
    ASSERT_EQ(hc_messages_read(&r), HC_OK);
    EXPECT_EQ(r.count, 70u);
    EXPECT_EQ(r.mode, 0u);
    ASSERT_EQ(r.messages.size(), 64u);
    EXPECT_EQ(r.messages.front().text, "b1");
    EXPECT_EQ(r.messages.back().text, "b64");
    // Back to cyclic mode, as the fixture sets it.
    msg_mode_set(1);
}

TEST_F(HostDecode, DamagedMessageBufferIsRefused)
{
    // Each case writes a bad msg_offs and expects its code with no messages decoded. Restoring the
    // saved offset must make the ring readable again.
    kv3720_cfg_section_t* c = kv3720_cfg();
    uint32_t saved = c->msg_offs;
    hc_message_ring r;
    struct Case { const char* what; uint32_t offs; int want; } cases[] = {
        {"not published", 0, HC_NOT_SET_UP},
        {"into the device windows", static_cast<uint32_t>(BRD_FPGA_BASE - BRD_CFG_SECTION_ADDR), HC_BAD_LINK},
        {"unaligned", saved + 2, HC_BAD_LINK},
        {"runs past global memory", 0xFFF0u, HC_BAD_LINK},
        {"onto the section (no ring header there)", 0x100u, HC_BAD_LAYOUT},
    };
    for (const Case& k : cases) {
        c->msg_offs = k.offs;
        EXPECT_EQ(hc_messages_read(&r), k.want) << k.what;
        EXPECT_TRUE(r.messages.empty()) << k.what;
    }
    c->msg_offs = saved;
    EXPECT_EQ(hc_messages_read(&r), HC_OK);
}

// ---- registry --------------------------------------------------------------

TEST_F(HostDecode, RegistryTreeWithFirmwareAndLibraryRecords)
{
    // Builds Child A (version 1.3 beta 2 patch 4) under the library record 4359, and Grandchild
    // (2.0.1) under Child A. The tree should then place them at depths 1 and 2 below a top-level
    // record.
    vcm_module_entry* lib = vcm_module_find(4359, nullptr);
    ASSERT_NE(lib, nullptr);
    vcm_module_entry* a = vcm_module_register(7201, lib, "Child A", 1, 3, 0, VCM_BETA, 2, 4, 0, 0);
    vcm_module_entry* b = vcm_module_register(7202, a, "Grandchild", 2, 0, 1, VCM_RELEASE, 0, 0, 0, 0);
    ASSERT_TRUE(a && b);
    hc_registry reg;
    ASSERT_EQ(hc_registry_read(&reg), HC_OK) << reg.error;
    // Every published record is reached both by the chain and by the tree, and record 1001 heads
    // the chain and supplies the counter.
    EXPECT_EQ(reg.chain.size(), kv3720_cfg()->vcm_num_modules);
    EXPECT_EQ(reg.tree.size(), reg.chain.size());
    EXPECT_TRUE(reg.has_counter);
    EXPECT_EQ(reg.chain.front().e.id, 1001u);
    auto depth_of = [&](uint32_t id) {
        const hc_record* r = hc_registry_find(reg, id);
        return r ? r->depth : -1;
    };
    EXPECT_EQ(depth_of(3720), 0);
    EXPECT_EQ(depth_of(4097), 1);
    EXPECT_EQ(depth_of(4359), 0);
    EXPECT_EQ(depth_of(4369), 1);
    EXPECT_EQ(depth_of(7201), 1);
    EXPECT_EQ(depth_of(7202), 2);
    // Depth first: the grandchild right behind its parent.
    for (size_t i = 0; i + 1 < reg.tree.size(); ++i)
        if (reg.chain[reg.tree[i]].e.id == 7201) {
            EXPECT_EQ(reg.chain[reg.tree[i + 1]].e.id, 7202u);
        }
    const hc_record* fw = hc_registry_find(reg, 3720);
    EXPECT_EQ(fw->name, "KV3720 Processor Board");
    EXPECT_EQ(hc_version_text(fw->e), "3.3.12");
    EXPECT_EQ(hc_version_text(hc_registry_find(reg, 7201)->e), "1.3b2p4");
    EXPECT_EQ(hc_version_text(hc_registry_find(reg, 4359)->e), "2.7");
    const hc_record* m = hc_registry_find(reg, 4369);
    EXPECT_EQ(m->name, "Message Module");
    // The message module's block is the ring buffer itself. Asking for one byte more gives 0, so
    // the recorded size is exactly sizeof(msg_buffer).
    EXPECT_EQ(hc_record_block(*m, sizeof(msg_buffer)), brd_addr(msg_descriptor));
    EXPECT_EQ(hc_record_block(*m, sizeof(msg_buffer) + 1), 0u);
}

TEST_F(HostDecode, RegistryDamagedLinksAnswerWithAnErrorNotAHang)
{
    vcm_module_entry* lib = vcm_module_find(4359, nullptr);
    // Two sibling records under the library record, whose links the cases below damage.
    vcm_module_entry* a = vcm_module_register(7301, lib, "a", 1, 0, 0, VCM_RELEASE, 0, 0, 0, 0);
    vcm_module_entry* b = vcm_module_register(7302, lib, "b", 1, 0, 0, VCM_RELEASE, 0, 0, 0, 0);
    ASSERT_TRUE(a && b);
    kv3720_cfg_section_t* c = kv3720_cfg();
    uint32_t count = c->vcm_num_modules;
    // Each case names the word to damage, the value to write and the record count to publish. The
    // loop restores both after each case, so the cases do not add up.
    struct Case { const char* what; volatile uint32_t* word; uint32_t value; uint32_t count; };
    const Case cases[] = {
        {"chain loop", &b->next_in_chain, vcm_offset_of(a), count},
        {"chain loop, count unbounded", &b->next_in_chain, vcm_offset_of(a), 0xFFFFFFFFu},
        {"chain leaves global memory", &b->next_in_chain, 0x10000000u, count},
        {"chain link unaligned", &b->next_in_chain, vcm_offset_of(a) + 1, count},
        {"chain into the device windows", &b->next_in_chain,
         static_cast<uint32_t>(BRD_FPGA_BASE - BRD_CFG_SECTION_ADDR), count},
        {"first entry outside", &c->vcm_first_entry, 0x20000000u, count},
        {"sibling loop", &b->next_sibling, vcm_offset_of(a), count},
        {"child is its own ancestor", &b->first_child, vcm_offset_of(lib), count},
        {"child link outside the chain", &b->first_child, vcm_offset_of(b) + 8, count},
    };
    for (const Case& k : cases) {
        uint32_t saved = *k.word;
        *k.word = k.value;
        c->vcm_num_modules = k.count;
        hc_registry reg;
        EXPECT_EQ(hc_registry_read(&reg), HC_BAD_LINK) << k.what;
        EXPECT_FALSE(reg.error.empty()) << k.what;
        *k.word = saved;
        c->vcm_num_modules = count;
    }
    // A count lowered by the host cuts the walk short: an error, not a
    // silent half registry.
    c->vcm_num_modules = 3;
    hc_registry reg;
    EXPECT_EQ(hc_registry_read(&reg), HC_BAD_LINK);
    c->vcm_num_modules = count;
    uint32_t valid = c->vcm_valid_word;
    c->vcm_valid_word = 0;
    EXPECT_EQ(hc_registry_read(&reg), HC_NOT_SET_UP);
    c->vcm_valid_word = valid;
    ASSERT_EQ(hc_registry_read(&reg), HC_OK) << reg.error;
    // A block outside global memory is flagged, not followed.
    uint32_t mo = a->memory_offset;
    // The record still reads fine and only its block is marked unusable. hc_record_block refuses
    // it even for 4 bytes.
    a->memory_offset = 0x10000000u;
    a->memory_size = 16;
    ASSERT_EQ(hc_registry_read(&reg), HC_OK);
    EXPECT_FALSE(hc_registry_find(reg, 7301)->block_ok);
    EXPECT_EQ(hc_record_block(*hc_registry_find(reg, 7301), 4), 0u);
    a->memory_offset = mo;
}

// ---- heap statistics -------------------------------------------------------

void run_background(void*)
{
    // Passed to hc_heap_query as the callback it runs while waiting. It stands in for the board's
    // background pass answering the request; the context pointer is unused.
    brdlib_background_hook_process();
}

TEST_F(HostDecode, HeapHandshakeAnsweredByTheBackgroundHook)
{
    // A 200000-byte allocation makes in_use at least that large. Once answered, the handshake word
    // of record 4403 is back to HEAPINFO_IDLE.
    void* p = brdlib_malloc(200000);
    ASSERT_NE(p, nullptr);
    hc_heap_answer ans;
    ASSERT_EQ(hc_heap_query(&ans, 10, run_background, nullptr), HC_OK) << ans.error;
    EXPECT_TRUE(ans.fresh);
    bgheap_stats s = bgheap_stats_get();
    EXPECT_EQ(ans.info.in_use, s.in_use);
    EXPECT_GE(ans.info.in_use, 200000u);
    EXPECT_EQ(ans.info.start, BG_HEAP_START);
    EXPECT_EQ(ans.info.end, BG_HEAP_END);
    EXPECT_EQ(ans.info.brk, BG_HEAP);
    EXPECT_EQ(vcm_module_find(4403, nullptr)->module_word, HEAPINFO_IDLE);
    uint32_t before = ans.info.in_use;
    brdlib_free(p);
    ASSERT_EQ(hc_heap_query(&ans, 10, run_background, nullptr), HC_OK);
    EXPECT_LT(ans.info.in_use, before);
}

TEST_F(HostDecode, HeapHandshakeWithoutAnAnswerTimesOut)
{
    vcm_module_entry* e = vcm_module_find(4403, nullptr);
    hc_heap_answer ans;
    // With no callback nothing answers, so the query times out and leaves HEAPINFO_REQUEST for the
    // board to take later.
    EXPECT_EQ(hc_heap_query(&ans, 5, nullptr, nullptr), HC_TIMEOUT);
    EXPECT_FALSE(ans.fresh);
    EXPECT_EQ(e->module_word, HEAPINFO_REQUEST);   // the request stays for the board
    // A second host finds the request pending and does not write over it.
    EXPECT_EQ(hc_heap_query(&ans, 5, nullptr, nullptr), HC_TIMEOUT);
    // One background pass answers the pending request and returns the word to idle, and a query
    // with the callback then succeeds.
    brdlib_background_hook_process();
    EXPECT_EQ(e->module_word, HEAPINFO_IDLE);
    EXPECT_EQ(hc_heap_query(&ans, 5, run_background, nullptr), HC_OK);
    // A record without its block is reported, not read.
    uint32_t mo = e->memory_offset;
    // A record offset of 0 means no attached block, which the query reports as HC_NO_RECORD.
    e->memory_offset = 0;
    EXPECT_EQ(hc_heap_query(&ans, 5, run_background, nullptr), HC_NO_RECORD);
    e->memory_offset = mo;
}

// ---- event log -------------------------------------------------------------

void run_elog_service(void*)
{
    elog_service();
}

TEST_F(HostDecode, EventLogRecordsWithNamesAndTheSwapProtocol)
{
    hc_elog log;
    // Before elog_init there is no event log record for the host to find.
    EXPECT_EQ(hc_elog_read(&log), HC_NO_RECORD);
    ASSERT_EQ(elog_init(), 0);
    ASSERT_EQ(elog_define_display("VUZ"), 0);
    // Displays are numbered in the order they are defined, 0 then 1, and event labels are later
    // shown with these names.
    ASSERT_EQ(elog_define_display("Task 3"), 1);
    ASSERT_EQ(elog_describe_event(ELOG_INT_ENTRY, 0, 1, 0, 11, "IS"), 0);
    ASSERT_EQ(elog_describe_event(ELOG_TASK_START, 1, 1, 0, 3, "TS"), 0);
    ASSERT_EQ(elog_describe_event(ELOG_TASK_START, 0, 1, 0, 9, "TX"), 0);
    elog_service();                          // first pass copies the empty buffer
    ASSERT_EQ(hc_elog_read(&log), HC_OK) << log.error;
    EXPECT_EQ(log.events.size(), 0u);
    EXPECT_EQ(log.empty, ELOG_RECORDS);
    ASSERT_EQ(log.displays.size(), 2u);
    EXPECT_EQ(log.displays[1], "Task 3");
    EXPECT_TRUE(log.has_time);
    // The host asks for interrupts and tasks.
    std::string err;
    // The host's category request only takes effect in the board's next service pass.
    ASSERT_EQ(hc_elog_category_request(0x900, &err), HC_OK);
    elog_service();
    EXPECT_EQ(elog_current_category, 0x900u);
    // 131 events go into a buffer that holds ELOG_RECORDS. The oldest three are overwritten, so
    // the first one kept carries value 3, and the counts that follow run without a gap.
    for (uint32_t i = 0; i < 130; ++i)
        elog_event_write(ELOG_INT_ENTRY, i, 11);
    elog_event_write(ELOG_TASK_START, 0, 3);
    elog_service();
    ASSERT_EQ(hc_elog_read(&log), HC_OK);
    EXPECT_EQ(log.buffer_index, 0u);
    ASSERT_EQ(log.events.size(), ELOG_RECORDS);      // wrapped: the oldest three are gone
    for (size_t i = 0; i + 1 < log.events.size(); ++i)
        EXPECT_EQ(log.events[i + 1].r.count, log.events[i].r.count + 1);
    EXPECT_EQ(log.events.front().r.value, 3u);
    EXPECT_EQ(log.events.front().label, "IS");
    EXPECT_EQ(log.events.front().display, "VUZ");
    EXPECT_LE(log.events.front().seconds, log.events.back().seconds);
    const hc_elog_event& last = log.events.back();
    EXPECT_EQ(last.r.code, ELOG_TASK_START);
    EXPECT_EQ(last.label, "TS");                     // by event number and object id
    EXPECT_EQ(last.display, "Task 3");
    // A record caught mid-copy is left out.
    auto* host0 = brd_ptr<elog_record>(elog_info_struct_ptr->host_buf[0]);
    // Flipping one bit of the closing count makes slot 5 look caught mid-copy. The read leaves it
    // out and counts it as incomplete.
    host0[5].closing_count ^= 1;
    ASSERT_EQ(hc_elog_read(&log), HC_OK);
    EXPECT_EQ(log.incomplete, 1u);
    EXPECT_EQ(log.events.size(), ELOG_RECORDS - 1);
    // Swap: the board takes the request in its next pass.
    uint32_t done = 9;
    // A zero wait with no callback times out and leaves the swap request pending. The next service
    // pass takes it, and the second swap waits through one more pass.
    ASSERT_EQ(hc_elog_swap(&done, 0, nullptr, nullptr, &err), HC_TIMEOUT);
    elog_service();
    ASSERT_EQ(hc_elog_swap(&done, 5, run_elog_service, nullptr, &err), HC_OK) << err;
    EXPECT_EQ(done, 1u);                             // two swaps: back to buffer 0 being filled
    EXPECT_EQ(elog_info_struct_ptr->filling_index, 0u);
    ASSERT_EQ(hc_elog_read(&log, 1), HC_OK);
    EXPECT_EQ(log.buffer_index, 1u);
    // Damaged table address.
    uint32_t t = elog_info_struct_ptr->display_table;
    // A display table address outside global memory, or an event count too large to fit, is
    // refused with HC_BAD_LINK. Each is restored right after its check.
    elog_info_struct_ptr->display_table = 0x10000000u;
    EXPECT_EQ(hc_elog_read(&log), HC_BAD_LINK);
    elog_info_struct_ptr->display_table = t;
    uint32_t n = elog_info_struct_ptr->events;
    elog_info_struct_ptr->events = 0x7FFFFFFFu;
    EXPECT_EQ(hc_elog_read(&log), HC_BAD_LINK);
    elog_info_struct_ptr->events = n;
    // Clears the category so that later tests start with no events selected.
    elog_category_write(0);
}

} // namespace
