// Interval timer in stepped time: far events, pool limit, minimum
// distances, periodic activation, deadlines, parking and re-gridding, and
// the pool running out while an entry is enabled again.
#include "rt/tests/kit/vuz_kit.h"

#include <vector>

#include "platform/board_time.h"
#include "rt/vuz_it.h"

namespace {

// Moves the stepped board clock forward by seconds in increments of step. The default is 1 ms.
// Long spans use 1 s steps, and cases that depend on late handling use finer steps.
void run_for(double seconds, double step = 0.001) { vuz_test_run_for(seconds, step); }

// Cancels the head again and again until the queue is empty. The loop only ends if each cancel
// unlinks the event it is given.
void cancel_all() {
  while (vuz_it_p_next_event) vuz_it_event_cancel(vuz_it_p_next_event);
}

// A task bound to service 14, subentry k, enabled.
void bind14(vuz_test_task *t, int32_t k, double sample_time, int32_t priority = 10) {
  // Creates the task only on the first call, so a static task bound again keeps its control block.
  // Resetting runs makes each test count only its own activations.
  if (!t->tcb) vuz_test_create(t, priority);
  t->runs = 0;
  // A nonzero sample_time makes the binding queue a periodic event at once, as
  // PeriodicTaskKeepsItsPhase sees a queue length of 1 right after binding.
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_INTERVAL, k, t->tcb, sample_time, 1, 0, nullptr), VUZ_OK);
  vuz_subint_enable(VUZ_SVC_INTERVAL, k, -1);
}

// The board comes up once per suite. TearDown empties the queue and then requires vuz_it_free_idx
// back at 0, so an event a test takes and never returns to the pool fails that test.
class VuzIt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vuz_test_board_up(); }
  void TearDown() override {
    cancel_all();
    EXPECT_EQ(vuz_it_free_idx, 0);
  }
};

TEST_F(VuzIt, TimerConstantsFollowTheBusClock) {
  // A bus clock of 25 MHz: one tick is 40 ns, so 1 ms is 25000 ticks.
  EXPECT_DOUBLE_EQ(vuz_it_tics_per_second, 25e6);
  // 2^32 ticks at 25e6 per second: 4294967296 / 25e6 = 171.79869184 s, one full turn of the 32-bit
  // counter.
  EXPECT_DOUBLE_EQ(vuz_it_max_timer_interval, 171.79869184);
  // 2.283e-06 s * 25e6 = 57.075 ticks; doubled this is 114.15, truncated to 114.
  EXPECT_EQ(vuz_it_cancel_tic_offset, int32_t(2.283e-06 * 25e6 * 2.0));
  // Tripled, 57.075 gives 171.225, truncated to 171.
  EXPECT_EQ(vuz_it_tics_offset_isr, int32_t(2.283e-06 * 25e6 * 3.0));
}

TEST_F(VuzIt, EventFourHundredSecondsAheadStaysUnarmedUntilDue) {
  static vuz_test_task t;
  bind14(&t, 1, 0.0);
  uint32_t count = vuz_it_timer_get();
  vuz_it_event *ev = vuz_it_task_register_rel(VUZ_SVC_INTERVAL, 1, -1, 400.0, 0.0, 0.0, nullptr);
  ASSERT_NE(ev, nullptr);
  EXPECT_FALSE(ev->flags & VUZ_IT_ARMED);
  // The counter wraps twice before the event is due: 400 * 25e6 - 2 * 2^32 = 1e10 - 8589934592 =
  // 1410065408 ticks past the present count, taken modulo 2^32.
  uint32_t ticks = uint32_t(uint64_t((400.0 - 2.0 * vuz_it_max_timer_interval) * 25e6));
  EXPECT_EQ(ev->timer_value, count + ticks);
  // After 220 s, 180 s remain, still more than one 171.8 s turn.
  run_for(220.0, 1.0);
  EXPECT_EQ(t.runs, 0);
  EXPECT_FALSE(ev->flags & VUZ_IT_ARMED);  // still more than one turn ahead
  run_for(179.0, 1.0);                     // 399 s: within a turn, armed, not due
  EXPECT_EQ(t.runs, 0);
  EXPECT_TRUE(ev->flags & VUZ_IT_ARMED);
  // vuz_it_event_status returns the time still left, here the last 1 s.
  EXPECT_NEAR(vuz_it_event_status(ev), 1.0, 1e-6);
  run_for(1.0, 0.01);
  EXPECT_EQ(t.runs, 1);
  EXPECT_EQ(vuz_test_it_queue_length(), 0);
}

