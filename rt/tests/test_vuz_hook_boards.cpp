// Hook packages of the timing, A/D, CAN, processor and LIN boards, end to
// end: sub-service creation, binding (init), enable, the hook on the slot's
// registers or receivers, disable.
#include "rt/tests/kit/vuz_kit.h"

#include "drivers/kvtiming.h"
#include "iobus/kvlnk_model.h"
#include "rt/kvvcm.h"
#include "rt/vuz_hook.h"

namespace {

int32_t *slot_list() { return static_cast<int32_t *>(vcm_memory_ptr_get(vcm_module_find(4097, nullptr))); }

void in_irq(void (*f)(int32_t), int32_t arg) {
  int s = plat_irq_save();
  f(arg);
  plat_irq_restore(s);
}

// Runs the LNK-bus entry's user handler as the LNK-bus service does.
void fire(int32_t slot, int32_t n) {
  int32_t lnk = vuz_get_mapping_pos(VUZ_SVC_LNK, slot * 8 + n);
  ASSERT_GE(lnk, 0);
  in_irq(vuz_task_mapping_table[lnk].user_handler, lnk);
}

class VuzHookBoards : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vuz_test_board_up();
    ASSERT_NE(slot_list(), nullptr);
    const int32_t types[16] = {-1, 34, 35, 29, 33, 25, 16, 22, 30, 27, -1, -1, -1, -1, -1, -1};
    for (int s = 0; s < 16; ++s) {
      slot_list()[s * 2] = types[s];
      kvlnk_model_slot_board_set(s, types[s] > 0 ? types[s] : 0);
    }
  }
};

TEST_F(VuzHookBoards, Kv8120EdgesSavedAtInitRestoredOnEnableAndChannelReserved) {
  static kv8120_channel rec{0, 4};
  kv8120_pp[7 * 8 + 1] = &rec;
  kvlnk_model_slot_reg_set(7, 0x20, 0x03);  // rising edges of channels 1 and 2
  kvlnk_model_slot_reg_set(7, 0x24, 0x02);  // falling edge of channel 2
  kvlnk_model_slot_reg_set(7, 0x3C, 0x00AA0002);
  int32_t s = vuz_hook_subservice_create(7 * 8);
  ASSERT_GT(s, 0);
  static vuz_test_task t;
  vuz_test_create(&t, 10);
  ASSERT_EQ(vuz_bind_interrupt(s, 2, t.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  EXPECT_EQ(kvlnk_model_slot_reg_get(7, 0x20), 0x01u);
  EXPECT_EQ(kvlnk_model_slot_reg_get(7, 0x24), 0x00u);
  EXPECT_EQ(kvlnk_model_slot_reg_get(7, 0x3C), 0x00AA0000u);  // old request dropped, high bits kept
  EXPECT_EQ(vuz8120_rise_mask & 0x202, 0x202);
  vuz_subint_enable(VUZ_SVC_LNK, 7 * 8, 2);
  EXPECT_EQ(kvlnk_model_slot_reg_get(7, 0x20), 0x03u);
  EXPECT_EQ(kvlnk_model_slot_reg_get(7, 0x24), 0x02u);
  ASSERT_EQ(vuz_set_task_type(VUZ_SVC_LNK, 7 * 8, 2, 1, nullptr, 0.0, 2), VUZ_OK);
  // Count 5 at the re-serve level 4 serves the channel again; the next
  // count 2 stops it: two serves, seen in the carried-over length (5 + 5)
  // and in the task at downsampling 2.
  const uint32_t counts[] = {5, 5, 2};
  kvlnk_model_kv8120_counts(7, 2, counts, 3);
  kvlnk_model_slot_reg_set(7, 0x3C, 0x00AA0002);
  fire(7, 0);
  EXPECT_EQ(rec.length_carry, 10);
  EXPECT_EQ(t.runs, 1);
  EXPECT_EQ(kvlnk_model_slot_reg_get(7, 0x3C), 0x00AA0000u);
  // A count that stays at the level does not hold the core for ever.
  const uint32_t stuck[] = {9, 9, 9, 9};
  kvlnk_model_kv8120_counts(7, 2, stuck, 4);
  rec.reserve_level = 1;
  kvlnk_model_slot_reg_set(7, 0x3C, 0x02);
  fire(7, 0);
  rec.reserve_level = 0;
  vuz_subint_disable(VUZ_SVC_LNK, 7 * 8, 2);
  EXPECT_EQ(kvlnk_model_slot_reg_get(7, 0x20), 0x01u);
  EXPECT_EQ(kvlnk_model_slot_reg_get(7, 0x24), 0x00u);
  EXPECT_FALSE(vuz_get_mapping_table_entry(s, 2)->status & VUZ_ST_ENABLED);
  kv8120_pp[7 * 8 + 1] = nullptr;
}

}  // namespace
