// Message module: ring layout, type word, text cut, wrap, blocking mode,
// hooks, reset and the time-stamp prefix.
#include <gtest/gtest.h>

#include <string>

#include "rt/kv3720_cfg.h"
#include "rt/kvmsg.h"
#include "rt/kvexit_hook.h"
#include "rt/kvts.h"
#include "rt/kvvcm.h"
#include "rt/tests/kit/board_kit.h"
#include "rt/tests/kit/runtime_kit.h"

namespace {

// Locates the message ring through the offset that the configuration section stores, translated to
// an address by vcm_address_of.
const msg_buffer* ring()
{
    return static_cast<const msg_buffer*>(vcm_address_of(kv3720_cfg()->msg_offs));
}

// Entry that holds sequence number seq.
const msg_entry* entry_of(uint32_t seq)
{
    // An entry counts as written only when both sequence fields hold seq; the function returns
    // null if that sequence was never stored or has since been overwritten.
    for (const msg_entry& e : ring()->entries)
        if (e.sequence == seq && e.closing_sequence == seq)
            return &e;
    return nullptr;
}

class Msg : public ::testing::Test {
protected:
    // Brings up the runtime, so every Msg test starts with the message module initialised.
    void SetUp() override { brdkit_runtime_up(); }
};

TEST(MsgBeforeInit, GoesToKernelLogOnly)
{
    // Only memory is mapped here, so the module is not initialised: the error is not recorded, and
    // the printf result is the formatted length, 7 for "value 3".
    brdkit_map_memory();
    EXPECT_EQ(msg_initialized(), 0);
    EXPECT_EQ(msg_error_set(5, 15, " unable allocate heap memory "), 0);
    EXPECT_EQ(msg_info_printf(0, 0, "value %d", 3), 7);
    EXPECT_EQ(msg_last_error_number(), 0);
}

TEST_F(Msg, HeaderAndRegistryRecord)
{
    const msg_buffer* b = ring();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->header.mode, 1u);
    EXPECT_EQ(b->header.capacity, 64u);
    EXPECT_EQ(b->header.text_size, 404u);
    vcm_module_entry* e = vcm_module_find(4369, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "Message Module");
    EXPECT_EQ(e->memory_size, 26896u);
    EXPECT_EQ(vcm_memory_ptr_get(e), b);
    EXPECT_EQ(e->status, 1u);
    // Entry 63 is the last of the 64 and is never reached by the writes made so far.
    EXPECT_EQ(b->entries[63].sequence, 0xFFFFFFFFu);   // never written: all ones
}

TEST_F(Msg, TypeWordsAndLastError)
{
    uint32_t base = ring()->header.count;
    // The expected words carry the class in bits 24 to 27 and the submodule in bits 8 to 15; for
    // example, class 2 with submodule 23 (0x17) gives 0x12201787.
    struct Case { int cls; int preset; int sub; int number; uint32_t type; } cases[] = {
        {3, 0xFFFF, 1, 502, 0x13200187}, {0, 0, 5, 0, 0x10000587}, {1, 0xFFFF, 0, 0, 0x11000087},
        {2, 2, 23, 7, 0x12201787}, {3, 0, 5, 19, 0x13000587},
    };
    uint32_t seq = base;
    for (const Case& c : cases) {
        msg_set(c.cls, c.preset, c.sub, c.number, "x");
        const msg_entry* e = entry_of(++seq);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->type, c.type);
        EXPECT_EQ(e->number, static_cast<uint32_t>(c.number));
    }
    // The last case is class 3 with number 19 and submodule 5, and these become the last error.
    EXPECT_EQ(msg_last_error_number(), 19);
    EXPECT_EQ(msg_last_error_submodule(), 5);
    msg_error_clear();
    EXPECT_EQ(msg_last_error_number(), 0);
}

TEST_F(Msg, TextsAreCutAt400)
{
    uint32_t seq = ring()->header.count;
    std::string t400(400, 'a'), t401(401, 'b'), t2000(2000, 'c');
    msg_info_set(0, 0, t400.c_str());
    msg_info_set(0, 0, t401.c_str());
    msg_info_printf(0, 0, "%s", t2000.c_str());
    msg_info_set(0, 0, "");
    EXPECT_EQ(std::string(entry_of(seq + 1)->text), t400);
    // A 401-character text keeps 399 characters and marks the cut with '~'; the 400-character text
    // above fits whole.
    EXPECT_EQ(std::string(entry_of(seq + 2)->text), std::string(399, 'b') + "~");
    EXPECT_EQ(std::string(entry_of(seq + 3)->text), std::string(399, 'c') + "~");
    EXPECT_EQ(std::string(entry_of(seq + 4)->text), "");
    // The return value is the full formatted length, 2000, even though only 399 characters plus
    // '~' are stored.
    EXPECT_EQ(msg_info_printf(0, 0, "%s", t2000.c_str()), 2000);
}

