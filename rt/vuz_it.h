// Interval timer (service 14 on timer B): one compare timer multiplexed into
// timed events, each activating one mapping entry at an absolute board time.
//
// The queue, the pool and the compare register are shared with the line-12
// interrupt: every function below runs with interrupts disabled, either as
// a handler or inside the timed interrupt lock ("own lock"); the internal
// ones ("[irq]") are called only under that lock.
#pragma once

#include <cstdint>

#include "rt/kvts.h"

struct vuz_task_control_block;

struct vuz_it_event {
  int32_t service;
  int32_t subentry;
  uint32_t timer_value;
  ts_timestamp due_time;
  vuz_it_event *next;
  vuz_it_event *deadline_event;
  int32_t flags;       // VUZ_IT_ARMED, VUZ_IT_DEADLINE
  void *time_table;
};

enum : int32_t { VUZ_IT_ARMED = 1, VUZ_IT_DEADLINE = 2 };

constexpr int32_t vuz_it_queue_len = 128;
constexpr double vuz_it_min_dist1 = 6e-06;     // task events closer than this fire at once
constexpr double vuz_it_min_dist2 = 1.2e-05;   // deadline events closer than this count at once
constexpr double vuz_it_min_dist_isr = 2.283e-06;
constexpr uint32_t VUZ_IT_TIMER_COUNT = 0x10000024;
constexpr uint32_t VUZ_IT_TIMER_COMPARE = 0x10000028;

// Status of vuz_it_event_register.
enum : int32_t { VUZ_IT_QUEUED = 0, VUZ_IT_FIRED_NEXT = 1, VUZ_IT_NO_EVENT = 2 };

extern vuz_it_event **vuz_it_p_free_events;
extern int32_t vuz_it_free_idx;          // events in use
extern vuz_it_event *vuz_it_p_next_event;  // queue head
extern double vuz_it_tics_per_second;
extern double vuz_it_max_timer_interval;
extern uint32_t vuz_it_min_mit_isr;
extern uint32_t vuz_it_min_cancel_dist_mit;
extern int32_t vuz_it_cancel_tic_offset;
extern int32_t vuz_it_tics_offset_isr;
extern int32_t vuz_it_timer_correction_count;
extern ts_timestamp vuz_it_ts_zero;
// Periodic events that could not be moved onto their grid when their entry
// was enabled (no free event): each one ended that periodic activation.
extern int32_t vuz_it_regrid_failure_count;

// [bg] 0 success, 1 allocation failed or the interrupt distance is too long.
int32_t vuz_it_initialize(void);

// [any] Timer B count and compare register (each access store-fenced).
uint32_t vuz_it_timer_get(void);
void vuz_it_timer_set_abs(uint32_t value);

// [irq] Internal steps (see the source). Result: the queued event or none.
vuz_it_event *vuz_it_event_register(int32_t service, int32_t subentry, int32_t entry, const ts_timestamp *due_time,
                                    const ts_timestamp *now, uint32_t timer_now, double delay, double min_distance,
                                    int32_t deadline_flag, int32_t *status);
vuz_it_event *vuz_it_task_register_tics_abs(int32_t service, int32_t subentry, int32_t entry,
                                            const ts_timestamp *reference_time, uint32_t timer_reference,
                                            uint32_t timer_value, int32_t deadline_flag);
void vuz_it_event_enqueue(vuz_it_event *event);
// [irq] Links a start event and its deadline as the registrations do.
void vuz_it_deadline_link(int32_t service, int32_t subentry, int32_t entry, vuz_it_event *ev, int32_t status1,
                          vuz_it_event *dl);

// [any] own lock. Queued task event or none. start_time/deadline_time are
// absolute stamps (deadline none: no deadline); sample_time 0.0 keeps the
// task's sample time. sub_subentry -1 addresses the entry itself, another
// value that entry of the entry's sub-service.
vuz_it_event *vuz_it_task_register_abs(int32_t service, int32_t subentry, int32_t sub_subentry,
                                       const ts_timestamp *start_time, const ts_timestamp *deadline_time,
                                       double sample_time);
// [any] own lock. start and deadline in seconds after reference_time (none:
// now); deadline 0.0 for none.
vuz_it_event *vuz_it_task_register_rel(int32_t service, int32_t subentry, int32_t sub_subentry, double start,
                                       double deadline, double sample_time, const ts_timestamp *reference_time);

// [any] own lock. Removes a queued event (with its deadline event) and gives
// it back to the pool; an event that is not queued is ignored.
void vuz_it_event_cancel(vuz_it_event *event);
// [any] own lock. Cancels the one-shot events (entry's task sample time 0.0).
void vuz_it_queue_reset(void);
// [any] no lock: call where the queue cannot change. Seconds until due
// (negative overdue), 0.0 when the event is not queued.
double vuz_it_event_status(vuz_it_event *event);
// [bg] Sets the function called with the task at each deadline violation.
void vuz_it_dlv_fcn_set(vuz_task_control_block *task, void (*fcn)(vuz_task_control_block *));
// [bg] Info messages.
void vuz_it_dbg_buffer_print(void);
void vuz_it_reg_buffer_print(void);

// Service 14's functions.
int32_t vuz_init_interval_int(int32_t service, int32_t subentry, double sample_time);  // [bg] 0, 1 nothing queued
void vuz_interval_enable_fcn(int32_t entry, int32_t service);   // [bg] lock around the re-gridding
void vuz_interval_disable_fcn(int32_t entry, int32_t service);  // [bg] own lock
void vuz_interval_handler_local(void);    // [irq] line 12
void vuz_interval_handler_general(void);  // [irq] line 12, forwards
void vuz_interval_handler_idle(void);     // [irq] line 12 in idle mode
