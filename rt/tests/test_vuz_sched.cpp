// Scheduler: nesting by priority, overrun policies, rate dividers,
// suspension. Time is stepped: timer A expires in the FPGA model and its
// line goes through the low-level entry to the kernel; lines of more and
// less urgent tasks are raised from inside a running task.
#include <string>
#include <vector>

#include "platform/board_time.h"
#include "platform/fpga.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_llint.h"
#include "rt/kvelog.h"
#include "rt/kvmsg.h"
#include "rt/tests/kit/board_kit.h"
#include "rt/tests/kit/vuz_kit.h"

namespace {

std::vector<std::string> trace;

class VuzSched : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vuz_test_board_up(); }
  void SetUp() override {
    trace.clear();
    trace.reserve(64);  // appended to inside interrupts: no growth there
    vuz_overrun_flag_clear();
    if (*vuz_status == 1) vuz_leave_idle_mode();
    kv3720_cfg()->stop_word = 0;
    kv3720_cfg()->host_subint = 0;
  }
};

constexpr int32_t kTimerLine = 11;

// Binds a task to timer A at 1 ms, mode 1, periodic time, enabled.
void bind_timer(vuz_task_control_block *t) {
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_TIMERA, vuz_get_subentry(1, 0, 0), t, 0.001, 1, 0, nullptr), VUZ_OK);
  ASSERT_EQ(vuz_set_task_type(1, 0, -1, 0, nullptr, 0.0, 1), VUZ_OK);
  vuz_enable_services();
}

vuz_test_task low, high, mid;
int level_low, level_high, level_mid;

TEST_F(VuzSched, MoreUrgentNestsAndLessUrgentRunsAfter) {
  vuz_test_create(&low, 40);
  vuz_test_create(&high, 10);
  vuz_test_create(&mid, 60);
  bind_timer(low.tcb);
  // Timer D far slower than the test's clock steps: its line is raised by hand.
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_TIMERD, 0, high.tcb, 10.0, 1, 0, nullptr), VUZ_OK);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_HOST, 0, mid.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  vuz_enable_services();

  low.body = [](vuz_test_task *) {
    level_low = kv3720_isr_nesting_level;
    trace.push_back("low-start");
    vuz_test_raise(FPGA_LINE_HOST);  // less urgent: only made ready
    trace.push_back(mid.tcb->state == VUZ_TASK_READY ? "mid-ready" : "mid-not-ready");
    vuz_test_raise(FPGA_LINE_TIMER_D);  // more urgent: runs inside
    trace.push_back("low-end");
  };
  high.body = [](vuz_test_task *) {
    level_high = kv3720_isr_nesting_level;
    trace.push_back("high");
    EXPECT_EQ(vuz_current_task, high.tcb);
    EXPECT_EQ(vuz_tcb(high.tcb->interrupted_task), low.tcb);
    EXPECT_EQ(low.tcb->state, VUZ_TASK_RUNNING);
  };
  mid.body = [](vuz_test_task *) {
    level_mid = kv3720_isr_nesting_level;
    trace.push_back("mid");
    EXPECT_EQ(low.tcb->state, VUZ_TASK_IDLE);
    EXPECT_EQ(vuz_tcb(mid.tcb->interrupted_task), low.tcb);
  };

  uint64_t taken = plat_irq_taken.load();
  vuz_test_tick();
  EXPECT_EQ(trace, (std::vector<std::string>{"low-start", "mid-ready", "high", "low-end", "mid"}));
  EXPECT_EQ(plat_irq_taken.load() - taken, 3u);  // every request went through the low-level entry
  EXPECT_EQ(level_low, 1);
  EXPECT_EQ(level_high, 2);
  EXPECT_EQ(level_mid, 1);  // run by the timer interrupt's dispatch loop
  EXPECT_EQ(kv3720_isr_nesting_level, 0);
  EXPECT_EQ(vuz_current_task, nullptr);
  EXPECT_EQ(low.tcb->task_calls, 1.0);
  EXPECT_EQ(high.tcb->task_calls, 1.0);
  EXPECT_EQ(mid.tcb->state, VUZ_TASK_IDLE);
  EXPECT_EQ(vuz_end_of_ready_queue[60], nullptr);
  EXPECT_EQ(kv3720_get_interrupt_flag(kTimerLine), 0);
  vuz_disable_services();
}

