// Tasks, priorities and the scheduler.
//
// The task list is also the ready queue: it is sorted by priority, the ready
// tasks of one priority follow each other, and vuz_end_of_ready_queue[p]
// marks the last of them. A task runs to completion on the stack of the
// interrupt that activated it; the dispatch loop enables interrupts only
// around the task function, so a more urgent activation nests, and a less
// urgent one is left ready for the outer loop, which reaches it by walking
// the list.
#include <cstring>

#include "rt/vuz_internal.h"
#include "rt/kvmem.h"
#include "rt/kvmsg.h"
#include "rt/kvts.h"

vuz_task_control_block *vuz_task_list = nullptr;
vuz_task_control_block **vuz_end_of_ready_queue = nullptr;
vuz_task_control_block *vuz_current_task = nullptr;
vuz_task_control_block *vuz_hp_registered_task = nullptr;
vuz_void_fcn_t vuz_background_enter_hook_fcn_pointer = nullptr;
vuz_void_fcn_t vuz_background_leave_hook_fcn_pointer = nullptr;
int32_t vuz_overrun_flag = 0;

// One counter for the whole application; the dummy task takes number 1.
static int32_t vuz_task_id_counter = 0;

board_addr_t vuz_fcn_addr(vuz_task_fcn_t f) {
  return brd_addr(reinterpret_cast<const void *>(f));  // code lies below 4 GB
}

static void vuz_set_double(board_addr_t where, double value) {
  if (where) std::memcpy(brd_ptr<void>(where), &value, sizeof value);
}

static void vuz_publish_task_calls(vuz_task_control_block *t) { vuz_set_double(t->task_calls_ptr, t->task_calls); }
static void vuz_publish_turnaround(vuz_task_control_block *t) {
  vuz_set_double(t->turnaround_time_ptr, t->turnaround_time);
}

// --- List ------------------------------------------------------------------

static void vuz_unlink(vuz_task_control_block *t) {
  vuz_task_control_block *p = vuz_prev(t), *n = vuz_next(t);
  if (p) p->next = t->next; else vuz_task_list = n;
  if (n) n->prev = t->prev;
  t->next = t->prev = 0;
}

static void vuz_link_after(vuz_task_control_block *t, vuz_task_control_block *after) {
  vuz_task_control_block *n = vuz_next(after);
  t->prev = vuz_tcb_addr(after);
  t->next = vuz_tcb_addr(n);
  after->next = vuz_tcb_addr(t);
  if (n) n->prev = vuz_tcb_addr(t);
}

static void vuz_link_before(vuz_task_control_block *t, vuz_task_control_block *before) {
  vuz_task_control_block *p = vuz_prev(before);
  t->next = vuz_tcb_addr(before);
  t->prev = vuz_tcb_addr(p);
  before->prev = vuz_tcb_addr(t);
  if (p) p->next = vuz_tcb_addr(t); else vuz_task_list = t;
}

// Behind every task of less or equal priority number: equal priorities stay
// in creation order.
static void vuz_insert_task(vuz_task_control_block *t) {
  if (!vuz_task_list || vuz_task_list->priority > t->priority) {
    t->prev = 0;
    t->next = vuz_tcb_addr(vuz_task_list);
    if (vuz_task_list) vuz_task_list->prev = vuz_tcb_addr(t);
    vuz_task_list = t;
    return;
  }
  vuz_task_control_block *c = vuz_task_list;
  while (vuz_next(c) && vuz_next(c)->priority <= t->priority) c = vuz_next(c);
  vuz_link_after(t, c);
}

