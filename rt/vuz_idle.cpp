// Idle mode and enabling or disabling all services.
//
// In idle mode the tasks must not run: every entry that is active only in
// real-time mode is disabled, the idle service's vector gets its idle
// handler (which calls the engine's idle function), and entries marked for
// idle operation stay active. Both switches run inside one interrupt lock so
// no service interrupt sees a half-switched table.
#include "rt/vuz_internal.h"

// Points to the mode flag, which is 1 while idle mode is active; enter and leave test it so the
// table is not switched twice.
int32_t *vuz_status = nullptr;
// Holds the chosen idle service, subentry and sub-subentry (-1 for none), plus the handlers
// replaced on entering idle mode.
vuz_idle_record *vuz_idle_data = nullptr;
// Set on every leave call, even when idle mode was not active.
ts_timestamp vuz_kvts_when_idle_mode_was_left{};

// Brings each bound entry in line with active_bit: an enabled entry without the bit is disabled, a
// disabled entry with the bit is enabled, and all others are left as they are.
static void vuz_switch_entries(int32_t active_bit) {
  vuz_for_each_bound_entry([&](int32_t e, int32_t s, vuz_handler_descriptor *d) {
    int32_t st = vuz_task_mapping_table[e].status;
    if (!(st & active_bit) && (st & VUZ_ST_ENABLED)) d->disable_fcn(e, s);
    else if ((st & active_bit) && !(st & VUZ_ST_ENABLED)) d->enable_fcn(e, s);
  });
}

static vuz_task_mapping *vuz_idle_entry(void) {
  return vuz_get_mapping_table_entry(vuz_idle_data->service, vuz_idle_data->subentry);
}

// The event and the rt-mode call happen even when idle mode is already active; only the table
// switch is guarded by the status.
void vuz_enter_idle_mode(void) {
  vuz_event(VUZ_EV_IDLE_ENTERED, 0, 0);
  brdlib_vuz_set_rt_mode(0);
  if (*vuz_status == 1) return;
  uint32_t lock = brdlib_int_lock();
  vuz_switch_entries(VUZ_ST_IDLE);
  const vuz_handler_descriptor *d = &vuz_handler_descriptor_table[vuz_idle_data->service];
  // The replaced vector is kept so that leaving idle mode can restore it.
  vuz_idle_data->saved_handler = vuz_install_service_vector(vuz_idle_data->service, d->idle_handler);
  // With a sub-subentry, the subentry's user handler is redirected to the idle handler of its hook
  // service, but only when that service lies in 1 to vuz_num_services - 1.
  if (vuz_idle_data->sub_subentry != -1) {
    vuz_task_mapping *e = vuz_idle_entry();
    if (e && e->hook_service > 0 && e->hook_service < vuz_num_services) {
      vuz_idle_data->saved_user_handler = e->user_handler;
      e->user_handler =
          reinterpret_cast<vuz_user_handler_t>(vuz_handler_descriptor_table[e->hook_service].idle_handler);
    }
  }
  // Each task's call count at entry is copied into idle_task_calls.
  for (vuz_task_control_block *t = vuz_task_list; t; t = vuz_next(t)) t->idle_task_calls = t->task_calls;
  *vuz_status = 1;
  brdlib_int_unlock(lock);
}

// Undoes the entry steps: the vector is restored first, then the user handler, then the entries
// are switched back for real-time mode.
void vuz_leave_idle_mode(void) {
  vuz_event(VUZ_EV_IDLE_LEFT, 0, 0);
  brdlib_vuz_set_rt_mode(1);
  // The timestamp is read before the status check, so it is updated on every call.
  ts_timestamp_read(&vuz_kvts_when_idle_mode_was_left);
  if (*vuz_status != 1) return;
  uint32_t lock = brdlib_int_lock();
  vuz_install_service_vector(vuz_idle_data->service, vuz_idle_data->saved_handler);
  if (vuz_idle_data->sub_subentry != -1) {
    vuz_task_mapping *e = vuz_idle_entry();
    if (e) e->user_handler = vuz_idle_data->saved_user_handler;
  }
  vuz_switch_entries(VUZ_ST_RT);
  *vuz_status = 0;
  brdlib_int_unlock(lock);
}