vuz_test_task eq1, eq2;

TEST_F(VuzSched, EqualPriorityWaitsWithPolicy0AndPreemptsOtherwise) {
  vuz_test_create(&eq1, 50);
  vuz_test_create(&eq2, 50);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_SOFT12, 3, eq1.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_SOFT12, 4, eq2.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  vuz_enable_services();
  eq1.body = [](vuz_test_task *) {
    trace.push_back("first-start");
    vuz_trigger_interrupt(VUZ_SVC_SOFT12, 4);
    trace.push_back("first-end");
  };
  eq2.body = [](vuz_test_task *) { trace.push_back("second"); };

  for (int32_t policy : {0, 1}) {
    SCOPED_TRACE(policy);
    trace.clear();
    ASSERT_EQ(vuz_task_scheduling_policy_set(VUZ_SVC_SOFT12, 4, -1, policy), VUZ_OK);
    vuz_trigger_interrupt(VUZ_SVC_SOFT12, 3);
    if (policy == 0)
      EXPECT_EQ(trace, (std::vector<std::string>{"first-start", "first-end", "second"}));
    else
      EXPECT_EQ(trace, (std::vector<std::string>{"first-start", "second", "first-end"}));
    EXPECT_EQ(eq1.tcb->state, VUZ_TASK_IDLE);
    EXPECT_EQ(eq2.tcb->state, VUZ_TASK_IDLE);
  }
}

// --- Overruns ---------------------------------------------------------------

int ticks_inside = 0;
std::vector<int32_t> ovc_calls;  // ovc_counter seen at each overrun-function call

void count_ovc(vuz_task_control_block *t) { ovc_calls.push_back(t->ovc_counter); }
void stop_ovc(vuz_task_control_block *t) {
  ovc_calls.push_back(t->ovc_counter);
  vuz_default_overrun_fcn(t);
}

// The first execution spans ticks_inside further timer ticks.
void span_ticks(vuz_test_task *self) {
  if (self->runs != 1) return;
  for (int i = 0; i < ticks_inside; ++i) vuz_test_tick();
}

vuz_test_task slow;

TEST_F(VuzSched, Type2CatchesUpMissedSteps) {
  vuz_test_create(&slow, 1, 2, count_ovc, 10);
  slow.body = span_ticks;
  bind_timer(slow.tcb);
  ticks_inside = 3;
  ovc_calls.clear();
  ovc_calls.reserve(16);
  vuz_test_tick();
  EXPECT_EQ(slow.runs, 4);  // the activation and the three missed steps, back to back
  EXPECT_EQ(slow.tcb->ovc_counter, 3);
  EXPECT_EQ(slow.tcb->task_calls, 4.0);
  EXPECT_TRUE(ovc_calls.empty());
  EXPECT_EQ(slow.tcb->state, VUZ_TASK_IDLE);
  EXPECT_EQ(vuz_overrun_flag_get(), 0);
  vuz_disable_services();
}

// A type-2 task with maximum 10 whose first execution spans 13 ticks: its
// overrun function (the kernel's default reaction) runs at the 11th overrun
// and idle mode is entered; none of the queued repeats may run afterwards.
// With timer A as the idle interrupt the remaining ticks reach the idle
// function; with the default idle service the timer line is switched off.
struct stop_case {
  const char *name;
  bool timer_is_idle_interrupt;
  int idle_calls_inside;  // ticks 12 and 13
};

vuz_test_task stopper;

