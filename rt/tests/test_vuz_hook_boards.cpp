// Hook packages of the timing, A/D, CAN, processor and LIN boards, end to
// end: sub-service creation, binding (init), enable, the hook on the slot's
// registers or receivers, disable.
#include "rt/tests/kit/vuz_kit.h"

#include "drivers/kvboard_sint.h"
#include "drivers/kvlin.h"
#include "drivers/kvtiming.h"
#include "iobus/kvlnk_model.h"
#include "rt/kvvcm.h"
#include "rt/vuz_hook.h"

namespace {

// Returns the slot list held in the VCM module found for 4097; a slot's board type sits at index
// slot * 2.
int32_t *slot_list() { return static_cast<int32_t *>(vcm_memory_ptr_get(vcm_module_find(4097, nullptr))); }

// Runs f(arg) with interrupts saved off and then restores the earlier state.
void in_irq(void (*f)(int32_t), int32_t arg) {
  int s = plat_irq_save();
  f(arg);
  plat_irq_restore(s);
}

// Runs the LNK-bus entry's user handler as the LNK-bus service does.
void fire(int32_t slot, int32_t n) {
  // An ASSERT inside a void helper only leaves fire, so a missing entry skips the handler call and
  // fails the test without stopping it.
  int32_t lnk = vuz_get_mapping_pos(VUZ_SVC_LNK, slot * 8 + n);
  ASSERT_GE(lnk, 0);
  in_irq(vuz_task_mapping_table[lnk].user_handler, lnk);
}

class VuzHookBoards : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vuz_test_board_up();
    ASSERT_NE(slot_list(), nullptr);
    // Index is the slot; -1 leaves a slot empty in the list, and the model gets 0 for it because
    // only positive types are passed on. Slots 1 to 9 get boards, slot 10 and up stay empty unless
    // a test fills one.
    const int32_t types[16] = {-1, 34, 35, 29, 33, 25, 16, 22, 30, 27, -1, -1, -1, -1, -1, -1};
    for (int s = 0; s < 16; ++s) {
      slot_list()[s * 2] = types[s];
      kvlnk_model_slot_board_set(s, types[s] > 0 ? types[s] : 0);
    }
  }
};

