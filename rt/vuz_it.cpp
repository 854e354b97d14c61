// Interval timer: a fixed pool of events, a queue ordered by due time, and
// timer B's compare register always holding the head's timer value once
// the head lies within one turn of the 32-bit counter.
//
// Events too far ahead for one turn stay unarmed; the stale compare value
// still matches once per turn, and each such interrupt checks whether the
// head has come close enough to be armed. One interrupt serves every event
// due within the interrupt distance, so close events cost one entry.
#include <cmath>
#include <cstring>

#include "rt/vuz_internal.h"
#include "rt/vuz_it.h"
#include "rt/kvmem.h"
#include "rt/kvmsg.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_timer.h"
#include "iobus/kvlnk.h"

vuz_it_event **vuz_it_p_free_events = nullptr;
int32_t vuz_it_free_idx = 0;
vuz_it_event *vuz_it_p_next_event = nullptr;
double vuz_it_tics_per_second = 0.0;
double vuz_it_max_timer_interval = 0.0;
uint32_t vuz_it_min_mit_isr = 0;
uint32_t vuz_it_min_cancel_dist_mit = 0;
int32_t vuz_it_cancel_tic_offset = 0;
int32_t vuz_it_tics_offset_isr = 0;
int32_t vuz_it_timer_correction_count = 0;
ts_timestamp vuz_it_ts_zero = {0, 0};
int32_t vuz_it_regrid_failure_count = 0;

static constexpr int32_t VUZ_IT_LINE = 12;
static const ts_timestamp vuz_it_ts_max = {0xFFFFFFFFu, 0xFFFFFFFFu};

int32_t vuz_it_initialize(void) {
  if (!vuz_it_p_free_events) {
    vuz_it_p_free_events = static_cast<vuz_it_event **>(brdlib_malloc(sizeof(vuz_it_event *) * vuz_it_queue_len));
    if (!vuz_it_p_free_events) return 1;
    for (int32_t i = 0; i < vuz_it_queue_len; ++i) {
      auto *ev = static_cast<vuz_it_event *>(brdlib_malloc(sizeof(vuz_it_event)));
      if (!ev) {
        for (int32_t j = 0; j < i; ++j) brdlib_free(vuz_it_p_free_events[j]);
        brdlib_free(vuz_it_p_free_events);
        vuz_it_p_free_events = nullptr;
        return 1;
      }
      std::memset(ev, 0, sizeof *ev);
      vuz_it_p_free_events[i] = ev;
    }
  }
  vuz_it_free_idx = 0;
  vuz_it_p_next_event = nullptr;
  vuz_it_tics_per_second = double(kv3720_cfg()->bus_clock) * kv3720_tmrb_frq_mltply[0];
  vuz_it_max_timer_interval = vuz_it_tics_per_second > 0.0 ? 4294967296.0 / vuz_it_tics_per_second : 0.0;
  ts_timestamp d;
  ts_timestamp_calculate(vuz_it_min_dist_isr, &d);
  if (d.mat != 0) return 1;
  vuz_it_min_mit_isr = d.mit;
  vuz_it_min_cancel_dist_mit = uint32_t(double(vuz_it_min_mit_isr) * 1.5);
  vuz_it_cancel_tic_offset = int32_t(vuz_it_min_dist_isr * vuz_it_tics_per_second * 2.0);
  vuz_it_tics_offset_isr = int32_t(vuz_it_min_dist_isr * vuz_it_tics_per_second * 3.0);
  return 0;
}

uint32_t vuz_it_timer_get(void) {
  uint32_t v = hw_rd32(VUZ_IT_TIMER_COUNT);
  hw_sfence();
  return v;
}

void vuz_it_timer_set_abs(uint32_t value) {
  hw_wr32(VUZ_IT_TIMER_COMPARE, value);
  hw_sfence();
}

// --- Pool and small helpers ------------------------------------------------