vuz_task_control_block *vuz_create_task(vuz_task_fcn_t task_fcn, int32_t priority, int32_t ovc_type,
                                        vuz_task_fcn_t ovc_fcn, int32_t ovc_max, int32_t user_data) {
  auto *t = static_cast<vuz_task_control_block *>(brdlib_malloc(sizeof(vuz_task_control_block)));
  if (!t) return nullptr;
  std::memset(t, 0, sizeof *t);
  char *name = static_cast<char *>(brdlib_malloc(32));
  if (!name) {
    brdlib_free(t);
    return nullptr;
  }
  t->task_id = ++vuz_task_id_counter;
  t->task_fcn = vuz_fcn_addr(task_fcn);
  t->priority = priority;
  t->state = VUZ_TASK_IDLE;
  t->ovc_type = ovc_type;
  t->ovc_fcn = ovc_fcn ? vuz_fcn_addr(ovc_fcn) : 0;
  t->ovc_max = ovc_max;
  t->user_data = user_data;
  t->time_type = 1;
  t->elog_display = -1;
  std::memset(name, 0, 32);
  brd_snprintf(name, 32, "Task %i", t->task_id);
  t->task_name = brd_addr(name);
  vuz_insert_task(t);

  if (task_fcn != vuz_dummy_task_fcn) {
    int32_t d = elog_define_display(name);
    t->elog_display = d;
    elog_describe_event(VUZ_EV_TASK_START, d, 5, 0, t->task_id, "TS");
    elog_describe_event(VUZ_EV_TASK_END, d, 9, 0, t->task_id, "TE");
    elog_describe_event(VUZ_EV_TASK_READY, d, 17, 0, t->task_id, "TR");
    elog_describe_event(VUZ_EV_OVERRUN, d, 1, 0, t->task_id, "OD");
    elog_describe_event(VUZ_EV_DLV, d, 1, 0, t->task_id, "DLV");
  }
  return t;
}

int32_t vuz_task_name_set(vuz_task_control_block *task, const char *name) {
  char *buf = brd_ptr<char>(task->task_name);
  std::memset(buf, 0, 32);
  std::strncpy(buf, name, 31);
  return elog_set_display_label(task->elog_display, buf);
}

static const char *vuz_name_or_none(const vuz_task_control_block *t) {
  return t ? brd_ptr<const char>(t->task_name) : "None";
}

void vuz_task_list_print(const char *title) {
  msg_info_printf(0, 0, "#---- %s ------------------------------------------------#", title);
  for (vuz_task_control_block *t = vuz_task_list; t; t = vuz_next(t)) {
    const vuz_task_control_block *eorq =
        (t->priority >= 0 && t->priority < VUZ_NUM_PRIORITIES && vuz_end_of_ready_queue)
            ? vuz_end_of_ready_queue[t->priority]
            : nullptr;
    msg_info_printf(0, 0, "task %d, ~%s~ Prio %d, State %d, EORQ[%d]: ~%s~, prev: ~%s~", t->task_id,
                    brd_ptr<const char>(t->task_name), t->priority, t->state, t->priority,
                    vuz_name_or_none(eorq), vuz_name_or_none(vuz_prev(t)));
  }
  msg_info_printf(0, 0, "#------------------------------------------------------------#");
}

// --- Activation ------------------------------------------------------------

static void vuz_absolute_time(vuz_task_control_block *t) {
  switch (t->time_type) {
    case 0:
      ts_timestamp_calculate((t->task_calls - 1.0) * t->sample_time + t->time_offset, &t->absolute_time);
      break;
    case 1: {
      vuz_task_control_block *ref = vuz_tcb(t->reference_task);
      if (!ref) {
        t->absolute_time = t->trigger_time;
      } else if (ref->task_calls <= 0.0) {
        t->absolute_time = ts_timestamp{};
      } else if (ref->task_calls <= ref->idle_task_calls) {
        // The reference has not run since idle mode was entered: one of its
        // periods after its last activation.
        ts_timestamp zero{};
        ts_time_offset(ref->sample_time, &zero, &ref->absolute_time, &t->absolute_time);
      } else {
        ts_timestamp_offset(&ref->absolute_time, &ref->trigger_time, &t->trigger_time, &t->absolute_time);
      }
      break;
    }
    default: {
      // Inherited; activated from the background there is nothing to
      // inherit, so the trigger time stands in.
      vuz_task_control_block *it = vuz_tcb(t->interrupted_task);
      t->absolute_time = it ? it->absolute_time : t->trigger_time;
      break;
    }
  }
}

