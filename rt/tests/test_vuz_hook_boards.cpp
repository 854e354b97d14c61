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
    ASSERT_EQ(vuz_bind_interrupt(s, 2, t.tcb, 0.0, 1, 0, nullptr), VUZ_OK);  // channel 3
    EXPECT_EQ(kvlnk_model_slot_mem_get(1, en), 0xFFFBu);
    EXPECT_EQ(kvlnk_model_slot_mem_get(1, st), 0u);
    vuz_subint_enable(VUZ_SVC_LNK, 1 * 8 + c.n, 2);
    EXPECT_EQ(kvlnk_model_slot_mem_get(1, en), 0xFFFFu);
    kvlnk_model_slot_mem_set(1, en, 0x0004);  // only channel 3 unmasked
    kvlnk_model_slot_mem_set(1, st, 0x0014);  // channels 3 and 5 request
    fire(1, c.n);
    EXPECT_EQ(t.runs, 1);
    EXPECT_EQ(kvlnk_model_slot_mem_get(1, st), 0x0010u);
    vuz_subint_disable(VUZ_SVC_LNK, 1 * 8 + c.n, 2);
    EXPECT_EQ(kvlnk_model_slot_mem_get(1, en), 0u);
    EXPECT_FALSE(vuz_get_mapping_table_entry(s, 2)->status & VUZ_ST_ENABLED);
    kvlnk_model_slot_mem_set(1, st, 0);
  }
  for (int32_t n = 4; n < 8; ++n) {
    vuz_hook_package p{};
    EXPECT_EQ(vuz_hook_package_find(&p, VUZ_SVC_LNK, 1 * 8 + n), 0);
  }
}

}  // namespace