TEST_F(VuzHookBoards, Kv8120EdgesSavedAtInitRestoredOnEnableAndChannelReserved) {
  // The record is hung at index 7 * 8 + 1, the index this test pairs with sub-interrupt 2 of slot
  // 7.
  static kv8120_channel rec{0, 4};
  kv8120_pp[7 * 8 + 1] = &rec;
  // Register 0x20 holds rising-edge bits and 0x24 falling-edge bits; 0x3C carries the request in
  // its low bits, with 0x00AA above them.
  kvlnk_model_slot_reg_set(7, 0x20, 0x03);  // rising edges of channels 1 and 2
  kvlnk_model_slot_reg_set(7, 0x24, 0x02);  // falling edge of channel 2
  kvlnk_model_slot_reg_set(7, 0x3C, 0x00AA0002);
  int32_t s = vuz_hook_subservice_create(7 * 8);
  ASSERT_GT(s, 0);
  static vuz_test_task t;
  vuz_test_create(&t, 10);
  // Binding sub-interrupt 2 clears bit 0x02 in both edge registers (0x03 to 0x01, 0x02 to 0x00),
  // clears the request's low bits and keeps the saved edges in vuz8120_rise_mask, where both 0x200
  // and 0x002 must be set.
  ASSERT_EQ(vuz_bind_interrupt(s, 2, t.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  EXPECT_EQ(kvlnk_model_slot_reg_get(7, 0x20), 0x01u);
  EXPECT_EQ(kvlnk_model_slot_reg_get(7, 0x24), 0x00u);
  EXPECT_EQ(kvlnk_model_slot_reg_get(7, 0x3C), 0x00AA0000u);  // old request dropped, high bits kept
  EXPECT_EQ(vuz8120_rise_mask & 0x202, 0x202);
  vuz_subint_enable(VUZ_SVC_LNK, 7 * 8, 2);
  EXPECT_EQ(kvlnk_model_slot_reg_get(7, 0x20), 0x03u);
  EXPECT_EQ(kvlnk_model_slot_reg_get(7, 0x24), 0x02u);
  // Downsampling 2 on sub-interrupt 2: of the two serves traced below, the task sees one.
  ASSERT_EQ(vuz_set_task_type(VUZ_SVC_LNK, 7 * 8, 2, 1, nullptr, 0.0, 2), VUZ_OK);
  // Count 5 at the re-serve level 4 serves the channel again; the next
  // count 2 stops it: two serves, seen in the carried-over length (5 + 5)
  // and in the task at downsampling 2.
  const uint32_t counts[] = {5, 5, 2};
  // The model hands out the counts 5, 5 and 2 in turn on each read of channel 2.
  kvlnk_model_kv8120_counts(7, 2, counts, 3);
  kvlnk_model_slot_reg_set(7, 0x3C, 0x00AA0002);
  fire(7, 0);
  EXPECT_EQ(rec.length_carry, 10);
  EXPECT_EQ(t.runs, 1);
  // The hook acknowledges only the low request bits; the upper 0x00AA bits survive.
  EXPECT_EQ(kvlnk_model_slot_reg_get(7, 0x3C), 0x00AA0000u);
  // A count that stays at the level does not hold the core for ever.
  const uint32_t stuck[] = {9, 9, 9, 9};
  kvlnk_model_kv8120_counts(7, 2, stuck, 4);
  rec.reserve_level = 1;
  kvlnk_model_slot_reg_set(7, 0x3C, 0x02);
  // With level 1 and every count 9, each read would call for one more serve; the test only needs
  // fire to come back.
  fire(7, 0);
  // Reset to 0 so this record is not served again by later interrupts.
  rec.reserve_level = 0;
  // Disable clears bit 0x02 in both edge registers once more.
  vuz_subint_disable(VUZ_SVC_LNK, 7 * 8, 2);
  EXPECT_EQ(kvlnk_model_slot_reg_get(7, 0x20), 0x01u);
  EXPECT_EQ(kvlnk_model_slot_reg_get(7, 0x24), 0x00u);
  EXPECT_FALSE(vuz_get_mapping_table_entry(s, 2)->status & VUZ_ST_ENABLED);
  // Unhooked so later tests find no KV8120 record.
  kv8120_pp[7 * 8 + 1] = nullptr;
}

TEST_F(VuzHookBoards, Kv5140SourceKindsServeTheirChannelsOnly) {
  struct Case {
    int32_t n;  // slave interrupt = source kind
    void (*hook)(int32_t);
  };
  const Case cases[] = {{0, vuz5140_burst_start_int_hook},
                        {1, vuz5140_data_ready_int_hook},
                        {2, vuz5140_data_lost_int_hook},
                        {3, vuz5140_conv_trigger_ovfl_int_hook}};
  static vuz_test_task tasks[4];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    // Each source kind has its own enable and status pair: for n = 2, en = 0x404 + 0x20 = 0x424
    // and st = 0x428.
    uint32_t en = 0x404 + 0x10 * uint32_t(c.n), st = en + 4;
    vuz_hook_package p{};
    ASSERT_EQ(vuz_hook_package_find(&p, VUZ_SVC_LNK, 1 * 8 + c.n), 1);
    EXPECT_EQ(p.hook, c.hook);
    kvlnk_model_slot_mem_set(1, en, 0xFFFF);
    kvlnk_model_slot_mem_set(1, st, 0x0004);  // an old request of channel 3
    int32_t s = vuz_hook_subservice_create(1 * 8 + c.n);
    ASSERT_GT(s, 0);
    vuz_test_task &t = tasks[c.n];
    vuz_test_create(&t, 10);
    // Sub-interrupt 2 is bit 0x0004 on this board, so init takes it out of the enable word (0xFFFF
    // to 0xFFFB) and clears the status word.
    ASSERT_EQ(vuz_bind_interrupt(s, 2, t.tcb, 0.0, 1, 0, nullptr), VUZ_OK);  // channel 3
    EXPECT_EQ(kvlnk_model_slot_mem_get(1, en), 0xFFFBu);
    EXPECT_EQ(kvlnk_model_slot_mem_get(1, st), 0u);
    vuz_subint_enable(VUZ_SVC_LNK, 1 * 8 + c.n, 2);
    EXPECT_EQ(kvlnk_model_slot_mem_get(1, en), 0xFFFFu);
    // Only 0x0004 is enabled while 0x0014 is pending: the hook serves that one bit and leaves
    // 0x0014 - 0x0004 = 0x0010.
    kvlnk_model_slot_mem_set(1, en, 0x0004);  // only channel 3 unmasked
    kvlnk_model_slot_mem_set(1, st, 0x0014);  // channels 3 and 5 request
    fire(1, c.n);
    EXPECT_EQ(t.runs, 1);
    EXPECT_EQ(kvlnk_model_slot_mem_get(1, st), 0x0010u);
    vuz_subint_disable(VUZ_SVC_LNK, 1 * 8 + c.n, 2);
    EXPECT_EQ(kvlnk_model_slot_mem_get(1, en), 0u);
    EXPECT_FALSE(vuz_get_mapping_table_entry(s, 2)->status & VUZ_ST_ENABLED);
    // All four kinds share slot 1, so the status word is cleared before the next kind is tested.
    kvlnk_model_slot_mem_set(1, st, 0);
  }
  // Slave interrupts 4 to 7 of the KV5140 have no package.
  for (int32_t n = 4; n < 8; ++n) {
    vuz_hook_package p{};
    EXPECT_EQ(vuz_hook_package_find(&p, VUZ_SVC_LNK, 1 * 8 + n), 0);
  }
}

// The board's sender side of a bit-based receiver: toggles request bit m.
void raise_bb(int32_t slot, uint32_t request, int32_t m) {
  // Bit m lives in word m / 32 at request + 4 * (m / 32), bit m % 32; m = 35 gives request + 4,
  // bit 3. The bit is toggled rather than set, so each call changes it once.
  uint32_t a = request + 4u * uint32_t(m / 32);
  kvlnk_model_slot_mem_set(slot, a, kvlnk_model_slot_mem_get(slot, a) ^ (1u << (m % 32)));
}

TEST_F(VuzHookBoards, BitBasedReceiverPackagesServeEnabledSubInterruptsOnly) {
  struct Case {
    int32_t slot, n, variant;
    int32_t (*create)(int32_t slot, int32_t n);
    kvsint_receiver *(*receiver)();
    uint32_t request;
    int32_t k, warning;
    void (*hook)(int32_t);
  };
  // k is the bound sub-interrupt and warning the buffer-warning sub-interrupt, or -1 where the
  // board has none; the last two rows use variant 1, which selects the bit-based packages.
  const Case cases[] = {
      {2, 6, 0, [](int32_t s, int32_t) { return kv5320_can_sint_init(s); },
       [] { return kv5320_can_sint_master_receiver[2]; }, 0x100, 3, 15, vuz5320_canint_hook},
      {3, 6, 0, [](int32_t s, int32_t) { return kv5330_can_sint_init(s); },
       [] { return kv5330_can_sint_master_receiver[3]; }, 0x100, 3, 15, vuz5330_canint_hook},
      {4, 6, 0, [](int32_t s, int32_t) { return kv5340_can_sint_init(s); },
       [] { return kv5340_can_sint_master_receiver[4]; }, 0x100, 3, 15, vuz5340_canint_hook},
      // 15 is an ordinary sub-interrupt of the KV8420: its warning is 31.
      {5, 2, 0, [](int32_t s, int32_t) { return kv8420_sint_init(s); },
       [] { return kv8420_sint_master_receiver[5]; }, 0x100, 15, 31, vuz8420_slaveint_hook},
      {6, 0, 1, kv8230_subint_init, [] { return kv8230_subint_bb_receiver[6]; }, 0xA00, 3, -1, vuz8230_int_bb_hook},
      {8, 4, 1, kv8240_subint_init, [] { return kv8240_subint_bb_receiver[8 + 16]; }, 0xA10, 3, -1,
       vuz8240_int_bb_hook},
  };
  static vuz_test_task tasks[6];
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.slot);
    vuz_test_task &t = tasks[i++];
    // The variant goes from bit 7 up: variant 1 on slot 8, slave interrupt 4 gives 128 | 68 = 196.
    int32_t sub = (c.variant << 7) | (c.slot * 8 + c.n);
    vuz_hook_package p{};
    EXPECT_EQ(vuz_hook_package_find(&p, VUZ_SVC_LNK, sub), 1);
    EXPECT_EQ(p.hook, c.hook);
    // Without a receiver the package leaves the board alone.
    ASSERT_EQ(c.receiver(), nullptr);
    int32_t s = vuz_hook_subservice_create(sub);
    ASSERT_GT(s, 0);
    // The receiver is built after the sub-service exists and before binding, so init finds it.
    ASSERT_EQ(c.create(c.slot, c.n), 0);
    kvsint_receiver *r = c.receiver();
    ASSERT_NE(r, nullptr);
    // One request is toggled in before binding; init must clear pending bit k and leave the word
    // after the request word equal to the request word.
    raise_bb(c.slot, c.request, c.k);  // an old request
    vuz_test_create(&t, 10);
    ASSERT_EQ(vuz_bind_interrupt(s, c.k, t.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
    EXPECT_EQ(r->pending[0] & (1u << c.k), 0u);
    EXPECT_EQ(kvlnk_model_slot_mem_get(c.slot, c.request + 4), kvlnk_model_slot_mem_get(c.slot, c.request));
    vuz_subint_enable(VUZ_SVC_LNK, c.slot * 8 + c.n, c.k);
    EXPECT_NE(r->enabled[0] & (1u << c.k), 0u);
    raise_bb(c.slot, c.request, c.k);
    // Sub-interrupt 5 is raised but never enabled, so the hook must leave it in r->pending.
    raise_bb(c.slot, c.request, 5);  // not enabled: stays pending
    fire(c.slot, c.n);
    EXPECT_EQ(t.runs, 1);
    EXPECT_NE(r->pending[0] & (1u << 5), 0u);
    if (c.warning >= 0) {
      // The warning is handled inside the hook: it counts one in kvcan_bufferwarn_count, records
      // queue 3, clears 0x114 and runs no task.
      kvlnk_model_slot_mem_set(c.slot, 0x110, 4);  // queue 3 reported
      kvlnk_model_slot_mem_set(c.slot, 0x114, 1);
      raise_bb(c.slot, c.request, c.warning);
      kvsint_subint_enable(r, c.warning);
      fire(c.slot, c.n);
      EXPECT_EQ(kvcan_bufferwarn_count[c.slot], 1);
      EXPECT_EQ(kvcan_bufferwarn_queue[c.slot], 3);
      EXPECT_EQ(kvlnk_model_slot_mem_get(c.slot, 0x114), 0u);
      EXPECT_EQ(t.runs, 1);
    }
    vuz_subint_disable(VUZ_SVC_LNK, c.slot * 8 + c.n, c.k);
    EXPECT_EQ(r->enabled[0] & (1u << c.k), 0u);
    // After disable a fresh request on k reaches no task, so the run count stays at 1.
    raise_bb(c.slot, c.request, c.k);
    fire(c.slot, c.n);
    EXPECT_EQ(t.runs, 1);
  }
}

// The board's sender side of a word-based receiver: requests m when its
// enable flag is set.
void raise_wb(int32_t slot, uint32_t states, int32_t m) {
  // The enable flag of m is at states + 0x80 + 4 * m and its state word at states + 4 * m; for
  // states 0x200 and m = 3 these are 0x28C and 0x20C.
  if (kvlnk_model_slot_mem_get(slot, states + 0x80 + 4u * uint32_t(m)))
    kvlnk_model_slot_mem_set(slot, states + 4u * uint32_t(m), 7);
}

TEST_F(VuzHookBoards, WordBasedReceiverPackagesServeRequestedSubInterrupts) {
  struct Case {
    int32_t slot, n;
    kvsint_wb_receiver *(*receiver)();
    uint32_t states;
    void (*hook)(int32_t);
  };
  const Case cases[] = {
      {6, 0, [] { return kv8230_subint_receiver[6]; }, 0x200, vuz8230_int_hook},
      {8, 0, [] { return kv8240_subint_receiver[8]; }, 0x200, vuz8240_int_hook},
      {8, 4, [] { return kv8240_subint_receiver[8 + 16]; }, 0x300, vuz8240_int_hook},
  };
  static vuz_test_task tasks[3];
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.slot * 8 + c.n);
    vuz_test_task &t = tasks[i++];
    int32_t sub = c.slot * 8 + c.n;
    vuz_hook_package p{};
    EXPECT_EQ(vuz_hook_package_find(&p, VUZ_SVC_LNK, sub), 1);
    EXPECT_EQ(p.hook, c.hook);
    // Here the receiver is built before the sub-service, the opposite order to the bit-based
    // cases.
    ASSERT_EQ(c.slot == 6 ? kv8230_subint_init(c.slot, c.n) : kv8240_subint_init(c.slot, c.n), 0);
    kvsint_wb_receiver *r = c.receiver();
    ASSERT_NE(r, nullptr);
    int32_t s = vuz_hook_subservice_create(sub);
    ASSERT_GT(s, 0);
    // The old request is state 7 on sub-interrupt 3; binding turns it into 4.
    kvlnk_model_slot_mem_set(c.slot, c.states + 4 * 3, 7);  // an old request
    vuz_test_create(&t, 10);
    ASSERT_EQ(vuz_bind_interrupt(s, 3, t.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
    EXPECT_EQ(kvlnk_model_slot_mem_get(c.slot, c.states + 4 * 3), 4u);
    vuz_subint_enable(VUZ_SVC_LNK, sub, 3);
    EXPECT_EQ(kvlnk_model_slot_mem_get(c.slot, c.states + 0x80 + 4 * 3), 1u);
    raise_wb(c.slot, c.states, 3);
    raise_wb(c.slot, c.states, 5);  // not enabled: the sender keeps it
    fire(c.slot, c.n);
    EXPECT_EQ(t.runs, 1);
    // A served request goes from 7 to 6, while sub-interrupt 5, never enabled and so never raised,
    // holds 4.
    EXPECT_EQ(kvlnk_model_slot_mem_get(c.slot, c.states + 4 * 3), 6u);
    EXPECT_EQ(kvlnk_model_slot_mem_get(c.slot, c.states + 4 * 5), 4u);
    vuz_subint_disable(VUZ_SVC_LNK, sub, 3);
    EXPECT_EQ(kvlnk_model_slot_mem_get(c.slot, c.states + 0x80 + 4 * 3), 0u);
  }
}

TEST_F(VuzHookBoards, Kv8430LinInterruptsReachTheirTasks) {
  // The LIN functions' answers for a missing board and unknown objects.
  EXPECT_EQ(kvlin_interrupt_decode(10), -1);
  EXPECT_EQ(kvlin_interrupt_enable(10, 3), 120);
  ASSERT_EQ(kvlin_board_init(9), 0);
  static kvlin_interrupt objs[] = {{3, kvlin_interrupt_hw_enable, kvlin_interrupt_hw_disable},
                                   {5, kvlin_interrupt_hw_enable, kvlin_interrupt_hw_disable},
                                   {7, nullptr, nullptr}};
  // Objects 3 and 5 carry hardware enable and disable functions; object 7 carries none.
  for (kvlin_interrupt &o : objs) ASSERT_EQ(kvlin_interrupt_register(9, &o), 0);
  // Object 4 was never registered and gives 0, object 7 without functions gives 200, and object 5
  // gives 1.
  EXPECT_EQ(kvlin_interrupt_enable(9, 4), 0);
  EXPECT_EQ(kvlin_interrupt_enable(9, 7), 200);
  EXPECT_EQ(kvlin_interrupt_enable(9, 5), 1);  // enabled on the board, no task yet

  vuz_hook_package p{};
  ASSERT_EQ(vuz_hook_package_find(&p, VUZ_SVC_LNK, 9 * 8), 1);
  EXPECT_EQ(p.hook, vuz8430_int_hook);
  int32_t s = vuz_hook_subservice_create(9 * 8);
  ASSERT_GT(s, 0);
  static vuz_test_task t;
  vuz_test_create(&t, 10);
  // Object 3 is switched on at the board and one interrupt queued before binding;
  // kvlnk_model_lin_raise returns 1 when it can raise.
  kvlin_interrupt_enable(9, 3);
  ASSERT_EQ(kvlnk_model_lin_raise(9, 3), 1);  // an old interrupt, still queued on the board
  ASSERT_EQ(vuz_bind_interrupt(s, 3, t.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  // Init has switched object 3 off, so the model refuses to raise it, and slot memory 0x40 stays
  // 0.
  EXPECT_EQ(kvlnk_model_lin_raise(9, 3), 0);  // switched off at init
  EXPECT_EQ(kvlnk_model_slot_mem_get(9, 0x40), 0u);
  vuz_subint_enable(VUZ_SVC_LNK, 9 * 8, 3);
  ASSERT_EQ(kvlnk_model_lin_raise(9, 3), 1);
  fire(9, 0);
  EXPECT_EQ(t.runs, 1);
  EXPECT_EQ(kvlin_interrupt_decode(9), -1);  // both taken in the one hook call
  EXPECT_EQ(kvlnk_model_slot_mem_get(9, 0x40), 0u);
  vuz_subint_disable(VUZ_SVC_LNK, 9 * 8, 3);
  // After disable object 3 is off again and cannot be raised.
  EXPECT_EQ(kvlnk_model_lin_raise(9, 3), 0);
  EXPECT_FALSE(vuz_get_mapping_table_entry(s, 3)->status & VUZ_ST_ENABLED);
}

TEST_F(VuzHookBoards, IdleHookCallsTheIdleFunctionForTheIdleSourceOnly) {
  // Slot 10 was left empty by the suite set-up, so this test can add its own KV5140 without
  // disturbing the slot-1 cases.
  slot_list()[10 * 2] = 34;  // KV5140: data ready on slave interrupt 1
  kvlnk_model_slot_board_set(10, 34);
  int32_t s = vuz_hook_subservice_create(10 * 8 + 1);
  ASSERT_GT(s, 0);
  static vuz_test_task idle_task, other;
  vuz_test_create(&idle_task, 10);
  vuz_test_create(&other, 11);
  ASSERT_EQ(vuz_bind_interrupt(s, 2, idle_task.tcb, 0.0, 1, 0, nullptr), VUZ_OK);  // channel 3
  ASSERT_EQ(vuz_bind_interrupt(s, 4, other.tcb, 0.0, 1, 0, nullptr), VUZ_OK);      // channel 5
  ASSERT_EQ(vuz_set_task_type(VUZ_SVC_LNK, 10 * 8 + 1, 2, 1, nullptr, 0.0, 2), VUZ_OK);
  // Sub-interrupt 2 becomes the idle source: with downsampling 2 the idle function runs on every
  // second of the four interrupts, and idle_task never runs.
  ASSERT_EQ(vuz_define_idle_interrupt(VUZ_SVC_LNK, 10 * 8 + 1, 2), 0);
  vuz_subint_enable(VUZ_SVC_LNK, 10 * 8 + 1, 2);
  vuz_subint_enable(VUZ_SVC_LNK, 10 * 8 + 1, 4);
  int32_t lnk = vuz_get_mapping_pos(VUZ_SVC_LNK, 10 * 8 + 1);
  int idle_before = vuz_test_idle_calls;
  for (int i = 0; i < 4; ++i) {
    // 0x418 is the status word of slave interrupt 1 (0x404 + 0x10 + 4); it is rewritten on each
    // round so both channels request every time.
    kvlnk_model_slot_mem_set(10, 0x418, 0x0014);  // channels 3 and 5
    in_irq(vuz5140_data_ready_int_idle_hook, lnk);
  }
  EXPECT_EQ(vuz_test_idle_calls - idle_before, 2);  // every second interrupt
  EXPECT_EQ(idle_task.runs, 0);
  EXPECT_EQ(other.runs, 4);
  vuz_subint_disable(VUZ_SVC_LNK, 10 * 8 + 1, 2);
  vuz_subint_disable(VUZ_SVC_LNK, 10 * 8 + 1, 4);
}

TEST_F(VuzHookBoards, VariantsAndSlaveInterruptsWithoutAPackage) {
  const int32_t none[] = {
      (2 << 7) | (6 * 8 + 0),  // KV8230 variant 2
      6 * 8 + 1,               // KV8230 slave interrupt 1
      8 * 8 + 2,               // KV8240 slave interrupt 2
      2 * 8 + 5,               // KV5320 slave interrupt 5
      5 * 8 + 6,               // KV8420 slave interrupt 6
  };
  for (int32_t sub : none) {
    vuz_hook_package p{};
    EXPECT_EQ(vuz_hook_package_find(&p, VUZ_SVC_LNK, sub), 0) << sub;
  }
  vuz_hook_package p{};
  // Variant 1 of KV8240 slave interrupt 4 does have a package, the bit-based hook, unlike variant
  // 2 of the KV8230 above.
  ASSERT_EQ(vuz_hook_package_find(&p, VUZ_SVC_LNK, (1 << 7) | (8 * 8 + 4)), 1);
  EXPECT_EQ(p.hook, vuz8240_int_bb_hook);
}

}  // namespace