static void vuz_place_ready(vuz_task_control_block *t) {
  int32_t p = t->priority;
  vuz_task_control_block *mark = vuz_end_of_ready_queue[p];
  if (t->scheduling_policy == 0) {
    if (mark && mark != t) {
      vuz_unlink(t);
      vuz_link_after(t, mark);
    }
    vuz_end_of_ready_queue[p] = t;
    return;
  }
  if (!mark) {
    vuz_end_of_ready_queue[p] = t;
    return;
  }
  vuz_task_control_block *c = mark;
  for (vuz_task_control_block *q = vuz_prev(c); q && q->priority == p &&
                                                 (q->state == VUZ_TASK_READY || q->state == VUZ_TASK_RUNNING) &&
                                                 q != t;
       q = vuz_prev(c))
    c = q;
  if (c != t) {
    vuz_unlink(t);
    vuz_link_before(t, c);
  }
}

static void vuz_overrun(vuz_task_control_block *t) {
  vuz_event(VUZ_EV_OVERRUN, static_cast<int32_t>(t->task_calls), t->task_id);
  switch (t->ovc_type) {
    case 0:
      t->ovc_counter++;
      break;
    case 1:
      t->ovc_counter++;
      if (t->ovc_fcn) vuz_fcn(t->ovc_fcn)(t);
      break;
    case 2: {
      int32_t before = t->ovc_repeat++;
      if (before > t->ovc_max && t->ovc_fcn) vuz_fcn(t->ovc_fcn)(t);
      t->ovc_counter++;
      break;
    }
    default:
      break;
  }
}

// Steps common to the scheduler and registration. Returns 1 when the task
// was made ready, -1 for an overrun, 0 when nothing was activated.
static int vuz_activate(vuz_task_control_block *t) {
  switch (t->state) {
    case VUZ_TASK_IDLE:
      t->state = VUZ_TASK_READY;
      t->task_calls += 1.0;
      vuz_publish_task_calls(t);
      t->ovc_repeat = 1;
      t->interrupted_task = vuz_tcb_addr(vuz_current_task);
      ts_timestamp_read(&t->trigger_time);
      vuz_event_ts(VUZ_EV_TASK_READY, static_cast<int32_t>(t->task_calls), t->task_id, &t->trigger_time);
      vuz_absolute_time(t);
      vuz_place_ready(t);
      return 1;
    case VUZ_TASK_READY:
    case VUZ_TASK_RUNNING:
      vuz_overrun(t);
      return -1;
    case VUZ_TASK_SUSPENDED_PENDING: {
      t->state = VUZ_TASK_SUSPENDED;
      int32_t p = t->priority;
      if (vuz_end_of_ready_queue[p] == t) {
        vuz_task_control_block *q = vuz_prev(t);
        vuz_end_of_ready_queue[p] = (q && q->priority == p) ? q : nullptr;
      }
      return 0;
    }
    default:
      return 0;  // suspended or unknown: nothing changes
  }
}

vuz_task_control_block *vuz_register_task(vuz_task_control_block *t) {
  if (t->state == VUZ_TASK_IDLE) {
    vuz_task_control_block *hp = vuz_hp_registered_task;
    if (!hp || (t->scheduling_policy == 0 ? t->priority < hp->priority : t->priority <= hp->priority))
      vuz_hp_registered_task = t;
  }
  vuz_activate(t);
  return vuz_hp_registered_task;
}

// Calls the task function with interrupts enabled. A caller's timed lock
// (the rate scheduler's, a software trigger's) does not extend over the
// task: its nesting is set aside while the task runs, so the task's own
// locks are measured as outermost locks, and the time the task took is
// taken out of the caller's measurement.
static void vuz_call_with_interrupts(vuz_task_control_block *t) {
  uint32_t depth = brdlib_int_lock_depth;
  uint64_t held = depth ? plat_tsc_fenced() - brdlib_int_disable_start_time : 0;
  brdlib_int_lock_depth = 0;
  vuz_irq_enable();
  vuz_fcn(t->task_fcn)(t);
  vuz_irq_disable();
  brdlib_int_lock_depth = depth;
  if (depth) brdlib_int_disable_start_time = plat_tsc_fenced() - held;
}

