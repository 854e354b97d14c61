// Interval timer (service 14 on timer B): what the rest of the kernel uses
// of it. The event queue and its registration functions build on this.
#pragma once

#include <cstdint>

#include "rt/kvts.h"

struct vuz_it_event {
  int32_t service;
  int32_t subentry;
  uint32_t timer_value;
  ts_timestamp due_time;
  vuz_it_event *next;
  vuz_it_event *deadline_event;
  int32_t flags;       // bit 0 armed, bit 1 deadline
  void *time_table;
};

constexpr int32_t vuz_it_queue_len = 128;

extern vuz_it_event **vuz_it_p_free_events;
extern int32_t vuz_it_free_idx;
extern vuz_it_event *vuz_it_p_next_event;
extern double vuz_it_tics_per_second;
extern double vuz_it_max_timer_interval;
extern uint32_t vuz_it_min_mit_isr;
extern uint32_t vuz_it_min_cancel_dist_mit;
extern int32_t vuz_it_cancel_tic_offset;
extern int32_t vuz_it_tics_offset_isr;

// [bg] 0 success, 1 allocation failed or the interrupt distance is too long.
int32_t vuz_it_initialize(void);
// [any] own lock. Removes a queued event (with its deadline event) and gives
// it back to the pool; an event that is not queued is ignored.
void vuz_it_event_cancel(vuz_it_event *event);

// Service 14's functions.
int32_t vuz_init_interval_int(int32_t service, int32_t subentry, double sample_time);
void vuz_interval_enable_fcn(int32_t entry, int32_t service);
void vuz_interval_disable_fcn(int32_t entry, int32_t service);
void vuz_interval_handler_local(void);
void vuz_interval_handler_general(void);
void vuz_interval_handler_idle(void);
