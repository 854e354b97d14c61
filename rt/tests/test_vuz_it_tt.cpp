// Interval-timer time tables: growing, round stepping, ordering of equal
// starts, the minimum-distance share of a round, cancel and failures.
#include "rt/tests/kit/vuz_kit.h"

#include <vector>

#include "platform/board_time.h"
#include "rt/vuz_it.h"
#include "rt/vuz_tt.h"

namespace {

// The default step is 0.1 ms, finer than the single-event tests use, because table entries are
// only fractions of a millisecond apart.
void run_for(double seconds, double step = 0.0001) { vuz_test_run_for(seconds, step); }

// Records subentry numbers in activation order. SetUp clears it before each test.
std::vector<int> fired;

// Subentries 1..24 of service 14 record their number when activated.
void bind_recorders() {
  // The static flag binds the 24 recorders only once per process, although SetUp runs before every
  // test.
  static bool done = false;
  if (done) return;
  done = true;
  for (int32_t k = 1; k <= 24; ++k) {
    ASSERT_EQ(vuz_bind_interrupt(VUZ_SVC_INTERVAL, k, nullptr, 0.0, 1, 0,
                                 [](int32_t e) { fired.push_back(e - vuz_get_mapping_pos(VUZ_SVC_INTERVAL, 0)); }),
              VUZ_OK);
    vuz_subint_enable(VUZ_SVC_INTERVAL, k, -1);
  }
}

class VuzItTt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vuz_test_board_up(); }
  void SetUp() override {
    bind_recorders();
    fired.clear();
  }
  // Unlike the single-event suite, TearDown here does not check that the pool is back to empty.
  void TearDown() override {
    while (vuz_it_p_next_event) vuz_it_event_cancel(vuz_it_p_next_event);
  }
};

TEST_F(VuzItTt, TableGrowsToTheRoundsNamed) {
  // Adding to round 3 of a new table creates 3 rounds. Rounds are numbered from 1, while the
  // rounds array is indexed from 0, so the entry lands in rounds[2].
  vuz_it_time_table *t = vuz_it_tt_entry_add(VUZ_SVC_INTERVAL, 1, -1, 0.001, 0.0, nullptr, 3);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->num_rounds, 3);
  EXPECT_EQ(vuz_it_tt_round_get(t), 1);
  EXPECT_EQ(t->rounds[2].num_entries, 1);
  // A service and subentry of 0 adds no entry; it only grows the table to 5 rounds.
  EXPECT_EQ(vuz_it_tt_entry_add(0, 0, -1, 0.0, 0.0, t, 5), t);
  EXPECT_EQ(t->num_rounds, 5);
  EXPECT_EQ(t->rounds[4].num_entries, 0);
  // Round 0 and negative rounds are rejected with nullptr.
  EXPECT_EQ(vuz_it_tt_entry_add(VUZ_SVC_INTERVAL, 1, -1, 0.001, 0.0, t, 0), nullptr);
  EXPECT_EQ(vuz_it_tt_entry_add(VUZ_SVC_INTERVAL, 1, -1, 0.001, 0.0, nullptr, -2), nullptr);
  // Entries kept in ascending start.
  vuz_it_tt_entry_add(VUZ_SVC_INTERVAL, 2, -1, 0.0005, 0.0, t, 3);
  vuz_it_tt_entry_add(VUZ_SVC_INTERVAL, 3, -1, 0.002, 0.0, t, 3);
  // The starts are 0.5 ms, 1 ms and 2 ms, so the entries sort to subentries 2, 1 and 3.
  EXPECT_EQ(t->rounds[2].entries[0].subentry, 2);
  EXPECT_EQ(t->rounds[2].entries[1].subentry, 1);
  EXPECT_EQ(t->rounds[2].entries[2].subentry, 3);
  vuz_it_tt_delete(t);
}

TEST_F(VuzItTt, RoundsAreRegisteredInTurn) {
  vuz_it_time_table *t = vuz_it_tt_entry_add(VUZ_SVC_INTERVAL, 1, -1, 0.001, 0.0, nullptr, 1);
  vuz_it_tt_entry_add(VUZ_SVC_INTERVAL, 2, -1, 0.001, 0.0, t, 2);
  for (int i = 0; i < 3; ++i) {
    // Round 0 registers the next round in turn. A result of 0 means every entry was queued.
    EXPECT_EQ(vuz_it_tt_register_rel(t, 0, 0.0, nullptr), 0);
    run_for(0.002);
  }
  // With two rounds, the turns go 1, 2, 1.
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(vuz_it_tt_round_get(t), 2);
  // An explicit round beyond the table changes nothing.
  EXPECT_EQ(vuz_it_tt_register_rel(t, 3, 0.0, nullptr), 1);
  EXPECT_EQ(vuz_it_tt_round_get(t), 2);
  vuz_it_tt_entry_add(0, 0, -1, 0.0, 0.0, t, 3);
  vuz_it_tt_register_rel(t, 1, 0.0, nullptr);  // current round 2 -> 3
  EXPECT_EQ(vuz_it_tt_round_get(t), 3);
  vuz_it_tt_cancel(t);
  vuz_it_tt_delete(t);
}