// Runs one ready task with all executions queued in its activation.
static void vuz_run_task(vuz_task_control_block *t) {
  t->state = VUZ_TASK_RUNNING;
  vuz_current_task = t;
  while (t->ovc_repeat != 0) {
    vuz_event(VUZ_EV_TASK_START, static_cast<int32_t>(t->task_calls), t->task_id);
    vuz_call_with_interrupts(t);
    ts_timestamp end;
    ts_timestamp_read(&end);
    vuz_event_ts(VUZ_EV_TASK_END, static_cast<int32_t>(t->task_calls), t->task_id, &end);
    if (t->it_event) {
      vuz_it_event_cancel(brd_ptr<vuz_it_event>(t->it_event));
      t->it_event = 0;
    }
    t->turnaround_time = ts_timestamp_interval(&t->trigger_time, &end);
    vuz_publish_turnaround(t);
    t->task_calls += 1.0;
    vuz_publish_task_calls(t);
    t->ovc_repeat--;
    // Once an overrun has stopped real-time operation, executions that
    // earlier overruns queued are dropped, whoever's overrun function
    // entered idle mode.
    if (t->ovc_repeat > 0 && vuz_overrun_flag && vuz_status && *vuz_status == 1) t->ovc_repeat = 0;
  }
  t->task_calls -= 1.0;
  vuz_publish_task_calls(t);
  if (vuz_end_of_ready_queue[t->priority] == t) vuz_end_of_ready_queue[t->priority] = nullptr;
  t->state = VUZ_TASK_IDLE;
}

void vuz_scheduler(vuz_task_control_block *t) {
  if (t != vuz_hp_registered_task) {
    if (vuz_activate(t) < 0) return;
  }
  if (vuz_background_leave_hook_fcn_pointer && !vuz_current_task) vuz_background_leave_hook_fcn_pointer();
  vuz_hp_registered_task = nullptr;

  if (vuz_current_task) {
    int32_t running = vuz_current_task->priority;
    if (t->scheduling_policy == 0 ? running <= t->priority : running < t->priority) return;
  }

  for (vuz_task_control_block *c = t; c; c = vuz_next(c)) {
    if (c->state == VUZ_TASK_READY) {
      vuz_run_task(c);
    } else if (c->state == VUZ_TASK_RUNNING) {
      vuz_current_task = c;  // resume the preempted task of an outer level
      return;
    }
  }
  vuz_current_task = nullptr;
  if (vuz_background_enter_hook_fcn_pointer) vuz_background_enter_hook_fcn_pointer();
}

void vuz_rate_scheduler(int32_t service, int32_t subentry) {
  uint32_t lock = brdlib_int_lock();
  const vuz_handler_descriptor *d = &vuz_handler_descriptor_table[service];
  bool registered = false;
  for (int32_t i = subentry; i < d->num_entries; ++i) {
    const vuz_task_mapping *e = &vuz_task_mapping_table[d->first_entry + i];
    vuz_task_control_block *t = e->task;
    // Entries without a task of their own hold the dummy task, and a task
    // without a rate divider (sample time 0) never becomes due: counting
    // for them would only run the counter into overflow.
    if (!t || t == vuz_dummy_task || !(e->status & VUZ_ST_BOUND) || t->rate_divider <= 0) continue;
    if (++t->rate_counter >= t->rate_divider) {
      t->rate_counter = 0;
      vuz_register_task(t);
      registered = true;
    }
  }
  if (registered && vuz_hp_registered_task) vuz_scheduler(vuz_hp_registered_task);
  brdlib_int_unlock(lock);
}

// The task of an existing mapping entry; none for an entry that does not
// exist (the callers change nothing then instead of reading outside the
// table).
static vuz_task_control_block *vuz_entry_task(int32_t service, int32_t subentry) {
  int32_t pos = vuz_get_mapping_pos(service, subentry);
  return pos < 0 ? nullptr : vuz_task_mapping_table[pos].task;
}