TEST_F(VuzSched, Type2Max10StopsAtEleventhOverrunAndRunsNoQueuedRepeat) {
  const stop_case cases[] = {{"default idle service", false, 0}, {"timer A idle interrupt", true, 2}};
  vuz_test_create(&stopper, 1, 2, stop_ovc, 10);
  stopper.body = span_ticks;
  // The software service 0 entry that serves as the default idle interrupt.
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_SOFT0, 0, nullptr, 0.0, 1, 0, [](int32_t) {}), VUZ_OK);
  for (const stop_case &c : cases) {
    SCOPED_TRACE(c.name);
    bind_timer(stopper.tcb);
    ASSERT_EQ(c.timer_is_idle_interrupt ? vuz_define_idle_service(VUZ_SVC_TIMERA, 0)
                                        : vuz_define_idle_service(VUZ_SVC_SOFT0, 0),
              VUZ_OK);
    vuz_reset_tasks();
    stopper.runs = 0;
    vuz_overrun_flag_clear();
    ticks_inside = 13;
    ovc_calls.clear();
    ovc_calls.reserve(16);
    vuz_test_idle_calls = 0;
    uint64_t taken = plat_irq_taken.load();

    vuz_test_tick();

    ASSERT_EQ(ovc_calls.size(), 1u);
    EXPECT_EQ(ovc_calls[0], 10);  // at the 11th overrun, before it is counted
    EXPECT_EQ(stopper.tcb->ovc_counter, 11);
    EXPECT_EQ(vuz_overrun_flag_get(), 1);
    EXPECT_EQ(*vuz_status, 1);
    EXPECT_EQ(stopper.runs, 1);  // none of the queued repeats ran
    EXPECT_EQ(stopper.tcb->task_calls, 1.0);
    EXPECT_EQ(stopper.tcb->state, VUZ_TASK_IDLE);
    EXPECT_EQ(vuz_current_task, nullptr);
    EXPECT_EQ(vuz_test_idle_calls, c.idle_calls_inside);
    // The first tick and the nested ones that found the line unmasked.
    EXPECT_EQ(plat_irq_taken.load() - taken, 12u + uint64_t(c.idle_calls_inside));
    EXPECT_EQ(kv3720_get_interrupt_flag(kTimerLine), c.timer_is_idle_interrupt ? 0 : 1);

    // Further ticks in idle mode run no task.
    for (int i = 0; i < 3; ++i) vuz_test_tick();
    EXPECT_EQ(stopper.runs, 1);
    EXPECT_EQ(vuz_test_idle_calls, c.idle_calls_inside + (c.timer_is_idle_interrupt ? 3 : 0));

    // Leaving idle mode switches the timer back on without its stale
    // request; the next tick runs the task again.
    vuz_leave_idle_mode();
    EXPECT_EQ(kv3720_get_interrupt_flag(kTimerLine), 0);
    vuz_test_tick();
    EXPECT_EQ(stopper.runs, 2);
    EXPECT_EQ(stopper.tcb->ovc_counter, 11);
    vuz_disable_services();
  }
}

vuz_test_task lossy;

TEST_F(VuzSched, Type0CountsOnlyAndLosesMissedSteps) {
  vuz_test_create(&lossy, 1, 0, nullptr, 0);
  lossy.body = span_ticks;
  bind_timer(lossy.tcb);
  ticks_inside = 4;
  vuz_test_tick();
  EXPECT_EQ(lossy.runs, 1);
  EXPECT_EQ(lossy.tcb->ovc_counter, 4);
  EXPECT_EQ(vuz_get_ovc_counter(VUZ_SVC_TIMERA, 0), 4);
  EXPECT_EQ(vuz_reset_ovc_counter(VUZ_SVC_TIMERA, 0), 4);
  EXPECT_EQ(lossy.tcb->ovc_counter, 0);
  vuz_disable_services();
}

// --- Rate dividers ------------------------------------------------------------

vuz_test_task r1, r10, r05;