TEST_F(VuzItTt, EqualStartsFireLastAddedFirst) {
  vuz_it_time_table *t = nullptr;
  for (int32_t k : {4, 5, 6}) t = vuz_it_tt_entry_add(VUZ_SVC_INTERVAL, k, -1, 0.001, 0.0, t, 1);
  EXPECT_EQ(vuz_it_tt_register_rel(t, 0, 0.0, nullptr), 0);
  run_for(0.002);
  // Ties here fire in reverse order of adding, unlike single events, which keep queue order.
  EXPECT_EQ(fired, (std::vector<int>{6, 5, 4}));
  vuz_it_tt_delete(t);
}

TEST_F(VuzItTt, TwentyEntriesQueueWhatFitsAndRunTheRestAtOnce) {
  vuz_it_time_table *t = nullptr;
  for (int32_t k = 1; k <= 20; ++k) t = vuz_it_tt_entry_add(VUZ_SVC_INTERVAL, k, -1, 5e-05, 0.0, t, 1);
  ts_timestamp now;
  ts_timestamp_read(&now);
  EXPECT_EQ(vuz_it_tt_register_rel(t, 0, 0.0, &now), 0);
  // The last eight entries are queued; the first twelve fired at once, in
  // registration order (from the last to the first).
  EXPECT_EQ(vuz_test_it_queue_length(), 8);
  for (vuz_it_event *e = vuz_it_p_next_event; e; e = e->next) {
    // Only subentries 13 to 20 are queued, and each event points back to its table.
    EXPECT_GE(e->subentry, 13);
    EXPECT_EQ(e->time_table, t);
  }
  std::vector<int> at_once;
  for (int k = 12; k >= 1; --k) at_once.push_back(k);
  EXPECT_EQ(fired, at_once);
  // 0.1 ms in 10 us steps fires the eight queued entries.
  run_for(0.0001, 0.00001);
  EXPECT_EQ(fired.size(), 20u);
  vuz_it_tt_delete(t);
}

TEST_F(VuzItTt, CancelRemovesTheTablesEventsWithTheirDeadlines) {
  vuz_it_time_table *t = nullptr;
  // Each entry has a 0.02 s deadline, which adds a deadline event per entry.
  for (int32_t k : {7, 8}) t = vuz_it_tt_entry_add(VUZ_SVC_INTERVAL, k, -1, 0.01, 0.02, t, 1);
  ASSERT_NE(vuz_it_task_register_rel(VUZ_SVC_INTERVAL, 9, -1, 0.01, 0.0, 0.0, nullptr), nullptr);
  EXPECT_EQ(vuz_it_tt_register_rel(t, 0, 0.0, nullptr), 0);
  // The count is two entries, two deadlines and the separate event of subentry 9.
  EXPECT_EQ(vuz_test_it_queue_length(), 5);
  vuz_it_tt_cancel(t);
  ASSERT_EQ(vuz_test_it_queue_length(), 1);
  EXPECT_EQ(vuz_it_p_next_event->subentry, 9);
  vuz_it_tt_delete(t);
}

TEST_F(VuzItTt, ExhaustedPoolMakesTheResultTwo) {
  vuz_it_time_table *t = nullptr;
  for (int32_t k : {10, 11, 12}) t = vuz_it_tt_entry_add(VUZ_SVC_INTERVAL, k, -1, 0.01, 0.0, t, 1);
  // The filling stops with one free slot, enough for only one of the three entries.
  while (vuz_it_free_idx < vuz_it_queue_len - 1)
    ASSERT_NE(vuz_it_task_register_rel(VUZ_SVC_INTERVAL, 13, -1, 1.0, 0.0, 0.0, nullptr), nullptr);
  // A result of 2 means the pool ran out partway through the round. The entry that fits stays
  // queued.
  EXPECT_EQ(vuz_it_tt_register_rel(t, 0, 0.0, nullptr), 2);
  int32_t mine = 0;
  for (vuz_it_event *e = vuz_it_p_next_event; e; e = e->next) mine += e->time_table == t;
  EXPECT_EQ(mine, 1);
  vuz_it_tt_delete(t);
}

}  // namespace
