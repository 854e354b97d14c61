// Kernel start-up records, service tables and the kernel's return codes on
// its error paths; idle mode with the timer as idle interrupt.
#include "rt/tests/kit/vuz_kit.h"
#include "rt/kvvcm.h"

#include <vector>

#include "iobus/kvlnk.h"
#include "iobus/kvlnk_model.h"
#include "platform/fpga.h"
#include "rt/kv3720_timer.h"
#include "rt/kvelog.h"
#include "rt/kvmem.h"
#include <cstring>
#include <string>

namespace {

template <typename F>
vuz_handler_t vuz_h_of(F f) {
  return reinterpret_cast<vuz_handler_t>(reinterpret_cast<void (*)(void)>(f));
}

// Name of an event-log display; empty when there is none.
std::string display_name(int32_t d) {
  if (d < 0 || uint32_t(d) >= elog_info_struct_ptr->displays) return "";
  const elog_display_entry *t = brd_ptr<elog_display_entry>(elog_info_struct_ptr->display_table);
  return std::string(t[d].name, strnlen(t[d].name, sizeof t[d].name));
}

// "code:style:label " of the events of a display with the given object (the
// event log keeps the low byte of the code, shown in hex).
std::string described(int32_t d, uint32_t object) {
  std::string out;
  const elog_event_entry *e = brd_ptr<elog_event_entry>(elog_info_struct_ptr->event_table);
  for (uint32_t i = 0; i < elog_info_struct_ptr->events; ++i) {
    if (e[i].display != uint32_t(d) || e[i].object_id != object) continue;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%x:%u:%.*s ", e[i].event, e[i].style, int(sizeof e[i].label), e[i].label);
    out += buf;
  }
  return out;
}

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

  // The engine's task is the first after the dummy task; it gets a display
  // of its own with five events, the task id as their object.
  static vuz_test_task engine_task;
  vuz_task_control_block *first = vuz_test_create(&engine_task, 1, 2, vuz_default_overrun_fcn, 10);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->task_id, 2);
  EXPECT_STREQ(vuz_task_task_name_get(first), "Task 2");
  EXPECT_EQ(described(first->elog_display, 2), "0:5:TS 1:9:TE 2:17:TR 3:1:OD 15:1:DLV ");
  EXPECT_EQ(display_name(first->elog_display), "Task 2");
  EXPECT_EQ(display_name(vuz_dummy_task->elog_display), "");  // the dummy task has none

  // The kernel's own display.
  int32_t vuz = -1;
  for (uint32_t d = 0; d < elog_info_struct_ptr->displays; ++d)
    if (display_name(int32_t(d)) == "VUZ") vuz = int32_t(d);
  ASSERT_GE(vuz, 0);
  EXPECT_EQ(described(vuz, 0), "4:4:IS 5:8:IE 6:32:ES 7:32:DS 8:32:EI 9:32:LI ");
}