static vuz_it_event *vuz_it_take(void) {
  if (!vuz_it_p_free_events || vuz_it_free_idx >= vuz_it_queue_len) return nullptr;
  vuz_it_event *ev = vuz_it_p_free_events[vuz_it_free_idx++];
  ev->next = nullptr;
  ev->deadline_event = nullptr;
  ev->time_table = nullptr;
  ev->flags = 0;
  return ev;
}

static void vuz_it_release(vuz_it_event *ev) {
  ev->time_table = nullptr;
  ev->next = nullptr;
  ev->deadline_event = nullptr;
  if (vuz_it_free_idx > 0) vuz_it_p_free_events[--vuz_it_free_idx] = ev;
}

static inline int32_t vuz_it_entry_of(int32_t service, int32_t subentry) {
  return vuz_handler_descriptor_table[service].first_entry + subentry;
}

static inline vuz_task_control_block *vuz_it_task(int32_t entry) { return vuz_task_mapping_table[entry].task; }

static inline double vuz_it_sample_time(int32_t entry) {
  vuz_task_control_block *t = vuz_it_task(entry);
  return t ? t->sample_time : 0.0;
}

static inline bool vuz_it_enabled(int32_t entry) { return vuz_task_mapping_table[entry].status & VUZ_ST_ENABLED; }

// Ticks of one period of the entry's events: the task runs on every
// downsampling-th event.
static uint32_t vuz_it_period_tics(int32_t entry) {
  int32_t ds = vuz_task_mapping_table[entry].downsampling;
  if (ds < 1) ds = 1;
  double p = vuz_it_sample_time(entry) / ds * vuz_it_tics_per_second;
  if (!(p > 0.0)) return 0;
  if (p >= 4294967295.0) return 0xFFFFFFFFu;
  return uint32_t(p);
}

// now + micro ticks, with the carry into the macro ticks.
static void vuz_it_now_plus(uint32_t mit, ts_timestamp *out) {
  ts_timestamp now;
  ts_timestamp_read_fast(&now);
  ts_timestamp d = {0, mit};
  ts_timestamp_add(&now, &d, out);
}

static inline bool vuz_it_earlier(const ts_timestamp *a, const ts_timestamp *b) {
  return ts_timestamp_compare(a, b, 0);
}

static void vuz_it_task_of_entry_it_event(int32_t entry, vuz_it_event *ev) {
  vuz_task_control_block *t = vuz_it_task(entry);
  if (t) t->it_event = ev ? brd_addr(ev) : 0;
}

// --- The three steps of an event firing --------------------------------------

static void vuz_it_forward(int32_t entry) {
  const vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  if (e->ipi_target == 1) return;  // the hardware forwards the timer interrupt itself
  for (int32_t k = 0; k < 4; ++k)
    if (e->mode & (2 << k)) kv3720_ipi_interrupt(k, e->ipi_target);
}

static void vuz_it_activate(int32_t entry) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  if (e->user_handler) {
    e->user_handler(entry);
    return;
  }
  if (!(e->mode & 1)) return;
  if (--e->step_counter > 0) return;
  e->step_counter = e->downsampling;
  if (e->task) vuz_register_task(e->task);
}

static void vuz_it_dlv(int32_t entry) {
  vuz_task_control_block *t = vuz_it_task(entry);
  if (!t) return;
  vuz_event(VUZ_EV_DLV, 0, t->task_id);
  t->it_event = 0;
  t->dlv_counter++;
  if (t->dlv_fcn) vuz_fcn(t->dlv_fcn)(t);
}

// An event due now: a task event activates its entry, a deadline event is a
// deadline violation; a disabled entry is left alone.
static void vuz_it_fire_now(int32_t entry, int32_t deadline_flag) {
  if (!vuz_it_enabled(entry)) return;
  if (deadline_flag) {
    vuz_it_dlv(entry);
    return;
  }
  vuz_it_forward(entry);
  vuz_it_task_of_entry_it_event(entry, nullptr);
  vuz_it_activate(entry);
}

// --- Queue -------------------------------------------------------------------

