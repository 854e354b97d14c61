// Interval-timer time tables.
#include <cstring>

#include "rt/vuz_tt.h"
#include "rt/vuz_internal.h"
#include "rt/vuz_it.h"
#include "rt/kvmem.h"
#include "rt/kvmsg.h"
#include "rt/kv3720_timer.h"

// The round number is 1-based; a non-positive round is rejected before any allocation, so a null
// table argument then yields no table at all.
vuz_it_time_table *vuz_it_tt_entry_add(int32_t service, int32_t subentry, int32_t sub_subentry, double start,
                                       double deadline, vuz_it_time_table *table, int32_t round) {
  if (round <= 0) return nullptr;
  bool created = false;
  if (!table) {
    // A new table starts with no rounds and current_round 0, the state that vuz_it_tt_register_rel
    // treats as having nothing to register.
    table = static_cast<vuz_it_time_table *>(brdlib_malloc(sizeof(vuz_it_time_table)));
    if (!table) return nullptr;
    table->num_rounds = 0;
    table->current_round = 0;
    table->rounds = nullptr;
    created = true;
  }
  // The entry array first, so that a failure leaves the table as it was.
  int32_t old_rounds = table->num_rounds;
  if (round > table->num_rounds) {
    // Grows the round array to exactly `round` slots. For example, a 2-round table given round 5
    // gets slots 3 to 5 as empty rounds {0, nullptr}, so a later realloc of their entries starts
    // from null.
    auto *r = static_cast<vuz_it_tt_round *>(brdlib_realloc(table->rounds, sizeof(vuz_it_tt_round) * size_t(round)));
    if (!r) {
      if (created) brdlib_free(table);
      return nullptr;
    }
    for (int32_t i = table->num_rounds; i < round; ++i) r[i] = {0, nullptr};
    table->rounds = r;
    table->num_rounds = round;
    // The first time a table gains rounds, stepping begins at round 1.
    if (table->current_round == 0) table->current_round = 1;
  }
  // Service 0 is only a sizing request, so it returns once the rounds exist.
  if (service == 0) return table;

  vuz_it_tt_round *rd = &table->rounds[round - 1];
  auto *ents = static_cast<vuz_it_tt_entry *>(
      brdlib_realloc(rd->entries, sizeof(vuz_it_tt_entry) * (size_t(rd->num_entries) + 1)));
  if (!ents) {
    // Rounds added by this call stay empty; the table is otherwise unchanged.
    if (created) {
      brdlib_free(table->rounds);
      brdlib_free(table);
    } else if (old_rounds == 0) {
      table->current_round = 0;
      table->num_rounds = old_rounds;
    } else {
      table->num_rounds = old_rounds;
    }
    return nullptr;
  }
  rd->entries = ents;
  int32_t pos = 0;
  while (pos < rd->num_entries && !(ents[pos].start > start)) ++pos;
  // Shifts the tail of num_entries - pos entries up into the slot the realloc added; when
  // appending, this moves zero bytes.
  std::memmove(&ents[pos + 1], &ents[pos], sizeof(vuz_it_tt_entry) * size_t(rd->num_entries - pos));
  vuz_it_tt_entry *x = &ents[pos];
  // With a sub-subentry, the service and subentry pair becomes a hook service, and the
  // sub-subentry is stored as the subentry.
  if (sub_subentry != -1) {
    x->service = vuz_get_hook_service(service, subentry);
    x->subentry = sub_subentry;
  } else {
    x->service = service;
    x->subentry = subentry;
  }
  x->start = start;
  x->deadline = deadline;
  // The timestamps are prepared here, so registration under the lock only has to add them to a
  // base.
  ts_timestamp_calculate(start, &x->start_ts);
  ts_timestamp_calculate(deadline, &x->deadline_ts);
  rd->num_entries++;
  return table;
}