TEST_F(VuzSched, RateDividersFollowTheFastestSampleTime) {
  constexpr int32_t svc = 20;  // a fresh software service
  vuz_test_create(&r1, 60);
  vuz_test_create(&r10, 61);
  vuz_test_create(&r05, 59);
  ASSERT_EQ(vuz_bind_interrupt(svc, 0, r1.tcb, 0.001, 1, 0, nullptr), VUZ_OK);
  ASSERT_EQ(vuz_bind_interrupt(svc, 1, r10.tcb, 0.010, 1, 0, nullptr), VUZ_OK);
  EXPECT_EQ(r1.tcb->rate_divider, 1);
  EXPECT_EQ(r10.tcb->rate_divider, 10);
  ASSERT_EQ(vuz_bind_interrupt(svc, 2, r05.tcb, 0.0005, 1, 0, nullptr), VUZ_OK);
  EXPECT_EQ(r1.tcb->rate_divider, 2);
  EXPECT_EQ(r10.tcb->rate_divider, 20);
  EXPECT_EQ(r05.tcb->rate_divider, 1);

  for (int i = 0; i < 40; ++i) {
    int s = plat_irq_save();  // as from a service handler
    vuz_rate_scheduler(svc, 0);
    plat_irq_restore(s);
  }
  EXPECT_EQ(r05.runs, 40);
  EXPECT_EQ(r1.runs, 20);
  EXPECT_EQ(r10.runs, 2);
}

// The rate scheduler's interrupt lock does not extend over the task it
// runs: a task taking 200 us leaves no 200 us lock in the statistics, while
// a 20 us lock inside the task is recorded.
vuz_test_task busy;

TEST_F(VuzSched, TaskTimeIsNotCountedAsInterruptLock) {
  constexpr int32_t svc = 21;
  vuz_test_create(&busy, 62);
  ASSERT_EQ(vuz_bind_interrupt(svc, 0, busy.tcb, 0.001, 1, 0, nullptr), VUZ_OK);
  brdlib_vuz_set_rt_mode(1);
  brdlib_int_disable_max_time = 0;
  busy.body = [](vuz_test_task *) { plat_time_advance_s(200e-6); };
  int s = plat_irq_save();
  vuz_rate_scheduler(svc, 0);
  plat_irq_restore(s);
  EXPECT_EQ(busy.runs, 1);
  EXPECT_EQ(brdlib_int_disable_max_time, 0u);

  busy.body = [](vuz_test_task *) {
    uint32_t l = brdlib_int_lock();
    plat_time_advance_s(20e-6);
    brdlib_int_unlock(l);
  };
  s = plat_irq_save();
  vuz_rate_scheduler(svc, 0);
  plat_irq_restore(s);
  EXPECT_EQ(busy.runs, 2);
  EXPECT_EQ(brdlib_int_disable_max_time, uint64_t(20e-6 * BRDKIT_CPU_HZ));
  brdlib_vuz_set_rt_mode(0);
}

// Time type 1: a task triggered in the reference's period takes the
// reference's absolute time plus the time between the two triggers; after
// idle mode, while the reference has not run again, one reference period
// more. Inside the task, board times map to simulation time.
vuz_test_task ref, follower;
double follower_simtime;