void vuz_it_event_enqueue(vuz_it_event *ev) {
  if (!vuz_it_p_next_event) {
    ev->next = nullptr;
    vuz_it_p_next_event = ev;
    kv3720_reset_interrupt_flag(VUZ_IT_LINE);
    if (ev->flags & VUZ_IT_ARMED) vuz_it_timer_set_abs(ev->timer_value);
    if (vuz_it_enabled(vuz_it_entry_of(ev->service, ev->subentry))) kv3720_enable_hardware_int(VUZ_IT_LINE);
    return;
  }
  // Equal due times are passed: they fire in the order queued.
  vuz_it_event *prev = nullptr;
  vuz_it_event *c = vuz_it_p_next_event;
  while (c && !ts_timestamp_compare(&c->due_time, &ev->due_time, 4)) {
    prev = c;
    c = c->next;
  }
  if (prev) {
    ev->next = c;
    prev->next = ev;
    return;
  }
  if (ev->flags & VUZ_IT_ARMED) vuz_it_timer_set_abs(ev->timer_value);
  ev->next = vuz_it_p_next_event;
  vuz_it_p_next_event = ev;
}

static bool vuz_it_unlink(vuz_it_event *ev) {
  for (vuz_it_event **pp = &vuz_it_p_next_event; *pp; pp = &(*pp)->next) {
    if (*pp == ev) {
      *pp = ev->next;
      ev->next = nullptr;
      return true;
    }
  }
  return false;
}

static bool vuz_it_queued(const vuz_it_event *ev) {
  for (const vuz_it_event *c = vuz_it_p_next_event; c; c = c->next)
    if (c == ev) return true;
  return false;
}

// --- Registration ------------------------------------------------------------

vuz_it_event *vuz_it_task_register_tics_abs(int32_t service, int32_t subentry, int32_t entry,
                                            const ts_timestamp *reference_time, uint32_t timer_reference,
                                            uint32_t timer_value, int32_t deadline_flag) {
  double delay = double(uint32_t(timer_value - timer_reference)) / vuz_it_tics_per_second;
  if (delay < vuz_it_min_dist1) {
    vuz_it_fire_now(entry, deadline_flag);
    return nullptr;
  }
  vuz_it_event *ev = vuz_it_take();
  if (!ev) return nullptr;
  ts_timestamp d;
  ts_timestamp_calculate(delay, &d);
  ts_timestamp_add(reference_time, &d, &ev->due_time);
  ev->service = service;
  ev->subentry = subentry;
  ev->timer_value = timer_value;
  ev->flags = VUZ_IT_ARMED | (deadline_flag ? VUZ_IT_DEADLINE : 0);
  vuz_it_event_enqueue(ev);
  return ev;
}

vuz_it_event *vuz_it_event_register(int32_t service, int32_t subentry, int32_t entry, const ts_timestamp *due_time,
                                    const ts_timestamp *now, uint32_t timer_now, double delay, double min_distance,
                                    int32_t deadline_flag, int32_t *status) {
  *status = VUZ_IT_QUEUED;
  if (!(delay < min_distance)) {
    vuz_it_event *ev = vuz_it_take();
    if (!ev) {
      *status = VUZ_IT_NO_EVENT;
      return nullptr;
    }
    double wraps = std::trunc(delay / vuz_it_max_timer_interval);
    if (wraps != 0.0) delay -= wraps * vuz_it_max_timer_interval;
    ev->timer_value = uint32_t(uint64_t(delay * vuz_it_tics_per_second)) + timer_now;
    ev->service = service;
    ev->subentry = subentry;
    ev->due_time = *due_time;
    ev->flags = (wraps == 0.0 ? VUZ_IT_ARMED : 0) | (deadline_flag ? VUZ_IT_DEADLINE : 0);
    vuz_it_event_enqueue(ev);
    return ev;
  }
  vuz_it_event *next = nullptr;
  if (!deadline_flag && vuz_it_sample_time(entry) != 0.0) {
    next = vuz_it_task_register_tics_abs(service, subentry, entry, now, timer_now,
                                         timer_now + vuz_it_period_tics(entry), 0);
    *status = VUZ_IT_FIRED_NEXT;
  }
  vuz_it_fire_now(entry, deadline_flag);
  return next;
}