int32_t vuz_it_tt_register_rel(vuz_it_time_table *table, int32_t round, double sample_time,
                               const ts_timestamp *reference_time) {
  // Registration runs with interrupts locked, and the timer and clock are read once, so every
  // event of the round is computed against the same now.
  uint32_t lock = brdlib_int_lock();
  uint32_t timer_now = vuz_it_timer_get();
  ts_timestamp now;
  ts_timestamp_read_fast(&now);
  int32_t r = round;
  if (round == 0) {
    r = table->current_round;
  } else if (round > table->num_rounds) {
    brdlib_int_unlock(lock);
    return 1;
  }
  if (r < 1 || r > table->num_rounds) {  // a table without rounds
    brdlib_int_unlock(lock);
    return 1;
  }
  // Advances after every successful call, even for an explicit round, and wraps: with 3 rounds, 3
  // goes to 1.
  if (++table->current_round > table->num_rounds) table->current_round = 1;
  // With a reference time, each offset is reduced by the time already passed since it; without
  // one, the base is now and nothing is subtracted.
  double elapsed = reference_time ? ts_timestamp_interval(reference_time, &now) : 0.0;
  const ts_timestamp *base = reference_time ? reference_time : &now;

  int32_t failures = 0;
  int32_t c = 0;
  const vuz_it_tt_round *rd = &table->rounds[r - 1];
  // Walks from the latest start to the earliest. c counts the events passed so far, deadlines
  // included, so each registration gets a spacing one vuz_it_min_dist1 step larger.
  for (int32_t i = rd->num_entries - 1; i >= 0; --i) {
    const vuz_it_tt_entry *x = &rd->entries[i];
    // The task mapping index is the service's first entry plus the subentry.
    int32_t e = vuz_handler_descriptor_table[x->service].first_entry + x->subentry;
    vuz_task_control_block *t = vuz_task_mapping_table[e].task;
    // A sample_time of 0.0 leaves the task's sample time unchanged.
    if (sample_time != 0.0 && t) t->sample_time = sample_time;
    ++c;
    ts_timestamp due;
    ts_timestamp_add(base, &x->start_ts, &due);
    int32_t status;
    vuz_it_event *ev = vuz_it_event_register(x->service, x->subentry, e, &due, &now, timer_now, x->start - elapsed,
                                             c * vuz_it_min_dist1, 0, &status);
    // A null event counts as a failure only when its status is not VUZ_IT_QUEUED.
    if (!ev && status != VUZ_IT_QUEUED) failures++;
    // Tagging the event with its table is what lets vuz_it_tt_cancel find it.
    if (ev) ev->time_table = table;
    if (x->deadline == 0.0) {
      if (ev) ev->deadline_event = nullptr;
      continue;
    }
    ++c;
    ts_timestamp ddue;
    ts_timestamp_add(base, &x->deadline_ts, &ddue);
    int32_t status2;
    vuz_it_event *dl = vuz_it_event_register(x->service, x->subentry, e, &ddue, &now, timer_now,
                                             x->deadline - elapsed, c * vuz_it_min_dist1, 1, &status2);
    if (!dl && status2 != VUZ_IT_QUEUED) failures++;
    vuz_it_deadline_link(x->service, x->subentry, e, ev, status, dl);
  }
  // While the lock is still held, the scheduler is called with vuz_hp_registered_task whenever it
  // is non-null.
  if (vuz_hp_registered_task) vuz_scheduler(vuz_hp_registered_task);
  brdlib_int_unlock(lock);
  // Returns 2 when any event failed, even if the others were queued.
  return failures ? 2 : 0;
}

void vuz_it_tt_cancel(vuz_it_time_table *table) {
  uint32_t lock = brdlib_int_lock();
  // After each cancellation the scan restarts from the head of the list instead of following
  // ev->next. It ends only after a full pass that finds no task event of this table;
  // deadline-flagged events are skipped.
  for (bool again = true; again;) {
    again = false;
    for (vuz_it_event *ev = vuz_it_p_next_event; ev; ev = ev->next) {
      if (ev->time_table == table && !(ev->flags & VUZ_IT_DEADLINE)) {
        vuz_it_event_cancel(ev);
        again = true;
        break;
      }
    }
  }
  brdlib_int_unlock(lock);
}

int32_t vuz_it_tt_round_get(vuz_it_time_table *table) { return table->current_round; }

// The message ring is read by the host at its own pace: the entries are
// spaced out so a long table does not overrun it. Virtual time stands still
// in a busy wait, so the pause is skipped there.
static void vuz_it_tt_pause(void) {
  if (plat_time_virtual) return;
  uint64_t t0 = plat_tsc();
  // Spins until the elapsed counter ticks, multiplied by kv3720_cpu_prd, reach the limit.
  while (double(plat_tsc() - t0) * kv3720_cpu_prd < 0.009999999776482582) {
  }
}

void vuz_it_tt_print(vuz_it_time_table *table) {
  msg_info_set(0, 0, "<---- TimeTable contents ---------------->");
  msg_info_printf(0, 0, "  number of rounds: %d", table->num_rounds);
  msg_info_printf(0, 0, "  current round: %d", table->current_round);
  for (int32_t r = 0; r < table->num_rounds; ++r) {
    const vuz_it_tt_round *rd = &table->rounds[r];
    msg_info_printf(0, 0, "  -- round #%d - %d tasks -------", r + 1, rd->num_entries);
    for (int32_t i = 0; i < rd->num_entries; ++i) {
      // The pause comes before each entry's pair of messages, not before the round headers.
      vuz_it_tt_pause();
      msg_info_printf(0, 0, "    ** event #%d, svc %d, se %d", i, rd->entries[i].service, rd->entries[i].subentry);
      msg_info_printf(0, 0, "       iv %g, dl %g", rd->entries[i].start, rd->entries[i].deadline);
    }
  }
  msg_info_set(0, 0, "<---- TimeTable end --------------------->");
}

void vuz_it_tt_delete(vuz_it_time_table *table) {
  if (!table) return;
  // Empty rounds have null entries.
  for (int32_t r = 0; r < table->num_rounds; ++r) brdlib_free(table->rounds[r].entries);
  brdlib_free(table->rounds);
  brdlib_free(table);
}
