// Kernel start-up records, service tables and the kernel's return codes on
// its error paths; idle mode with the timer as idle interrupt.
#include "rt/tests/kit/vuz_kit.h"
#include "rt/kvvcm.h"

namespace {

class VuzService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vuz_test_board_up(); }
};

TEST_F(VuzService, InitialiseRegistersKernelRecordsAndServices) {
  EXPECT_EQ(vuz_num_services, 15);
  vcm_module_entry *board = vcm_module_find(8200, nullptr);
  ASSERT_NE(board, nullptr);
  EXPECT_STREQ(board->name, "VUZ3720");
  EXPECT_EQ(board->major, 1);
  EXPECT_EQ(board->minor, 4);
  EXPECT_EQ(board->status, 1u);
  ASSERT_NE(vuz_version_ptr, nullptr);
  EXPECT_EQ(vcm_module_find(8192, nullptr), vuz_version_ptr);
  EXPECT_STREQ(vuz_version_ptr->name, "Real-Time Kernel");
  EXPECT_EQ(vuz_version_ptr->major, 1);
  EXPECT_EQ(vuz_version_ptr->minor, 17);
  EXPECT_EQ(vuz_version_ptr->kind, VCM_RELEASE);
  EXPECT_EQ(vuz_version_ptr->status, 1u);
  EXPECT_EQ(vcm_entry_at(board->first_child), vuz_version_ptr);

  ASSERT_NE(vuz_dummy_task, nullptr);
  EXPECT_EQ(vuz_dummy_task->task_id, 1);
  EXPECT_EQ(vuz_dummy_task->priority, 128);
  EXPECT_EQ(vuz_dummy_task->state, VUZ_TASK_SUSPENDED);
  EXPECT_EQ(*vuz_status, 0);
  EXPECT_EQ(vuz_handler_descriptor_table[2].vector, -1);
  EXPECT_EQ(vuz_handler_descriptor_table[1].vector, 11);
  EXPECT_EQ(vuz_handler_descriptor_table[7].vector, 3);

  vuz_task_control_block *first = vuz_create_task(vuz_dummy_task_fcn, 5, 0, nullptr, 0, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->task_id, 2);
  EXPECT_STREQ(vuz_task_task_name_get(first), "Task 2");
}

TEST_F(VuzService, ReturnCodesOfErrorPaths) {
  vuz_task_control_block *t = vuz_create_task(vuz_dummy_task_fcn, 90, 0, nullptr, 0, 0);
  // Binding
  EXPECT_EQ(vuz_bind_interrupt(-1, 0, t, 0.0, 1, 0, nullptr), VUZ_BIND_ERR_SERVICE);
  EXPECT_EQ(vuz_define_service(0x7FFFFFF0, -1, nullptr, vuz_service_enable_fcn, vuz_service_disable_fcn, nullptr), 0);
  EXPECT_EQ(vuz_bind_interrupt(VUZ_SVC_SOFT13, 0x7FFFFF00, t, 0.0, 1, 0, nullptr), VUZ_BIND_ERR_MEMORY);
  ASSERT_EQ(vuz_define_service(30, -1, nullptr, vuz_service_enable_fcn, vuz_service_disable_fcn,
                               [](int32_t, int32_t, double) -> int32_t { return 7; }),
            1);
  EXPECT_EQ(vuz_bind_interrupt(30, 0, t, 0.0, 1, 0, nullptr), VUZ_BIND_ERR_INIT);
  EXPECT_EQ(vuz_get_mapping_table_entry(30, 0)->status & VUZ_ST_BOUND, VUZ_ST_BOUND);  // stays bound

  // Per-entry settings: 4 for what does not exist or is not bound.
  ASSERT_EQ(vuz_bind_interrupt(31, 5, t, 0.0, 1, 0, nullptr), VUZ_OK);
  EXPECT_EQ(vuz_get_mapping_table_entry(31, 0)->task, vuz_dummy_task);
  EXPECT_EQ(vuz_get_mapping_table_entry(31, 0)->status, 0);
  int32_t r = 0;
  struct { int32_t svc, sub, subsub; } missing[] = {{99, 0, -1}, {31, 6, -1}, {31, 0, -1}, {31, 5, 0}, {-1, 0, -1}};
  for (auto m : missing) {
    SCOPED_TRACE(testing::Message() << m.svc << "," << m.sub << "," << m.subsub);
    EXPECT_EQ(vuz_set_task_type(m.svc, m.sub, m.subsub, 0, nullptr, 0.0, 1), VUZ_ERR_NO_ENTRY);
    EXPECT_EQ(vuz_task_scheduling_policy_set(m.svc, m.sub, m.subsub, 1), VUZ_ERR_NO_ENTRY);
    EXPECT_EQ(vuz_task_scheduling_policy_get(m.svc, m.sub, m.subsub, &r), VUZ_ERR_NO_ENTRY);
    EXPECT_EQ(vuz_step_counter_set(m.svc, m.sub, m.subsub, 3), VUZ_ERR_NO_ENTRY);
    EXPECT_EQ(vuz_step_counter_get(m.svc, m.sub, m.subsub, &r), VUZ_ERR_NO_ENTRY);
    EXPECT_EQ(vuz_define_subint_mode_si(m.svc, m.sub, m.subsub, 1), VUZ_ERR_NO_ENTRY);
    EXPECT_EQ(vuz_define_idle_interrupt(m.svc, m.sub, m.subsub), VUZ_ERR_NO_ENTRY);
  }
  EXPECT_EQ(vuz_define_subint_mode(31, 4, 3), VUZ_ERR_NO_ENTRY);
  EXPECT_EQ(vuz_define_idle_service(31, 9), VUZ_ERR_NO_ENTRY);
  EXPECT_EQ(vuz_int_status_bit_clear(31, 9, -1, 8), VUZ_ERR_NO_ENTRY);
  EXPECT_EQ(vuz_int_status_bit_clear(31, 4, -1, 8), VUZ_OK);
  EXPECT_EQ(vuz_step_counter_get(31, 5, -1, &r), VUZ_OK);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(vuz_get_mapping_pos(31, 6), -1);
  EXPECT_EQ(vuz_get_mapping_table_entry(31, -1), nullptr);
  EXPECT_EQ(vuz_get_subentry(7, 0x11000040, 3), 11);
  EXPECT_EQ(vuz_get_subentry(7, 0x8000000 + 2 * 0x800000, 6), 22);
}