void vuz_it_deadline_link(int32_t service, int32_t subentry, int32_t entry, vuz_it_event *ev, int32_t status1,
                          vuz_it_event *dl) {
  if (ev && status1 != VUZ_IT_FIRED_NEXT) {
    ev->deadline_event = dl;
    return;
  }
  if (ev) {
    vuz_it_event *next_dl = nullptr;
    if (dl) {
      ts_timestamp now;
      ts_timestamp_read_fast(&now);
      uint32_t t = vuz_it_timer_get();
      next_dl = vuz_it_task_register_tics_abs(service, subentry, entry, &now, t,
                                              dl->timer_value + vuz_it_period_tics(entry), 1);
    }
    ev->deadline_event = next_dl;
  }
  vuz_it_task_of_entry_it_event(entry, dl);
}

// (s, k) and the mapping index of an entry or of its sub-service entry.
static int32_t vuz_it_resolve(int32_t *service, int32_t *subentry, int32_t sub_subentry) {
  if (sub_subentry != -1) {
    int32_t h = vuz_task_mapping_table[vuz_it_entry_of(*service, *subentry)].hook_service;
    *service = h;
    *subentry = sub_subentry;
  }
  return vuz_it_entry_of(*service, *subentry);
}

static void vuz_it_run_registered(void) {
  if (vuz_hp_registered_task) vuz_scheduler(vuz_hp_registered_task);
}

vuz_it_event *vuz_it_task_register_abs(int32_t service, int32_t subentry, int32_t sub_subentry,
                                       const ts_timestamp *start_time, const ts_timestamp *deadline_time,
                                       double sample_time) {
  uint32_t lock = brdlib_int_lock();
  uint32_t timer_now = vuz_it_timer_get();
  ts_timestamp now;
  ts_timestamp_read_fast(&now);
  double delay = ts_timestamp_interval(&now, start_time);
  int32_t s = service, k = subentry;
  int32_t e = vuz_it_resolve(&s, &k, sub_subentry);
  vuz_task_control_block *t = vuz_it_task(e);
  if (sample_time != 0.0 && t) t->sample_time = sample_time;
  int32_t status1;
  vuz_it_event *ev = vuz_it_event_register(s, k, e, start_time, &now, timer_now, delay, vuz_it_min_dist1, 0, &status1);
  if (!deadline_time) {
    if (ev) ev->deadline_event = nullptr;
  } else {
    int32_t status2;
    vuz_it_event *dl = vuz_it_event_register(s, k, e, deadline_time, &now, timer_now,
                                             ts_timestamp_interval(&now, deadline_time), vuz_it_min_dist2, 1, &status2);
    vuz_it_deadline_link(s, k, e, ev, status1, dl);
  }
  vuz_it_run_registered();
  brdlib_int_unlock(lock);
  return ev;
}

vuz_it_event *vuz_it_task_register_rel(int32_t service, int32_t subentry, int32_t sub_subentry, double start,
                                       double deadline, double sample_time, const ts_timestamp *reference_time) {
  uint32_t lock = brdlib_int_lock();
  uint32_t timer_now = vuz_it_timer_get();
  ts_timestamp now;
  ts_timestamp_read_fast(&now);
  bool with_deadline = deadline != 0.0;
  if (reference_time) {
    double elapsed = ts_timestamp_interval(reference_time, &now);
    start -= elapsed;
    deadline -= elapsed;
  }
  int32_t s = service, k = subentry;
  int32_t e = vuz_it_resolve(&s, &k, sub_subentry);
  vuz_task_control_block *t = vuz_it_task(e);
  if (sample_time != 0.0 && t) t->sample_time = sample_time;
  // A start already passed fires at once; its due time is not used.
  ts_timestamp d, due;
  ts_timestamp_calculate(start > 0.0 ? start : 0.0, &d);
  ts_timestamp_add(&now, &d, &due);
  int32_t status1;
  vuz_it_event *ev = vuz_it_event_register(s, k, e, &due, &now, timer_now, start, vuz_it_min_dist1, 0, &status1);
  if (!with_deadline) {
    if (ev) ev->deadline_event = nullptr;
  } else {
    ts_timestamp dd, ddue;
    ts_timestamp_calculate(deadline > 0.0 ? deadline : 0.0, &dd);
    ts_timestamp_add(&now, &dd, &ddue);
    int32_t status2;
    vuz_it_event *dl =
        vuz_it_event_register(s, k, e, &ddue, &now, timer_now, deadline, vuz_it_min_dist2, 1, &status2);
    vuz_it_deadline_link(s, k, e, ev, status1, dl);
  }
  vuz_it_run_registered();
  brdlib_int_unlock(lock);
  return ev;
}