TEST_F(VuzIt, EqualDueTimesFireInTheOrderQueued) {
  static std::vector<int> order;
  order.clear();
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_INTERVAL, 2, nullptr, 0.0, 1, 0, [](int32_t) { order.push_back(2); }), VUZ_OK);
  ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_INTERVAL, 3, nullptr, 0.0, 1, 0, [](int32_t) { order.push_back(3); }), VUZ_OK);
  vuz_subint_enable(VUZ_SVC_INTERVAL, 2, -1);
  vuz_subint_enable(VUZ_SVC_INTERVAL, 3, -1);
  ts_timestamp now, at, d;
  ts_timestamp_read(&now);
  ts_timestamp_calculate(0.002, &d);
  ts_timestamp_add(&now, &d, &at);
  // Subentry 3 is queued twice at the same instant. Each registration takes its own event, and
  // ties keep registration order.
  for (int32_t k : {3, 2, 3}) ASSERT_NE(vuz_it_task_register_abs(VUZ_SVC_INTERVAL, k, -1, &at, nullptr, 0.0), nullptr);
  run_for(0.003);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 3}));
}

TEST_F(VuzIt, PoolOf128EventsRefusesThe129th) {
  static vuz_test_task t;
  bind14(&t, 4, 0.0);
  for (int i = 0; i < 128; ++i)
    ASSERT_NE(vuz_it_task_register_rel(VUZ_SVC_INTERVAL, 4, -1, 10.0 + i * 1e-3, 0.0, 0.0, nullptr), nullptr);
  // vuz_it_free_idx counts the events taken from the pool, so the pool is now full.
  EXPECT_EQ(vuz_it_free_idx, 128);
  EXPECT_EQ(vuz_it_task_register_rel(VUZ_SVC_INTERVAL, 4, -1, 5.0, 0.0, 0.0, nullptr), nullptr);
  ts_timestamp now, due;
  ts_timestamp_read(&now);
  ts_timestamp_calculate(5.0, &due);
  int32_t status = -1;
  int32_t e = vuz_get_mapping_pos(VUZ_SVC_INTERVAL, 4);
  uint32_t lock = brdlib_int_lock();
  // The lower-level register is called with interrupts locked, as it expects. It returns nullptr
  // and reports the reason through status.
  EXPECT_EQ(vuz_it_event_register(VUZ_SVC_INTERVAL, 4, e, &due, &now, vuz_it_timer_get(), 5.0, 6e-06, 0, &status),
            nullptr);
  brdlib_int_unlock(lock);
  EXPECT_EQ(status, VUZ_IT_NO_EVENT);
  // Subentry 4 was bound with sample time 0, so none of the 128 events is periodic and the reset
  // leaves nothing behind.
  vuz_it_queue_reset();  // one-shot events all go
  EXPECT_EQ(vuz_test_it_queue_length(), 0);
  EXPECT_EQ(t.runs, 0);
}

TEST_F(VuzIt, StartCloserThanMinimumDistanceFiresAtOnceWhenEnabled) {
  struct Case {
    double sample_time;
    bool enabled;
    int runs;
    bool next_event;
  };
  // The fields are sample time, whether the subentry stays enabled, the expected runs, and whether
  // the register call returns an event. A start of 5 us is always closer than the minimum
  // distance. The task runs at once only when enabled. A periodic binding still gets an event for
  // its next period.
  const Case cases[] = {{0.0, true, 1, false}, {0.01, true, 1, true}, {0.0, false, 0, false}, {0.01, false, 0, true}};
  int32_t k = 5;
  for (const Case &c : cases) {
    SCOPED_TRACE(k);
    static vuz_test_task tasks[4];
    // Each case uses its own task and subentry, 5 to 8, so earlier bindings cannot interfere.
    vuz_test_task *t = &tasks[k - 5];
    bind14(t, k, c.sample_time);
    cancel_all();  // the first periodic event of the binding
    if (!c.enabled) vuz_subint_disable(VUZ_SVC_INTERVAL, k, -1);
    vuz_it_event *ev = vuz_it_task_register_rel(VUZ_SVC_INTERVAL, k, -1, 5e-06, 0.0, 0.0, nullptr);
    EXPECT_EQ(t->runs, c.runs);
    EXPECT_EQ(ev != nullptr, c.next_event);
    if (ev) {
      // The returned event lies one sample period ahead, so its remaining time equals sample_time.
      EXPECT_NEAR(vuz_it_event_status(ev), c.sample_time, 1e-6);
    }
    cancel_all();
    vuz_subint_disable(VUZ_SVC_INTERVAL, k, -1);
    ++k;
  }
}