TEST_F(VuzService, ReturnCodesOfErrorPaths) {
  vuz_task_control_block *t = vuz_create_task(vuz_dummy_task_fcn, 90, 0, nullptr, 0, 0);
  // Binding
  EXPECT_EQ(vuz_bind_interrupt(-1, 0, t, 0.0, 1, 0, nullptr), VUZ_BIND_ERR_SERVICE);
  EXPECT_EQ(vuz_define_service(0x7FFFFFF0, -1, nullptr, vuz_service_enable_fcn, vuz_service_disable_fcn, nullptr), 0);
  EXPECT_EQ(vuz_bind_interrupt(VUZ_SVC_SOFT13, 0x7FFFFF00, t, 0.0, 1, 0, nullptr), VUZ_BIND_ERR_MEMORY);
  EXPECT_EQ(vuz_bind_interrupt(VUZ_SVC_SOFT13, INT32_MAX, t, 0.0, 1, 0, nullptr), VUZ_BIND_ERR_MEMORY);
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
  EXPECT_EQ(vuz_int_status_bit_set(31, 9, -1, 8), VUZ_ERR_NO_ENTRY);
  EXPECT_EQ(vuz_int_status_bit_set(31, 5, -1, VUZ_ST_IDLE), VUZ_OK);  // sets, as its name says
  EXPECT_EQ(vuz_get_mapping_table_entry(31, 5)->status, VUZ_ST_BOUND | VUZ_ST_RT | VUZ_ST_IDLE);
  EXPECT_EQ(vuz_int_status_bit_clear(31, 5, -1, VUZ_ST_IDLE), VUZ_OK);
  EXPECT_EQ(vuz_get_mapping_table_entry(31, 5)->status, VUZ_ST_BOUND | VUZ_ST_RT);
  EXPECT_EQ(vuz_step_counter_get(31, 5, -1, &r), VUZ_OK);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(vuz_get_mapping_pos(31, 6), -1);
  // Operations on the task of an entry that does not exist change nothing.
  EXPECT_EQ(vuz_suspend_task(31, 6), 0);
  EXPECT_EQ(vuz_activate_task(99, 0), 0);
  EXPECT_EQ(vuz_get_ovc_counter(-1, 0), 0);
  EXPECT_EQ(vuz_reset_ovc_counter(31, 6), 0);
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

// Out of heap: no task record, no id used, the list unchanged; with room
// for the record but not for its name, the record is given back.
TEST_F(VuzService, CreateTaskOnAnExhaustedHeapReturnsNone) {
  auto count_tasks = [] {
    int n = 0;
    for (vuz_task_control_block *t = vuz_task_list; t; t = vuz_tcb(t->next)) ++n;
    return n;
  };
  int before = count_tasks();
  void *hole = brdlib_malloc(sizeof(vuz_task_control_block));
  ASSERT_NE(hole, nullptr);
  std::vector<void *> fill;
  for (size_t size = size_t(1) << 24; size > 0; size /= 2)
    while (void *p = brdlib_malloc(size)) fill.push_back(p);

  EXPECT_EQ(vuz_create_task(vuz_dummy_task_fcn, 7, 0, nullptr, 0, 0), nullptr);
  brdlib_free(hole);  // room for the record only
  EXPECT_EQ(vuz_create_task(vuz_dummy_task_fcn, 7, 0, nullptr, 0, 0), nullptr);
  EXPECT_EQ(count_tasks(), before);
  hole = brdlib_malloc(sizeof(vuz_task_control_block));  // the record was released
  EXPECT_NE(hole, nullptr);

  brdlib_free(hole);
  for (void *p : fill) brdlib_free(p);
  vuz_task_control_block *a = vuz_create_task(vuz_dummy_task_fcn, 7, 0, nullptr, 0, 0);
  vuz_task_control_block *b = vuz_create_task(vuz_dummy_task_fcn, 7, 0, nullptr, 0, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->task_id, a->task_id + 1);
  EXPECT_EQ(count_tasks(), before + 2);
  // A task of the dummy function has no event-log display to rename.
  EXPECT_EQ(vuz_task_name_set(a, "a name longer than thirty-one characters"), 2);
  EXPECT_STREQ(vuz_task_task_name_get(a), "a name longer than thirty-one c");
  static vuz_test_task named;
  ASSERT_NE(vuz_test_create(&named, 7), nullptr);
  EXPECT_EQ(vuz_task_name_set(named.tcb, "Timer Task 1"), 0);
  EXPECT_STREQ(vuz_task_task_name_get(named.tcb), "Timer Task 1");
}

// Software triggers: a disabled entry ignores them, downsampling 5 runs the
// task on every fifth one, a user handler replaces the task.
TEST_F(VuzService, SoftwareTriggerFollowsStatusDownsamplingAndUserHandler) {
  static vuz_test_task t;
  static int user_calls;
  vuz_test_create(&t, 80);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_SOFT13, 2, t.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  vuz_trigger_interrupt(VUZ_SVC_SOFT13, 2);
  EXPECT_EQ(t.runs, 0);  // bound, not enabled
  ASSERT_EQ(vuz_set_task_type(VUZ_SVC_SOFT13, 2, -1, 1, nullptr, 0.0, 5), VUZ_OK);
  vuz_subint_enable(VUZ_SVC_SOFT13, 2, -1);
  for (int i = 0; i < 10; ++i) vuz_trigger_interrupt(VUZ_SVC_SOFT13, 2);
  EXPECT_EQ(t.runs, 2);
  int32_t counter = 0;
  ASSERT_EQ(vuz_step_counter_get(VUZ_SVC_SOFT13, 2, -1, &counter), VUZ_OK);
  EXPECT_EQ(counter, 1);  // four triggers since the last run

  user_calls = 0;
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_SOFT13, 2, t.tcb, 0.0, 1, 0, [](int32_t) { user_calls++; }), VUZ_OK);
  vuz_subint_enable(VUZ_SVC_SOFT13, 2, -1);
  vuz_trigger_interrupt(VUZ_SVC_SOFT13, 2);
  EXPECT_EQ(user_calls, 1);
  EXPECT_EQ(t.runs, 2);
  vuz_subint_disable(VUZ_SVC_SOFT13, 2, -1);
  vuz_trigger_interrupt(VUZ_SVC_SOFT13, 2);
  EXPECT_EQ(user_calls, 1);
}