void vuz_enable_services(void) {
  vuz_event(VUZ_EV_SERVICES_ENABLED, 0, 0);
  // Uses the current mode's active bit, so in idle mode only idle-marked entries are enabled.
  int32_t active = (*vuz_status == 1) ? VUZ_ST_IDLE : VUZ_ST_RT;
  vuz_for_each_bound_entry([&](int32_t e, int32_t s, vuz_handler_descriptor *d) {
    int32_t st = vuz_task_mapping_table[e].status;
    if (!(st & VUZ_ST_ENABLED) && (st & active)) d->enable_fcn(e, s);
  });
}

// Disables every enabled bound entry, whatever its mode marks.
void vuz_disable_services(void) {
  vuz_event(VUZ_EV_SERVICES_DISABLED, 0, 0);
  vuz_for_each_bound_entry([&](int32_t e, int32_t s, vuz_handler_descriptor *d) {
    if (vuz_task_mapping_table[e].status & VUZ_ST_ENABLED) d->disable_fcn(e, s);
  });
}

// Clears the idle marks of the previous idle interrupt.
static void vuz_clear_previous_idle(void) {
  vuz_task_mapping *prev = vuz_idle_entry();
  if (!prev) return;
  // Only the IDLE mark is cleared; the RT mark set by the define calls stays.
  prev->status &= ~VUZ_ST_IDLE;
  if (vuz_idle_data->sub_subentry != -1) {
    vuz_task_mapping *sub =
        vuz_get_mapping_table_entry_si(vuz_idle_data->service, vuz_idle_data->subentry, vuz_idle_data->sub_subentry);
    if (sub) sub->status &= ~VUZ_ST_IDLE;
  }
}

static vuz_task_mapping *vuz_bound_entry(int32_t service, int32_t subentry) {
  vuz_task_mapping *e = vuz_get_mapping_table_entry(service, subentry);
  return (e && (e->status & VUZ_ST_BOUND)) ? e : nullptr;
}

// Subentry may be adjusted in place before the lookup. The entry gets both the RT and IDLE marks,
// so it stays enabled in both modes.
int32_t vuz_define_idle_service(int32_t service, int32_t subentry) {
  vuz_strip_subentry(service, &subentry);
  vuz_task_mapping *e = vuz_bound_entry(service, subentry);
  if (!e) return VUZ_ERR_NO_ENTRY;
  vuz_clear_previous_idle();
  e->status |= VUZ_ST_RT | VUZ_ST_IDLE;
  vuz_idle_data->service = service;
  vuz_idle_data->subentry = subentry;
  vuz_idle_data->sub_subentry = -1;
  return VUZ_OK;
}

int32_t vuz_define_idle_interrupt(int32_t service, int32_t subentry, int32_t sub_subentry) {
  if (sub_subentry == -1) return vuz_define_idle_service(service, subentry);
  vuz_strip_subentry(service, &subentry);
  vuz_task_mapping *e = vuz_bound_entry(service, subentry);
  if (!e) return VUZ_ERR_NO_ENTRY;
  vuz_task_mapping *sub = vuz_get_mapping_table_entry_si(service, subentry, sub_subentry);
  // Requires a bound sub-subentry and a subentry with a hook service above 0; otherwise the
  // previous idle choice is left untouched.
  if (!sub || !(sub->status & VUZ_ST_BOUND) || e->hook_service <= 0) return VUZ_ERR_NO_ENTRY;
  vuz_clear_previous_idle();
  sub->status |= VUZ_ST_RT | VUZ_ST_IDLE;
  e->status |= VUZ_ST_RT | VUZ_ST_IDLE;
  vuz_idle_data->service = service;
  vuz_idle_data->subentry = subentry;
  vuz_idle_data->sub_subentry = sub_subentry;
  return VUZ_OK;
}