TEST_F(VuzIt, PeriodicTaskKeepsItsPhase) {
  static vuz_test_task t;
  bind14(&t, 9, 0.001);
  ASSERT_EQ(vuz_test_it_queue_length(), 1);
  vuz_it_event *first = vuz_it_p_next_event;
  uint32_t phase = first->timer_value;
  // Steps of 0.3 ms against a 1 ms period mean each activation is seen up to one step late.
  run_for(0.0201, 0.0003);  // handled late by up to one step, never drifting
  EXPECT_GE(t.runs, 19);
  ASSERT_EQ(vuz_test_it_queue_length(), 1);
  // The next due count is the first phase plus runs * 25000 ticks; for example, 20 runs give
  // 500000. Late handling therefore does not shift the grid.
  EXPECT_EQ(vuz_it_p_next_event->timer_value - phase, uint32_t(t.runs) * 25000u);
  vuz_subint_disable(VUZ_SVC_INTERVAL, 9, -1);
}

TEST_F(VuzIt, DeadlineViolationCountedOnlyWhenTheRunOutlastsIt) {
  static vuz_test_task quick, slow;
  static int dlv_calls = 0;
  bind14(&quick, 10, 0.0);
  bind14(&slow, 11, 0.0);
  // This run advances board time by 1 ms, so it is still running when its deadline comes. The
  // quick task's run takes no time.
  slow.body = [](vuz_test_task *) { plat_time_advance_s(0.001); };
  vuz_it_dlv_fcn_set(slow.tcb, [](vuz_task_control_block *) { dlv_calls++; });
  quick.tcb->dlv_counter = slow.tcb->dlv_counter = 0;
  // The start is 1 ms ahead with a deadline value of 1.5 ms. A run that ends before the deadline
  // removes the deadline event with it.
  ASSERT_NE(vuz_it_task_register_rel(VUZ_SVC_INTERVAL, 10, -1, 0.001, 0.0015, 0.0, nullptr), nullptr);
  run_for(0.003);
  EXPECT_EQ(quick.runs, 1);
  EXPECT_EQ(quick.tcb->dlv_counter, 0);
  EXPECT_EQ(vuz_test_it_queue_length(), 0);  // the deadline went with the end of the run
  ASSERT_NE(vuz_it_task_register_rel(VUZ_SVC_INTERVAL, 11, -1, 0.001, 0.0015, 0.0, nullptr), nullptr);
  run_for(0.003);
  EXPECT_EQ(slow.runs, 1);
  EXPECT_EQ(slow.tcb->dlv_counter, 1);
  EXPECT_EQ(dlv_calls, 1);
  // Once the run ends, the task no longer refers to an interval event.
  EXPECT_EQ(slow.tcb->it_event, 0u);
  // A deadline already passed counts at once.
  vuz_it_event *ev = vuz_it_task_register_rel(VUZ_SVC_INTERVAL, 11, -1, 0.001, 5e-6, 0.0, nullptr);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(slow.tcb->dlv_counter, 2);
  EXPECT_EQ(dlv_calls, 2);
  // Because the violation was already counted, no deadline event was queued for it.
  EXPECT_EQ(ev->deadline_event, nullptr);
  vuz_subint_disable(VUZ_SVC_INTERVAL, 10, -1);
  vuz_subint_disable(VUZ_SVC_INTERVAL, 11, -1);
}

TEST_F(VuzIt, QueueResetKeepsPeriodicEvents) {
  static vuz_test_task p, o;
  bind14(&p, 12, 0.01);
  bind14(&o, 13, 0.0);
  ASSERT_NE(vuz_it_task_register_rel(VUZ_SVC_INTERVAL, 13, -1, 1.0, 0.0, 0.0, nullptr), nullptr);
  EXPECT_EQ(vuz_test_it_queue_length(), 2);
  vuz_it_queue_reset();
  ASSERT_EQ(vuz_test_it_queue_length(), 1);
  // Only the periodic event of subentry 12 survives. The one-shot event of 13 is gone.
  EXPECT_EQ(vuz_it_p_next_event->subentry, 12);
  vuz_subint_disable(VUZ_SVC_INTERVAL, 12, -1);
  vuz_subint_disable(VUZ_SVC_INTERVAL, 13, -1);
}