int32_t vuz_suspend_task(int32_t service, int32_t subentry) {
  vuz_task_control_block *t = vuz_entry_task(service, subentry);
  if (!t) return 0;
  uint32_t lock = brdlib_int_lock();
  int32_t changed = 1;
  if (t->state == VUZ_TASK_IDLE) t->state = VUZ_TASK_SUSPENDED;
  else if (t->state == VUZ_TASK_READY) t->state = VUZ_TASK_SUSPENDED_PENDING;
  else changed = 0;
  brdlib_int_unlock(lock);
  return changed;
}

int32_t vuz_activate_task(int32_t service, int32_t subentry) {
  vuz_task_control_block *t = vuz_entry_task(service, subentry);
  if (!t) return 0;
  uint32_t lock = brdlib_int_lock();
  int32_t changed = 1;
  if (t->state == VUZ_TASK_SUSPENDED) t->state = VUZ_TASK_IDLE;
  else if (t->state == VUZ_TASK_SUSPENDED_PENDING) t->state = VUZ_TASK_READY;
  else changed = 0;
  brdlib_int_unlock(lock);
  return changed;
}

void vuz_reset_tasks(void) {
  for (vuz_task_control_block *t = vuz_task_list; t; t = vuz_next(t)) {
    t->turnaround_time = 0.0;
    vuz_publish_turnaround(t);
    t->ovc_repeat = 1;
    t->ovc_counter = 0;
    t->rate_counter = 0;
    t->interrupted_task = 0;
    t->task_calls = 0.0;
    vuz_publish_task_calls(t);
    t->idle_task_calls = 0.0;
    t->dlv_counter = 0;
    t->trigger_time = ts_timestamp{};
    t->absolute_time = ts_timestamp{};
    if (t->state == VUZ_TASK_READY) t->state = VUZ_TASK_IDLE;
  }
}

void vuz_reset_scheduling(void) {
  for (vuz_task_control_block *t = vuz_task_list; t; t = vuz_next(t)) {
    switch (t->state) {
      case VUZ_TASK_IDLE:
      case VUZ_TASK_SUSPENDED:
        t->ovc_repeat = 0;
        break;
      case VUZ_TASK_READY: {
        vuz_task_control_block *q = vuz_prev(t);
        if (q) {
          vuz_end_of_ready_queue[t->priority] =
              (q->priority == t->priority && q->state == VUZ_TASK_RUNNING) ? q : nullptr;
        }
        t->ovc_repeat = 0;
        t->state = VUZ_TASK_IDLE;
        break;
      }
      case VUZ_TASK_RUNNING:
        t->ovc_repeat = 1;
        break;
      case VUZ_TASK_SUSPENDED_PENDING:
        t->ovc_repeat = 0;
        t->state = VUZ_TASK_SUSPENDED;
        break;
      default:
        break;
    }
  }
  vuz_hp_registered_task = nullptr;
}

// --- Overruns --------------------------------------------------------------

void vuz_setup_overrun_handling(vuz_task_control_block *task, int32_t ovc_type, vuz_task_fcn_t ovc_fcn,
                                int32_t ovc_max) {
  task->ovc_type = ovc_type;
  task->ovc_fcn = ovc_fcn ? vuz_fcn_addr(ovc_fcn) : 0;
  task->ovc_max = ovc_max;
}

// Stops real-time operation. The executions that earlier overruns queued in
// this activation are dropped: a running task finishes only the execution
// under way, a task that is merely ready does not run at all. Otherwise the
// dispatch loop would catch them up back to back after idle mode is entered.
void vuz_default_overrun_fcn(vuz_task_control_block *task) {
  vuz_overrun_flag = 1;
  if (task) task->ovc_repeat = task->state == VUZ_TASK_RUNNING ? 1 : 0;
  vuz_enter_idle_mode();
}

int32_t vuz_overrun_flag_get(void) { return vuz_overrun_flag; }
void vuz_overrun_flag_set(void) { vuz_overrun_flag = 1; }
void vuz_overrun_flag_clear(void) { vuz_overrun_flag = 0; }

int32_t vuz_get_ovc_counter(int32_t service, int32_t subentry) {
  vuz_task_control_block *t = vuz_entry_task(service, subentry);
  return t ? t->ovc_counter : 0;
}