// --- Cancel, reset, status ---------------------------------------------------

void vuz_it_event_cancel(vuz_it_event *ev) {
  if (!ev) return;
  uint32_t lock = brdlib_int_lock();
  bool was_head = ev == vuz_it_p_next_event;
  if (!vuz_it_unlink(ev)) {
    brdlib_int_unlock(lock);
    return;
  }
  if (was_head) {
    vuz_it_event *h = vuz_it_p_next_event;
    if (!h) {
      kv3720_disable_hardware_int(VUZ_IT_LINE);
    } else if (h->flags & VUZ_IT_ARMED) {
      kv3720_disable_hardware_int(VUZ_IT_LINE);
      kv3720_reset_interrupt_flag(VUZ_IT_LINE);
      ts_timestamp t;
      vuz_it_now_plus(vuz_it_min_cancel_dist_mit, &t);
      // A head due very soon may already be behind the count by the time the
      // compare is written: aim a little later so the match is not lost.
      uint32_t v = h->timer_value;
      if (vuz_it_earlier(&h->due_time, &t)) v += uint32_t(vuz_it_cancel_tic_offset);
      vuz_it_timer_set_abs(v);
      kv3720_enable_hardware_int(VUZ_IT_LINE);
    } else {
      ts_timestamp now;
      ts_timestamp_read_fast(&now);
      if (ts_timestamp_interval(&now, &h->due_time) < vuz_it_max_timer_interval) {
        vuz_it_timer_set_abs(h->timer_value);
        h->flags |= VUZ_IT_ARMED;
      }
    }
  }
  ev->time_table = nullptr;
  vuz_it_event *dl = (ev->flags & VUZ_IT_DEADLINE) ? nullptr : ev->deadline_event;
  ev->deadline_event = nullptr;
  if (dl) vuz_it_event_cancel(dl);
  vuz_it_release(ev);
  brdlib_int_unlock(lock);
}

void vuz_it_queue_reset(void) {
  uint32_t lock = brdlib_int_lock();
  // Cancelling may take a linked deadline event along: start over each time.
  for (bool again = true; again;) {
    again = false;
    for (vuz_it_event *c = vuz_it_p_next_event; c; c = c->next) {
      if (vuz_it_sample_time(vuz_it_entry_of(c->service, c->subentry)) == 0.0) {
        vuz_it_event_cancel(c);
        again = true;
        break;
      }
    }
  }
  brdlib_int_unlock(lock);
}

double vuz_it_event_status(vuz_it_event *ev) {
  if (!ev || !vuz_it_queued(ev)) return 0.0;
  ts_timestamp now;
  ts_timestamp_read_fast(&now);
  return ts_timestamp_interval(&now, &ev->due_time);
}

void vuz_it_dlv_fcn_set(vuz_task_control_block *task, void (*fcn)(vuz_task_control_block *)) {
  task->dlv_fcn = fcn ? vuz_fcn_addr(fcn) : 0;
}

void vuz_it_dbg_buffer_print(void) { msg_info_set(0, 0, "vuz_it_dbg_buffer_print: No debug version."); }
void vuz_it_reg_buffer_print(void) { msg_info_set(0, 0, "vuz_it_reg_buffer_print: No debug version."); }

// --- Service 14 ----------------------------------------------------------------

