// Interval-timer time tables: rounds of activations, each round queued as
// interval-timer events relative to one reference time. The table steps
// through its rounds; every event it queues carries the table, so all of a
// table's pending events can be cancelled at once.
#pragma once

#include <cstdint>

#include "rt/kvts.h"

struct vuz_it_tt_entry {
  int32_t service;     // a sub-service when added with a sub-subentry
  int32_t subentry;
  double start;        // seconds from the round's reference time
  double deadline;     // 0.0 none
  ts_timestamp start_ts;
  ts_timestamp deadline_ts;
};

struct vuz_it_tt_round {
  int32_t num_entries;
  vuz_it_tt_entry *entries;  // ascending start; equal starts in the order added
};

struct vuz_it_time_table {
  int32_t num_rounds;
  int32_t current_round;     // 1..num_rounds, 0 while the table has no round
  vuz_it_tt_round *rounds;
};

// [bg] Board heap. The table (a new one for none), or none when round is
// not positive or memory runs out (an existing table is left as it was).
// Service 0 only grows the table to `round` rounds.
vuz_it_time_table *vuz_it_tt_entry_add(int32_t service, int32_t subentry, int32_t sub_subentry, double start,
                                       double deadline, vuz_it_time_table *time_table, int32_t round);
// [any] own lock. round 0: the current round. 0 all queued, 1 round beyond
// the table (nothing done), 2 some event could not be queued.
int32_t vuz_it_tt_register_rel(vuz_it_time_table *time_table, int32_t round, double sample_time,
                               const ts_timestamp *reference_time);
// [any] own lock. Cancels the table's queued task events (with deadlines).
void vuz_it_tt_cancel(vuz_it_time_table *time_table);
int32_t vuz_it_tt_round_get(vuz_it_time_table *time_table);  // [any]
void vuz_it_tt_print(vuz_it_time_table *time_table);         // [bg] info messages
// [bg] Frees the table; queued events are not cancelled (the caller does).
void vuz_it_tt_delete(vuz_it_time_table *time_table);