TEST_F(VuzService, GrowingAServiceMovesLaterEntries) {
  vuz_task_control_block *t = vuz_create_task(vuz_dummy_task_fcn, 91, 0, nullptr, 0, 0);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_LNK, 0x1B3, t, 0.0, 0, 0, nullptr), VUZ_OK);  // stripped to 0x33
  int32_t before = vuz_handler_descriptor_table[7].first_entry;
  EXPECT_EQ(vuz_get_mapping_table_entry(7, 0x33)->task, t);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_HOST, 3, t, 0.0, 0, 0, nullptr), VUZ_OK);
  int32_t after = vuz_handler_descriptor_table[7].first_entry;
  EXPECT_GT(after, before);
  EXPECT_EQ(vuz_interrupt_descriptor_table[3].first_entry, after);
  EXPECT_EQ(vuz_get_mapping_table_entry(7, 0x33)->task, t);
}

TEST_F(VuzService, IdleModeCallsIdleFunctionEveryTickAndNoTask) {
  static vuz_test_task task;
  vuz_test_create(&task, 1);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_TIMERA, 0, task.tcb, 0.001, 1, 0, nullptr), VUZ_OK);
  ASSERT_EQ(vuz_define_idle_service(VUZ_SVC_TIMERA, 0), VUZ_OK);
  // Started without RUN: idle mode first, then the services.
  vuz_enter_idle_mode();
  EXPECT_EQ(*vuz_status, 1);
  EXPECT_EQ(brdlib3720_vuz_rtmode, 0);
  vuz_enable_services();  // the entry is active in idle mode too
  vuz_test_idle_calls = 0;
  for (int i = 0; i < 5; ++i) vuz_test_tick();
  EXPECT_EQ(vuz_test_idle_calls, 5);
  EXPECT_EQ(task.runs, 0);
  EXPECT_EQ(task.tcb->task_calls, 0.0);
  vuz_leave_idle_mode();
  EXPECT_EQ(brdlib3720_vuz_rtmode, 1);
  vuz_test_tick();
  EXPECT_EQ(task.runs, 1);
  EXPECT_EQ(vuz_test_idle_calls, 5);

  // With the idle interrupt elsewhere, idle mode switches the timer off
  // and installs nothing in its vector.
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_SOFT12, 0, nullptr, 0.0, 1, 0, [](int32_t) {}), VUZ_OK);
  ASSERT_EQ(vuz_define_idle_service(VUZ_SVC_SOFT12, 0), VUZ_OK);
  EXPECT_EQ(vuz_get_mapping_table_entry(VUZ_SVC_TIMERA, 0)->status & VUZ_ST_IDLE, 0);
  vuz_enter_idle_mode();
  vuz_enter_idle_mode();  // twice: nothing more happens
  vuz_test_tick();
  EXPECT_EQ(task.runs, 1);
  EXPECT_EQ(vuz_test_idle_calls, 5);
  vuz_leave_idle_mode();
  vuz_test_tick();
  EXPECT_EQ(task.runs, 2);

  // Disabling every service stops the task; enabling them again resumes it.
  vuz_disable_services();
  for (int i = 0; i < 3; ++i) vuz_test_tick();
  EXPECT_EQ(task.runs, 2);
  vuz_enable_services();
  vuz_test_tick();
  EXPECT_EQ(task.runs, 3);
  EXPECT_EQ(task.tcb->ovc_counter, 0);
  vuz_disable_services();
}

}  // namespace