int32_t vuz_init_interval_int(int32_t service, int32_t subentry, double sample_time) {
  kv3720_disable_hardware_int(VUZ_IT_LINE);
  kv3720_reset_interrupt_flag(VUZ_IT_LINE);
  vuz_it_event *ev = nullptr;
  if (sample_time != 0.0)
    ev = vuz_it_task_register_rel(service, subentry, -1, sample_time, 0.0, sample_time, &vuz_it_ts_zero);
  kv3720_timerB_init(0);
  kv3720_timerB_start();
  return (sample_time != 0.0 && !ev) ? 1 : 0;
}

static bool vuz_it_hw_forwarding(const vuz_task_mapping *e) { return e->ipi_target == 1 && (e->mode & 0x1E); }
static uint32_t vuz_it_forward_mask(const vuz_task_mapping *e) { return (e->mode & 1) ? 0x200800u : 0x200000u; }

// Next grid point of a periodic event: at least one period ahead of the
// count, on the event's own phase.
static uint32_t vuz_it_grid_next(uint32_t tv, uint32_t period, uint32_t count) {
  uint32_t next = tv + ((count - tv) / period + 2) * period;
  for (int32_t i = 0; i < 4 && int32_t(next - count) <= 0; ++i) next += period;
  return next;
}

// Moves one periodic event onto its grid: the new event (and its deadline)
// are registered before the old ones are cancelled. One attempt only: with
// the pool exhausted no retry can succeed under the lock, so the periodic
// activation ends and the caller reports it. Result: false on failure.
static bool vuz_it_regrid(vuz_it_event *ev, int32_t entry, vuz_it_event **created, int32_t *n_created) {
  uint32_t period = vuz_it_period_tics(entry);
  if (period == 0) return false;
  uint32_t lock = brdlib_int_lock();
  vuz_it_event *n = nullptr;
  // An event that fires at once because its grid point came too close
  // queues nothing; the next grid point is tried, a few times at most.
  uint32_t tv = ev->timer_value;
  for (int32_t attempt = 0; attempt < 4 && !n; ++attempt) {
    if (vuz_it_free_idx >= vuz_it_queue_len) break;
    uint32_t c = vuz_it_timer_get();
    uint32_t next = vuz_it_grid_next(tv, period, c);
    ts_timestamp now;
    ts_timestamp_read_fast(&now);
    n = vuz_it_task_register_tics_abs(ev->service, ev->subentry, entry, &now, vuz_it_timer_get(), next, 0);
    vuz_it_run_registered();
    tv = next;
  }
  if (n) {
    created[(*n_created)++] = n;
    n->time_table = ev->time_table;
    n->deadline_event = nullptr;
    if (ev->deadline_event) {
      uint32_t c = vuz_it_timer_get();
      uint32_t next = vuz_it_grid_next(ev->deadline_event->timer_value, period, c);
      ts_timestamp now;
      ts_timestamp_read_fast(&now);
      vuz_it_event *d = vuz_it_task_register_tics_abs(ev->service, ev->subentry, entry, &now, c, next, 1);
      if (d) created[(*n_created)++] = d;
      n->deadline_event = d;
    }
  }
  brdlib_int_unlock(lock);
  return n != nullptr;
}