TEST_F(VuzSched, TimeType1FollowsItsReferenceAcrossIdleMode) {
  vuz_test_create(&ref, 2);
  vuz_test_create(&follower, 3);
  bind_timer(ref.tcb);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_SOFT13, 5, follower.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  ASSERT_EQ(vuz_set_task_type(VUZ_SVC_SOFT13, 5, -1, 1, ref.tcb, 0.0, 1), VUZ_OK);
  vuz_enable_services();
  follower.body = [](vuz_test_task *) { follower_simtime = vuz_kvts_time_to_simtime_convert(ts_time_read() + 0.0005); };

  for (int i = 0; i < 3; ++i) vuz_test_tick();
  ASSERT_EQ(ref.tcb->task_calls, 3.0);
  double ref_abs = ts_time_calculate(&ref.tcb->absolute_time);
  EXPECT_NEAR(ref_abs, 0.002, 1e-9);
  vuz_trigger_interrupt(VUZ_SVC_SOFT13, 5);
  EXPECT_NEAR(ts_time_calculate(&follower.tcb->absolute_time), ref_abs, 1e-9);
  EXPECT_NEAR(follower_simtime, ref_abs + 0.0005, 1e-9);

  vuz_enter_idle_mode();
  vuz_leave_idle_mode();
  vuz_trigger_interrupt(VUZ_SVC_SOFT13, 5);
  EXPECT_NEAR(ts_time_calculate(&follower.tcb->absolute_time), ref_abs + 0.001, 1e-9);

  vuz_test_tick();
  EXPECT_EQ(ref.tcb->task_calls, 4.0);
  vuz_trigger_interrupt(VUZ_SVC_SOFT13, 5);
  EXPECT_NEAR(ts_time_calculate(&follower.tcb->absolute_time), ts_time_calculate(&ref.tcb->absolute_time), 1e-9);
  EXPECT_EQ(follower.runs, 3);
  vuz_disable_services();
}

// --- Suspension and task data --------------------------------------------------

vuz_test_task susp;

TEST_F(VuzSched, SuspendedTasksIgnoreTriggers) {
  vuz_test_create(&susp, 70);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_SOFT12, 6, susp.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  vuz_enable_services();
  EXPECT_EQ(vuz_suspend_task(VUZ_SVC_SOFT12, 6), 1);
  EXPECT_EQ(vuz_suspend_task(VUZ_SVC_SOFT12, 6), 0);
  vuz_trigger_interrupt(VUZ_SVC_SOFT12, 6);
  EXPECT_EQ(susp.runs, 0);
  EXPECT_EQ(susp.tcb->ovc_counter, 0);
  EXPECT_EQ(vuz_activate_task(VUZ_SVC_SOFT12, 6), 1);
  EXPECT_EQ(vuz_activate_task(VUZ_SVC_SOFT12, 6), 0);

  // A pending activation is dropped by a trigger and leaves the task idle.
  susp.tcb->state = VUZ_TASK_SUSPENDED_PENDING;
  vuz_trigger_interrupt(VUZ_SVC_SOFT12, 6);
  EXPECT_EQ(susp.tcb->state, VUZ_TASK_SUSPENDED);
  EXPECT_EQ(vuz_activate_task(VUZ_SVC_SOFT12, 6), 1);
  EXPECT_EQ(susp.tcb->state, VUZ_TASK_IDLE);

  susp.body = [](vuz_test_task *) { EXPECT_EQ(vuz_suspend_task(VUZ_SVC_SOFT12, 6), 0); };
  vuz_trigger_interrupt(VUZ_SVC_SOFT12, 6);
  EXPECT_EQ(susp.runs, 1);
}

vuz_test_task timed;

TEST_F(VuzSched, TaskCallsAndTimeType0AfterReset) {
  vuz_test_create(&timed, 1);
  bind_timer(timed.tcb);
  double &published = *vuz_test_board_double();
  published = -1.0;
  vuz_task_infopointer_set(timed.tcb, 2, &published);
  timed.body = [](vuz_test_task *self) { EXPECT_EQ(self->tcb->task_calls, double(self->runs)); };
  for (int i = 0; i < 3; ++i) vuz_test_tick();
  EXPECT_EQ(timed.tcb->task_calls, 3.0);
  EXPECT_EQ(published, 3.0);
  EXPECT_NEAR(ts_time_calculate(&timed.tcb->absolute_time), 0.002, 1e-9);

  vuz_reset_tasks();
  EXPECT_EQ(published, 0.0);
  timed.body = nullptr;
  timed.tcb->time_offset = 0.5;
  vuz_test_tick();
  EXPECT_EQ(timed.tcb->task_calls, 1.0);
  EXPECT_NEAR(ts_time_calculate(&timed.tcb->absolute_time), 0.5, 1e-9);
  vuz_disable_services();
  vuz_task_infopointer_set(timed.tcb, 2, nullptr);
  EXPECT_EQ(vuz_kvts_time_to_simtime_convert(1.0), 0.0);  // background
}