// Timer D keeps its local handler while every binding runs on this core; a
// binding that forwards switches it to the general handler for good, which
// sends the IPI over the selected link at every interrupt.
TEST_F(VuzService, ForwardingBindingSwitchesToTheGeneralHandlerForGood) {
  static vuz_test_task t;
  vuz_test_create(&t, 81);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_TIMERD, 0, t.tcb, 10.0, 1, 0, nullptr), VUZ_OK);
  EXPECT_EQ(vuz_get_service_vector(VUZ_SVC_TIMERD), vuz_h_of(vuz_timerD_handler_local));
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_TIMERD, 0, t.tcb, 10.0, 3, 5, nullptr), VUZ_OK);
  EXPECT_EQ(vuz_get_service_vector(VUZ_SVC_TIMERD), vuz_h_of(vuz_timerD_handler_general));
  vuz_enable_services();
  uint32_t sent = kvlnk_model_ipi_sent(0, 5);
  vuz_test_raise(FPGA_LINE_TIMER_D);
  EXPECT_EQ(kvlnk_model_ipi_sent(0, 5), sent + 1);
  EXPECT_EQ(t.runs, 1);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_TIMERD, 0, t.tcb, 10.0, 1, 0, nullptr), VUZ_OK);
  EXPECT_EQ(vuz_get_service_vector(VUZ_SVC_TIMERD), vuz_h_of(vuz_timerD_handler_general));
  vuz_disable_services();
}

// A link port that is not set up: binding succeeds and its line stays off.
TEST_F(VuzService, LinkPortNotSetUpLeavesItsLineDisabled) {
  static vuz_test_task t;
  vuz_test_create(&t, 82);
  ASSERT_EQ(kv3720_lw_initialized(0), 0);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_LINK0, 3, t.tcb, 0.0, 1, 3, nullptr), VUZ_OK);
  EXPECT_EQ(kv3720_get_hardware_int_bm() & (1u << 12), 0u);
  EXPECT_EQ(vuz_get_mapping_table_entry(VUZ_SVC_LINK0, 3)->status & VUZ_ST_HW_INIT, 0);
}

// Timer A is reprogrammed only when bound faster than ever before.
TEST_F(VuzService, TimerReprogrammedOnlyWhenBoundFaster) {
  static vuz_test_task t;
  vuz_test_create(&t, 83);
  auto period = [] { return hw_rd32(BRD_FPGA_BASE + FPGA_REG_TMRA_PERIOD); };
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_TIMERA, 0, t.tcb, 0.001, 1, 0, nullptr), VUZ_OK);
  uint32_t ms = period();
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_TIMERA, 0, t.tcb, 0.002, 1, 0, nullptr), VUZ_OK);
  EXPECT_EQ(period(), ms);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_TIMERA, 0, t.tcb, 0.0005, 1, 0, nullptr), VUZ_OK);
  EXPECT_EQ(period() + 1, (ms + 1) / 2);
  kv3720_timerA_period_set(0.001);  // back to the other tests' base step
}

// A link-port interrupt announcing sub-interrupts (IPI 13) with three
// pending: three tasks are registered and the scheduler runs once, the
// most urgent first.
TEST_F(VuzService, LinkPortSubInterruptsRegisterTasksAndScheduleOnce) {
  static vuz_test_task a, b, c;
  static std::vector<int> order;
  static int leaves;
  order.clear();
  order.reserve(8);
  leaves = 0;
  kv3720_lw_port saved = atLwPort[0];
  atLwPort[0] = {0, 1, 1, 0};  // a physical link, synchronised
  vuz_test_create(&c, 32);
  vuz_test_create(&a, 30);
  vuz_test_create(&b, 31);
  a.body = [](vuz_test_task *) { order.push_back(30); };
  b.body = [](vuz_test_task *) { order.push_back(31); };
  c.body = [](vuz_test_task *) { order.push_back(32); };
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_LINK0, 16, c.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_LINK0, 17, a.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_LINK0, 18, b.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  EXPECT_NE(kv3720_get_hardware_int_bm() & (1u << 12), 0u);  // line 13 switched on
  vuz_enable_services();
  for (int j : {0, 1, 2}) kvlnk_model_sint_raise(0, j);
  vuz_background_leave_hook_fcn_set([] { leaves++; });
  int s = plat_irq_save();
  vuz_get_service_vector(VUZ_SVC_LINK0)(13);
  plat_irq_restore(s);
  vuz_background_leave_hook_fcn_set(nullptr);
  EXPECT_EQ(order, (std::vector<int>{30, 31, 32}));
  EXPECT_EQ(leaves, 1);
  EXPECT_EQ(vuz_hp_registered_task, nullptr);
  vuz_disable_services();
  atLwPort[0] = saved;
}

}  // namespace