void vuz_interval_enable_fcn(int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  if (e->status & VUZ_ST_ENABLED) return;
  vuz_handler_descriptor *d = &vuz_handler_descriptor_table[service];
  d->enabled_count++;
  e->status |= VUZ_ST_ENABLED;
  bool hw = vuz_it_hw_forwarding(e);
  if (hw) {
    kv3720_disable_hardware_int_bm(vuz_it_forward_mask(e));
    kv3720_reset_interrupt_flag(VUZ_IT_LINE);
    for (int32_t k = 0; k < 4; ++k)
      if (e->mode & (2 << k)) kv3720_ipi_configure(k, 1, 1);
  } else {
    kv3720_disable_hardware_int(VUZ_IT_LINE);
    kv3720_reset_interrupt_flag(VUZ_IT_LINE);
  }

  // The events of this entry as they are now; those created below are not
  // visited (an event given back may come out of the pool again as one).
  vuz_it_event *mine[vuz_it_queue_len];
  int32_t n_mine = 0;
  uint32_t lock = brdlib_int_lock();
  for (vuz_it_event *c = vuz_it_p_next_event; c && n_mine < vuz_it_queue_len; c = c->next)
    if (vuz_it_entry_of(c->service, c->subentry) == entry) mine[n_mine++] = c;
  brdlib_int_unlock(lock);

  vuz_it_event *created[2 * vuz_it_queue_len];
  int32_t n_created = 0;
  int32_t failures = 0;
  for (int32_t i = 0; i < n_mine; ++i) {
    vuz_it_event *ev = mine[i];
    bool fresh = false;
    for (int32_t j = 0; j < n_created; ++j)
      if (created[j] == ev) fresh = true;
    if (fresh || !vuz_it_queued(ev)) continue;
    if (!(ev->flags & VUZ_IT_DEADLINE) && vuz_it_sample_time(entry) != 0.0 &&
        !vuz_it_regrid(ev, entry, created, &n_created))
      failures++;
    vuz_it_event_cancel(ev);
  }

  if (vuz_it_p_next_event && d->enabled_count != 0) {
    if (hw) kv3720_enable_hardware_int_bm(vuz_it_forward_mask(e));
    else kv3720_enable_hardware_int(VUZ_IT_LINE);
  }
  if (failures) {
    vuz_it_regrid_failure_count += failures;
    msg_warning_printf(0, 0,
                       "vuz_interval_enable_fcn: no free interval timer event, periodic activation of service %d "
                       "entry %d ended.",
                       service, entry - d->first_entry);
  }
}

void vuz_interval_disable_fcn(int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  if (!(e->status & VUZ_ST_ENABLED)) return;
  vuz_handler_descriptor *d = &vuz_handler_descriptor_table[service];
  uint32_t lock = brdlib_int_lock();
  d->enabled_count--;
  vuz_it_event *mine[vuz_it_queue_len];
  int32_t n_mine = 0;
  for (vuz_it_event *c = vuz_it_p_next_event; c && n_mine < vuz_it_queue_len; c = c->next)
    if (vuz_it_entry_of(c->service, c->subentry) == entry) mine[n_mine++] = c;
  bool periodic = vuz_it_sample_time(entry) != 0.0;
  for (int32_t i = 0; i < n_mine; ++i) {
    vuz_it_event *ev = mine[i];
    if (!vuz_it_queued(ev)) continue;  // went with its task event
    if (periodic) {
      // Parked at the end until the entry is enabled again.
      vuz_it_unlink(ev);
      ev->due_time = vuz_it_ts_max;
      vuz_it_event **pp = &vuz_it_p_next_event;
      while (*pp) pp = &(*pp)->next;
      *pp = ev;
      ev->next = nullptr;
    } else {
      vuz_it_event_cancel(ev);
    }
  }
  if (!vuz_it_p_next_event || d->enabled_count == 0) {
    if (vuz_it_hw_forwarding(e)) kv3720_disable_hardware_int_bm(vuz_it_forward_mask(e));
    else kv3720_disable_hardware_int(VUZ_IT_LINE);
  }
  brdlib_int_unlock(lock);
  e->status &= ~VUZ_ST_ENABLED;
}

// --- Interrupt handlers --------------------------------------------------------

enum class vuz_it_kind { local, general, idle };

