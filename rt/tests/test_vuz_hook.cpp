// Hook packages: look-up by board type, slave interrupt and variant; the
// sub-service link; the counter-board packages on their slot registers; the
// serial board's slave-interrupt handler.
#include "rt/tests/kit/vuz_kit.h"

#include "drivers/kvser.h"
#include "drivers/kvtiming.h"
#include "iobus/kvlnk.h"
#include "iobus/kvlnk_model.h"
#include "rt/kvvcm.h"
#include "rt/vuz_hook.h"

namespace {

// Returns the slot list held in the VCM module that vcm_module_find gives for 4097; the tests
// write each slot's board type at index slot * 2, so slot 3's type sits at index 6.
int32_t *slot_list() { return static_cast<int32_t *>(vcm_memory_ptr_get(vcm_module_find(4097, nullptr))); }

// Runs f(arg) between plat_irq_save and plat_irq_restore, so the hook runs with interrupts off and
// the earlier state comes back even if interrupts were already off.
void in_irq(void (*f)(int32_t), int32_t arg) {
  int s = plat_irq_save();
  f(arg);
  plat_irq_restore(s);
}

class VuzHook : public ::testing::Test {
 protected:
  // The board types are written once for the whole suite, so every test below sees slots 3 to 6
  // filled in this way.
  static void SetUpTestSuite() {
    vuz_test_board_up();
    ASSERT_NE(slot_list(), nullptr);
    slot_list()[3 * 2] = 18;  // KV9210
    slot_list()[4 * 2] = 17;  // KV9110
    slot_list()[5 * 2] = 14;  // KV8310S
    // Slot 6 gets a type that no package serves, so a look-up on slave interrupt 0 of slot 6 has
    // to fail.
    slot_list()[6 * 2] = 99;  // a type no package serves
  }
};

// 0xB3 has bit 7 set: for service 7 the call keeps the low seven bits, 0xB3 & 0x7F = 0x33, and for
// service 5 the value comes back unchanged.
TEST_F(VuzHook, StripKeepsTheLowSevenBitsOfLnkSubentriesOnly) {
  int32_t a = 0xB3, b = 0xB3;
  EXPECT_EQ(*vuz_strip_subentry(7, &a), 0x33);
  EXPECT_EQ(*vuz_strip_subentry(5, &b), 0xB3);
}

TEST_F(VuzHook, FindByBoardSlaveInterruptAndVariant) {
  struct Case {
    int32_t service, subentry;
    int32_t found;
    void (*hook)(int32_t);
  };
  // A sub-entry is slot * 8 + slave interrupt, with the variant from bit 7 up; 3 * 8 + 0 = 24 is
  // slave interrupt 0 of the KV9210 in slot 3, and 128 | 24 finds the same package.
  const Case cases[] = {
      {7, 3 * 8 + 0, 1, vuz9210_chint_hook},
      {7, (1 << 7) | (3 * 8 + 0), 1, vuz9210_chint_hook},  // variant ignored
      {7, 3 * 8 + 1, 0, nullptr},
      {7, 4 * 8 + 0, 1, vuz9110_lenint_hook},
      {7, 6 * 8 + 0, 0, nullptr},
      {7, 9 * 8 + 0, 0, nullptr},  // empty slot
      {6, 3 * 8 + 0, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.subentry);
    // The package is zero-initialised on each round, so after a failed look-up p.hook must still
    // be null.
    vuz_hook_package p{};
    EXPECT_EQ(vuz_hook_package_find(&p, c.service, c.subentry), c.found);
    EXPECT_EQ(p.hook, c.hook);
    if (c.found) {
      EXPECT_NE(p.idle_hook, nullptr);
      EXPECT_NE(p.init, nullptr);
    }
  }
}

TEST_F(VuzHook, Kv9210ChannelInterruptReachesItsTask) {
  kvlnk_model_slot_board_set(3, 18);
  int32_t s = vuz_hook_subservice_create(3 * 8);
  // A sub-service index must lie above VUZ_SVC_INTERVAL; the next two checks prove the link runs
  // both ways, LNK entry to sub-service and back.
  ASSERT_GT(s, VUZ_SVC_INTERVAL);
  int32_t lnk = vuz_get_mapping_pos(VUZ_SVC_LNK, 3 * 8);
  EXPECT_EQ(vuz_task_mapping_table[lnk].hook_service, s);
  EXPECT_EQ(vuz_handler_descriptor_table[s].parent_entry, lnk);
  static vuz_test_task t;
  vuz_test_create(&t, 10);
  // All channels start unmasked and bit 0x0002 is already requested, so binding sub-interrupt 2
  // shows its init: 0xFFFF without 0x0002 is 0xFFFD, and the request register is cleared.
  kvlnk_model_slot_reg_set(3, 0x2C, 0xFFFF);
  kvlnk_model_slot_reg_set(3, 0x28, 0x0002);
  ASSERT_EQ(vuz_bind_interrupt(s, 2, t.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  EXPECT_EQ(kvlnk_model_slot_reg_get(3, 0x2C), 0xFFFDu);  // masked at init
  EXPECT_EQ(kvlnk_model_slot_reg_get(3, 0x28), 0u);        // old request dropped
  vuz_subint_enable(VUZ_SVC_LNK, 3 * 8, 2);
  EXPECT_EQ(kvlnk_model_slot_reg_get(3, 0x2C), 0xFFFFu);
  // With mask 0x0002 and requests 0x0012, the hook serves the unmasked request only: one task run,
  // and 0x0012 - 0x0002 leaves 0x0010.
  kvlnk_model_slot_reg_set(3, 0x2C, 0x0002);  // only channel 2 unmasked
  kvlnk_model_slot_reg_set(3, 0x28, 0x0012);  // channels 2 and 5 request
  in_irq(vuz_task_mapping_table[lnk].user_handler, lnk);
  EXPECT_EQ(t.runs, 1);
  EXPECT_EQ(kvlnk_model_slot_reg_get(3, 0x28), 0x0010u);  // channel 2 acknowledged, 5 left
  // Disable clears the whole mask register, not only bit 0x0002, and the table entry loses
  // VUZ_ST_ENABLED.
  vuz_subint_disable(VUZ_SVC_LNK, 3 * 8, 2);
  EXPECT_EQ(kvlnk_model_slot_reg_get(3, 0x2C), 0u);
  EXPECT_FALSE(vuz_get_mapping_table_entry(s, 2)->status & VUZ_ST_ENABLED);
}

TEST_F(VuzHook, Kv9110LevelSavedAtInitAndRestoredOnEnable) {
  static kv9110_board board;
  kv9110_pp[4] = &board;
  // Channel 5's carried length starts at 7, so the init's sum shows up as 7 + 20 = 27.
  board.word[111 + 5] = 7;
  int32_t s = vuz_hook_subservice_create(4 * 8);
  ASSERT_GT(s, 0);
  int32_t lnk = vuz_get_mapping_pos(VUZ_SVC_LNK, 4 * 8);
  // Level 3 and count 20 before binding: init saves the level in vuz9110_intlen[4], zeroes 0x38,
  // adds the count to board.word[116] and zeroes 0x34.
  kvlnk_model_slot_reg_set(4, 0x38, 3);
  kvlnk_model_slot_reg_set(4, 0x34, 20);
  static vuz_test_task t;
  vuz_test_create(&t, 10);
  ASSERT_EQ(vuz_bind_interrupt(s, 5, t.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  EXPECT_EQ(vuz9110_intlen[4], 3);
  EXPECT_EQ(kvlnk_model_slot_reg_get(4, 0x38), 0u);
  EXPECT_EQ(board.word[111 + 5], 27);  // 20 counted + 7 carried
  EXPECT_EQ(kvlnk_model_slot_reg_get(4, 0x34), 0u);
  // A channel whose level reads 0 is skipped whatever its count.
  kvlnk_model_slot_reg_set(4, 0x34, 100);
  in_irq(vuz_task_mapping_table[lnk].user_handler, lnk);
  EXPECT_EQ(t.runs, 0);
  EXPECT_EQ(kvlnk_model_slot_reg_get(4, 0x34), 100u);
  // Enable writes the saved level 3 back and folds the waiting count in: 27 + 100 = 127.
  vuz_subint_enable(VUZ_SVC_LNK, 4 * 8, 5);
  EXPECT_EQ(kvlnk_model_slot_reg_get(4, 0x38), 3u);
  EXPECT_EQ(board.word[111 + 5], 127);
  vuz_subint_disable(VUZ_SVC_LNK, 4 * 8, 5);
}

TEST_F(VuzHook, SerialBoardSlaveInterruptRunsTheTaskWhenNoChannelIsOpen) {
  static vuz_test_task t;
  vuz_test_create(&t, 10);
  static int slave_calls = 0;
  // A counting slave handler on vector 5 * 8 + 1 = 41 shows whether the hook hands the interrupt
  // on to the slave handler.
  lnkint_vector_set(5 * 8 + 1, [] { slave_calls++; });
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_LNK, 5 * 8 + 1, t.tcb, 0.0, 1, -1, vuz8310s_brdlib_int_hook), VUZ_OK);
  // The last argument 2 is the downsampling that makes the task run on every second interrupt.
  ASSERT_EQ(vuz_set_task_type(VUZ_SVC_LNK, 5 * 8 + 1, -1, 1, nullptr, 0.0, 2), VUZ_OK);
  int32_t lnk = vuz_get_mapping_pos(VUZ_SVC_LNK, 5 * 8 + 1);
  for (int i = 0; i < 4; ++i) in_irq(vuz8310s_brdlib_int_hook, lnk);
  EXPECT_EQ(t.runs, 2);  // every second interrupt
  EXPECT_EQ(slave_calls, 0);
  static kvser_channel open_channel{};
  // Index 5 * 4 + 1 = 21 is channel 1 of slot 5 in the serial lookup table; once it is set, the
  // hook calls the slave handler and no longer runs the task.
  kvser_lookup_table[5 * 4 + 1] = &open_channel;
  in_irq(vuz8310s_brdlib_int_hook, lnk);
  EXPECT_EQ(slave_calls, 1);
  EXPECT_EQ(t.runs, 2);
  // Cleared so the channel reads as closed again after this test.
  kvser_lookup_table[5 * 4 + 1] = nullptr;
}

}  // namespace