TEST_F(Msg, CyclicRingWrapsAndBlockingModeStops)
{
    msg_reset();
    // Cyclic mode holds 65 messages in 64 entries: the 65th overwrites entries[0], while
    // entries[1] still holds sequence 2.
    for (int i = 1; i <= 65; ++i)
        msg_info_printf(0, i, "m%d", i);
    EXPECT_EQ(ring()->header.count, 65u);
    EXPECT_EQ(ring()->entries[0].sequence, 65u);
    EXPECT_STREQ(ring()->entries[0].text, "m65");
    EXPECT_EQ(ring()->entries[1].sequence, 2u);

    msg_reset();
    EXPECT_EQ(ring()->entries[0].sequence, 65u);     // reset leaves the entries
    // Mode 0 is blocking: after 64 entries, further messages are dropped, yet the count still
    // advances to 65.
    msg_mode_set(0);
    for (int i = 1; i <= 65; ++i)
        msg_info_printf(0, i, "n%d", i);
    EXPECT_EQ(ring()->header.count, 65u);
    EXPECT_STREQ(ring()->entries[63].text, "n64");
    EXPECT_STREQ(ring()->entries[0].text, "n1");     // the 65th was not stored
    msg_mode_set(1);
    // The dropped 65th took no entry, so the first message back in cyclic mode goes to entries[0]
    // with sequence 66.
    msg_info_set(0, 0, "after");
    EXPECT_STREQ(ring()->entries[0].text, "after");
    EXPECT_EQ(ring()->entries[0].sequence, 66u);
}

// A hook that returns 0; with it installed, a message is neither stored nor recorded as the last
// error.
int drop_all(int, int, int, int, const char*) { return 0; }

TEST_F(Msg, DebugHookSuppressesCompletely)
{
    uint32_t count = ring()->header.count;
    msg_error_clear();
    msg_debug_hook_set(drop_all);
    msg_error_set(1, 502, "dropped");
    EXPECT_EQ(ring()->header.count, count);
    EXPECT_EQ(msg_last_error_number(), 0);
    msg_debug_hook_set(nullptr);
}

TEST_F(Msg, TimestampPrefix)
{
    // Digits select the fraction (0 rounds 05.7 up to 06); a null separator gives a single space,
    // and an empty one gives nothing.
    struct Case { double t; int digits; const char* sep; const char* prefix; } cases[] = {
        {75.5, 6, nullptr, "00:01:15.500000 "},
        {3725.7, 0, "| ", "01:02:06| "},
        {3599.25, 2, "", "00:59:59.25"},
    };
    for (const Case& c : cases) {
        msg_timestamp_mode_set(1);
        EXPECT_EQ(msg_timestamp_format_set(c.digits, c.sep), 1);
        // Reset first so that the time stamp equals exactly c.t after the advance.
        ts_reset();
        plat_time_advance_s(c.t);
        uint32_t seq = ring()->header.count + 1;
        // The returned length counts only "hello", not the prefix.
        EXPECT_EQ(msg_info_printf(0, 0, "hello"), 5);
        std::string text = entry_of(seq)->text;
        EXPECT_EQ(text, std::string(c.prefix) + "hello");
    }
    EXPECT_EQ(msg_timestamp_format_set(10, nullptr), 0);
    // After the rejected request for 10 digits, the digit count reads 6 and not the 2 set by the
    // last case.
    EXPECT_EQ(msg_timestamp_digits, 6);
    EXPECT_EQ(msg_timestamp_mode_set(0), 1);
}

int exit_status = -1;
// Stands in for the exit through the hook, so the test process survives a call that would end the
// application.
void record_exit(int status) { exit_status = status; }

TEST_F(Msg, InvalidClassOrPresetEndsTheApplication)
{
    brdlib_exit_fn old = brdlib_exit_hook_set(record_exit);
    // Class 4 is rejected with exit status 1 and error 19; a preset of 1 gives error 18; the
    // dialog default (7, 2) records 17 without exiting.
    msg_set(4, 0, 0, 0, "bad class");
    EXPECT_EQ(exit_status, 1);
    EXPECT_EQ(msg_last_error_number(), 19);
    exit_status = -1;
    msg_set(1, 1, 0, 0, "bad preset");
    EXPECT_EQ(exit_status, 1);
    EXPECT_EQ(msg_last_error_number(), 18);
    exit_status = -1;
    msg_default_dialog_set(7, 2);
    EXPECT_EQ(exit_status, -1);
    EXPECT_EQ(msg_last_error_number(), 17);
    // Puts back the previous exit hook for the tests that follow.
    brdlib_exit_hook_set(old);
}

} // namespace