static void vuz_it_serve_task_event(vuz_it_event *h, int32_t entry, vuz_it_kind kind) {
  vuz_task_control_block *task = vuz_it_task(entry);
  if (kind == vuz_it_kind::general) vuz_it_forward(entry);
  if (vuz_it_sample_time(entry) != 0.0) {
    uint32_t period = vuz_it_period_tics(entry);
    uint32_t t = vuz_it_timer_get();
    ts_timestamp now;
    ts_timestamp_read_fast(&now);
    vuz_it_event *n = vuz_it_task_register_tics_abs(h->service, h->subentry, entry, &now, t, h->timer_value + period, 0);
    if (h->deadline_event) {
      vuz_it_event *dl = vuz_it_task_register_tics_abs(h->service, h->subentry, entry, &now, t,
                                                       h->deadline_event->timer_value + period, 1);
      if (n) n->deadline_event = dl;
      else vuz_it_task_of_entry_it_event(entry, dl);
    } else if (n) {
      n->deadline_event = nullptr;
    }
    if (n) n->time_table = h->time_table;
  }
  h->time_table = nullptr;
  if (task) task->it_event = h->deadline_event ? brd_addr(h->deadline_event) : 0;
  int32_t subentry = h->subentry;
  vuz_it_p_next_event = h->next;
  vuz_it_release(h);
  if (kind == vuz_it_kind::idle && subentry == vuz_idle_data->subentry) {
    vuz_task_mapping *e = &vuz_task_mapping_table[entry];
    if (--e->step_counter <= 0) {
      e->step_counter = e->downsampling;
      vuz_idle_function();
    }
    return;
  }
  if (vuz_it_enabled(entry)) vuz_it_activate(entry);
}

static void vuz_it_handler(vuz_it_kind kind) {
  vuz_event(VUZ_EV_INT_ENTRY, 0, VUZ_IT_LINE);
  ts_timestamp t;
  if (!vuz_it_p_next_event) {
    kv3720_disable_hardware_int(VUZ_IT_LINE);
    goto done;
  }
  if (vuz_it_p_next_event->flags & VUZ_IT_ARMED) {
    vuz_it_now_plus(vuz_it_min_mit_isr, &t);
    // A compare left behind by a head that was parked or re-queued must not
    // fire an event before its time: every event served is due within the
    // interrupt distance.
    while (vuz_it_p_next_event && vuz_it_earlier(&vuz_it_p_next_event->due_time, &t)) {
      vuz_it_event *h = vuz_it_p_next_event;
      int32_t entry = vuz_it_entry_of(h->service, h->subentry);
      if (kind == vuz_it_kind::idle) vuz_it_forward(entry);
      if (!(h->flags & VUZ_IT_DEADLINE)) {
        vuz_it_serve_task_event(h, entry, kind);
      } else {
        vuz_it_p_next_event = h->next;
        vuz_it_release(h);
        if (vuz_it_enabled(entry)) vuz_it_dlv(entry);
      }
      vuz_it_now_plus(vuz_it_min_mit_isr, &t);
    }
    if (!vuz_it_p_next_event) {
      kv3720_disable_hardware_int(VUZ_IT_LINE);
      goto done;
    }
  } else {
    vuz_it_now_plus(vuz_it_min_mit_isr, &t);
  }
  {
    vuz_it_event *h = vuz_it_p_next_event;
    if (!(h->flags & VUZ_IT_ARMED)) {
      ts_timestamp now;
      ts_timestamp_read_fast(&now);
      if (ts_timestamp_interval(&now, &h->due_time) < vuz_it_max_timer_interval) {
        vuz_it_timer_set_abs(h->timer_value);
        h->flags |= VUZ_IT_ARMED;
      }
    } else {
      vuz_it_timer_set_abs(h->timer_value);
      uint32_t c = vuz_it_timer_get();
      if (uint32_t(h->timer_value - c) > 0xFFFD0000u && ts_timestamp_interval(&t, &h->due_time) < 1.0) {
        vuz_it_timer_set_abs(c + uint32_t(vuz_it_tics_offset_isr));
        if (kind == vuz_it_kind::local) vuz_it_timer_correction_count++;
      }
    }
  }
done:
  vuz_it_run_registered();
  vuz_event(VUZ_EV_INT_EXIT, 0, VUZ_IT_LINE);
}

void vuz_interval_handler_local(void) { vuz_it_handler(vuz_it_kind::local); }
void vuz_interval_handler_general(void) { vuz_it_handler(vuz_it_kind::general); }
void vuz_interval_handler_idle(void) { vuz_it_handler(vuz_it_kind::idle); }