int32_t vuz_reset_ovc_counter(int32_t service, int32_t subentry) {
  vuz_task_control_block *t = vuz_entry_task(service, subentry);
  if (!t) return 0;
  int32_t c = t->ovc_counter;
  t->ovc_counter = 0;
  return c;
}

// --- Accessors -------------------------------------------------------------

int32_t vuz_task_ovc_type_get(vuz_task_control_block *task) { return task->ovc_type; }
void vuz_task_ovc_type_set(vuz_task_control_block *task, int32_t type) { task->ovc_type = type; }
int32_t vuz_task_user_data_get(vuz_task_control_block *task) { return task->user_data; }
void vuz_task_user_data_set(vuz_task_control_block *task, int32_t value) { task->user_data = value; }
char *vuz_task_task_name_get(vuz_task_control_block *task) { return brd_ptr<char>(task->task_name); }
double vuz_task_task_calls_get(vuz_task_control_block *task) { return task->task_calls; }

void vuz_task_infopointer_set(vuz_task_control_block *task, int32_t kind, double *pointer) {
  if (kind == 1) task->turnaround_time_ptr = pointer ? brd_addr(pointer) : 0;
  else if (kind == 2) task->task_calls_ptr = pointer ? brd_addr(pointer) : 0;
}

double vuz_current_task_turnaround_time_get(void) {
  return vuz_current_task ? vuz_current_task->turnaround_time : 0.0;
}
int32_t vuz_current_task_priority_get(void) { return vuz_current_task ? vuz_current_task->priority : 0; }
int32_t vuz_current_task_task_id_get(void) { return vuz_current_task ? vuz_current_task->task_id : 0; }
int32_t vuz_current_task_ovc_type_get(void) { return vuz_current_task ? vuz_current_task->ovc_type : 0; }
int32_t vuz_current_task_ovc_counter_get(void) { return vuz_current_task ? vuz_current_task->ovc_counter : 0; }
int32_t vuz_current_task_ovc_repeat_get(void) { return vuz_current_task ? vuz_current_task->ovc_repeat : 0; }
int32_t vuz_current_task_ovc_max_get(void) { return vuz_current_task ? vuz_current_task->ovc_max : 0; }
char *vuz_current_task_task_name_get(void) {
  return vuz_current_task ? brd_ptr<char>(vuz_current_task->task_name) : nullptr;
}
double vuz_current_task_task_calls_get(void) { return vuz_current_task ? vuz_current_task->task_calls : 0.0; }
ts_timestamp *vuz_current_task_trigger_time_ptr_get(void) {
  return vuz_current_task ? &vuz_current_task->trigger_time : nullptr;
}
ts_timestamp *vuz_current_task_absolute_time_ptr_get(void) {
  return vuz_current_task ? &vuz_current_task->absolute_time : nullptr;
}
int32_t vuz_current_task_dlv_counter_get(void) { return vuz_current_task ? vuz_current_task->dlv_counter : 0; }

double vuz_kvts_timestamp_to_simtime_convert(ts_timestamp *stamp) {
  if (!vuz_current_task) return 0.0;
  if (!ts_timestamp_compare(&vuz_kvts_when_idle_mode_was_left, stamp, 0)) return 0.0;
  return ts_time_calculate(&vuz_current_task->absolute_time) +
         ts_timestamp_interval(&vuz_current_task->trigger_time, stamp);
}

double vuz_kvts_time_to_simtime_convert(double seconds) {
  ts_timestamp s;
  ts_timestamp_calculate(seconds, &s);
  return vuz_kvts_timestamp_to_simtime_convert(&s);
}

vuz_void_fcn_t vuz_background_enter_hook_fcn_set(vuz_void_fcn_t fcn) {
  vuz_background_enter_hook_fcn_pointer = fcn;
  return fcn;
}
vuz_void_fcn_t vuz_background_leave_hook_fcn_set(vuz_void_fcn_t fcn) {
  vuz_background_leave_hook_fcn_pointer = fcn;
  return fcn;
}

void vuz_dummy_task_fcn(vuz_task_control_block *) {}
void vuz_dummy_fcn(void) {}
void vuz_dummy_ovc_fcn(vuz_task_control_block *) {}
void vuz_dummy_void_fcn(void) {}