TEST_F(VuzIt, DisableParksPeriodicEventAndEnableMovesItOntoItsGrid) {
  static vuz_test_task p, o;
  bind14(&p, 14, 0.01);
  bind14(&o, 15, 0.0);
  ASSERT_NE(vuz_it_task_register_rel(VUZ_SVC_INTERVAL, 15, -1, 1.0, 0.0, 0.0, nullptr), nullptr);
  vuz_it_event *parked = nullptr;
  for (vuz_it_event *e = vuz_it_p_next_event; e; e = e->next)
    if (e->subentry == 14) parked = e;
  ASSERT_NE(parked, nullptr);
  uint32_t phase = parked->timer_value;
  vuz_subint_disable(VUZ_SVC_INTERVAL, 14, -1);
  vuz_it_event *last = vuz_it_p_next_event;
  while (last->next) last = last->next;
  // Disabling moves the periodic event to the tail of the queue. Its all-ones due time sorts it
  // after every real event.
  EXPECT_EQ(last, parked);
  EXPECT_EQ(parked->due_time.mat, 0xFFFFFFFFu);
  EXPECT_EQ(parked->due_time.mit, 0xFFFFFFFFu);
  run_for(0.035);
  EXPECT_EQ(p.runs, 0);
  uint32_t count = vuz_it_timer_get();
  vuz_subint_enable(VUZ_SVC_INTERVAL, 14, -1);
  ASSERT_EQ(vuz_test_it_queue_length(), 2);
  vuz_it_event *n = nullptr;
  for (vuz_it_event *e = vuz_it_p_next_event; e; e = e->next)
    if (e->subentry == 14) n = e;
  ASSERT_NE(n, nullptr);
  EXPECT_NE(n->due_time.mat, 0xFFFFFFFFu);
  uint32_t ahead = n->timer_value - count;
  // 250000 ticks is one 10 ms period. On enable the event lands between one and two periods ahead
  // of the present count.
  EXPECT_GE(ahead, 250000u);
  EXPECT_LE(ahead, 500000u);
  // The new due count lies a whole number of periods from the old phase, so the grid is kept.
  EXPECT_EQ((n->timer_value - phase) % 250000u, 0u);
  run_for(0.03);
  EXPECT_GE(p.runs, 1);
  vuz_subint_disable(VUZ_SVC_INTERVAL, 14, -1);
  vuz_subint_disable(VUZ_SVC_INTERVAL, 15, -1);
}

TEST_F(VuzIt, PoolExhaustedWhileEnablingIsReportedAndTheKernelRunsOn) {
  static vuz_test_task p, o;
  bind14(&p, 16, 0.01);
  bind14(&o, 17, 0.0);
  vuz_subint_disable(VUZ_SVC_INTERVAL, 16, -1);  // parks its event
  // The parked event of subentry 16 still holds a slot, so filling up to vuz_it_queue_len leaves
  // no free event.
  while (vuz_it_free_idx < vuz_it_queue_len)
    ASSERT_NE(vuz_it_task_register_rel(VUZ_SVC_INTERVAL, 17, -1, 50.0, 0.0, 0.0, nullptr), nullptr);
  int32_t failures = vuz_it_regrid_failure_count;
  vuz_subint_enable(VUZ_SVC_INTERVAL, 16, -1);  // returns: one attempt only
  // Re-gridding needs a fresh event that the pool cannot give. The failure is counted once, and
  // enabling does not retry.
  EXPECT_EQ(vuz_it_regrid_failure_count, failures + 1);
  EXPECT_EQ(vuz_it_free_idx, vuz_it_queue_len - 1);  // the parked event was given back
  // No event of subentry 16 stays in the queue.
  for (vuz_it_event *e = vuz_it_p_next_event; e; e = e->next) EXPECT_EQ(e->subentry, 17);
  vuz_it_queue_reset();
  // After the reset, the kernel can still register and fire events.
  ASSERT_NE(vuz_it_task_register_rel(VUZ_SVC_INTERVAL, 17, -1, 0.001, 0.0, 0.0, nullptr), nullptr);
  run_for(0.002);
  EXPECT_EQ(o.runs, 1);
  vuz_subint_disable(VUZ_SVC_INTERVAL, 16, -1);
  vuz_subint_disable(VUZ_SVC_INTERVAL, 17, -1);
}

TEST_F(VuzIt, CancelOfAnEventNotQueuedIsIgnored) {
  static vuz_test_task t;
  bind14(&t, 18, 0.0);
  vuz_it_event *ev = vuz_it_task_register_rel(VUZ_SVC_INTERVAL, 18, -1, 1.0, 0.0, 0.0, nullptr);
  ASSERT_NE(ev, nullptr);
  vuz_it_event_cancel(ev);
  EXPECT_EQ(vuz_it_free_idx, 0);
  // A second cancel of an event no longer queued changes neither the pool nor the event.
  vuz_it_event_cancel(ev);
  EXPECT_EQ(vuz_it_free_idx, 0);
  EXPECT_EQ(vuz_it_event_status(ev), 0.0);
  vuz_subint_disable(VUZ_SVC_INTERVAL, 18, -1);
}

}  // namespace