// The kernel's events of one timer tick whose task spans a second tick:
// entry, ready, start, the nested tick's entry, overrun and exit, end, exit.
vuz_test_task logged;

TEST_F(VuzSched, EventsOfATickWithANestedOverrun) {
  vuz_test_create(&logged, 1, 0, nullptr, 0);
  logged.body = span_ticks;
  bind_timer(logged.tcb);
  ticks_inside = 1;
  uint32_t id = uint32_t(logged.tcb->task_id);
  elog_buffer_index = 0;
  elog_category_write(0xFFFFFFFFu);
  vuz_test_tick();
  elog_category_write(0);
  std::vector<std::vector<uint32_t>> got;
  for (uint32_t i = 0; i < elog_buffer_index; ++i) {
    const elog_record &r = elog_buffer_ptr[i];
    got.push_back({r.code, r.value, r.object_id});
  }
  EXPECT_EQ(got, (std::vector<std::vector<uint32_t>>{{0x804, 0, 11},
                                                    {0x202, 1, id},
                                                    {0x100, 1, id},
                                                    {0x804, 0, 11},
                                                    {0x403, 1, id},
                                                    {0x805, 0, 11},
                                                    {0x101, 1, id},
                                                    {0x805, 0, 11}}));
  vuz_disable_services();
}

// The task list as info messages, printed from a running task while a
// task of the same priority waits behind it as the end of the ready queue.
vuz_test_task first90, second90;
std::vector<std::string> printed;

TEST_F(VuzSched, TaskListPrintShowsStatesMarksAndNeighbours) {
  vuz_test_create(&first90, 90);
  vuz_test_create(&second90, 90);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_SOFT12, 8, first90.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_SOFT12, 9, second90.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  vuz_enable_services();
  first90.body = [](vuz_test_task *) {
    vuz_trigger_interrupt(VUZ_SVC_SOFT12, 9);
    vuz_task_list_print("in task");
  };
  printed.clear();
  msg_debug_hook_set([](int cls, int, int submodule, int number, const char *text) {
    if (cls == 1 && submodule == 0 && number == 0) printed.push_back(text);
    return 0;
  });
  vuz_trigger_interrupt(VUZ_SVC_SOFT12, 8);
  msg_debug_hook_set(nullptr);

  auto line_of = [](const vuz_test_task &t) {
    std::string head = "task " + std::to_string(t.tcb->task_id) + ",";
    for (const std::string &l : printed)
      if (l.rfind(head, 0) == 0) return l;
    return std::string();
  };
  const std::string n1 = "Task " + std::to_string(first90.tcb->task_id);
  const std::string n2 = "Task " + std::to_string(second90.tcb->task_id);
  vuz_task_control_block *before = vuz_tcb(first90.tcb->prev);  // none when run alone
  const std::string before_name = before ? vuz_task_task_name_get(before) : "None";
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.front(), "#---- in task ------------------------------------------------#");
  EXPECT_EQ(printed.back(), "#------------------------------------------------------------#");
  EXPECT_EQ(line_of(first90), "task " + std::to_string(first90.tcb->task_id) + ", ~" + n1 +
                                  "~ Prio 90, State 2, EORQ[90]: ~" + n2 + "~, prev: ~" + before_name + "~");
  EXPECT_EQ(line_of(second90), "task " + std::to_string(second90.tcb->task_id) + ", ~" + n2 +
                                   "~ Prio 90, State 1, EORQ[90]: ~" + n2 + "~, prev: ~" + n1 + "~");
  EXPECT_EQ(printed.size(), 2u + [] {
    size_t n = 0;
    for (vuz_task_control_block *t = vuz_task_list; t; t = vuz_tcb(t->next)) ++n;
    return n;
  }());
  EXPECT_EQ(second90.runs, 1);
  vuz_disable_services();
}

}  // namespace
