// Interval timer: the event pool, the queue and service 14's functions as
// far as the kernel's start-up, binding and scheduler need them.
#include <cstring>

#include "rt/vuz_internal.h"
#include "rt/vuz_it.h"
#include "rt/kvmem.h"
#include "rt/kv3720_cfg.h"

vuz_it_event **vuz_it_p_free_events = nullptr;
int32_t vuz_it_free_idx = 0;
vuz_it_event *vuz_it_p_next_event = nullptr;
double vuz_it_tics_per_second = 0.0;
double vuz_it_max_timer_interval = 0.0;
uint32_t vuz_it_min_mit_isr = 0;
uint32_t vuz_it_min_cancel_dist_mit = 0;
int32_t vuz_it_cancel_tic_offset = 0;
int32_t vuz_it_tics_offset_isr = 0;

static constexpr double vuz_it_min_dist_isr = 2.283e-06;
static constexpr double vuz_it_tmrb_frq_mltply0 = 0.25;
static constexpr int32_t VUZ_IT_LINE = 12;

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
  vuz_it_tics_per_second = double(kv3720_cfg()->bus_clock) * vuz_it_tmrb_frq_mltply0;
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

static void vuz_it_release(vuz_it_event *ev) {
  ev->time_table = nullptr;
  ev->next = nullptr;
  ev->deadline_event = nullptr;
  if (vuz_it_free_idx > 0) vuz_it_p_free_events[--vuz_it_free_idx] = ev;
}

// Unlinks an event from the queue; false when it is not queued.
static bool vuz_it_unlink(vuz_it_event *ev) {
  for (vuz_it_event **pp = &vuz_it_p_next_event; *pp; pp = &(*pp)->next) {
    if (*pp == ev) {
      *pp = ev->next;
      return true;
    }
  }
  return false;
}

void vuz_it_event_cancel(vuz_it_event *ev) {
  if (!ev) return;
  uint32_t lock = brdlib_int_lock();
  if (vuz_it_unlink(ev)) {
    vuz_it_event *dl = ev->deadline_event;
    if (dl && vuz_it_unlink(dl)) vuz_it_release(dl);
    vuz_it_release(ev);
  }
  brdlib_int_unlock(lock);
}

// Periodic activation through the event queue is not available yet: a
// binding with a sample time is refused (binding result 3) rather than
// accepted without ever running its task.
int32_t vuz_init_interval_int(int32_t, int32_t, double sample_time) { return sample_time == 0.0 ? 0 : 1; }

void vuz_interval_enable_fcn(int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  if (!(e->status & VUZ_ST_ENABLED)) vuz_handler_descriptor_table[service].enabled_count++;
  e->status |= VUZ_ST_ENABLED;
}

void vuz_interval_disable_fcn(int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  if (e->status & VUZ_ST_ENABLED) vuz_handler_descriptor_table[service].enabled_count--;
  e->status &= ~VUZ_ST_ENABLED;
}

// With no event ever queued the line carries no request to serve.
static void vuz_interval_handler(void) {
  vuz_event(VUZ_EV_INT_ENTRY, 0, VUZ_IT_LINE);
  vuz_event(VUZ_EV_INT_EXIT, 0, VUZ_IT_LINE);
}
void vuz_interval_handler_local(void) { vuz_interval_handler(); }
void vuz_interval_handler_general(void) { vuz_interval_handler(); }
void vuz_interval_handler_idle(void) { vuz_interval_handler(); }
