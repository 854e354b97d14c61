// Kernel-private helpers shared by the kernel's sources: list links of the
// task record, the interrupt flag around task functions, event-log writes.
#pragma once

#include "rt/vuz3720.h"
#include "rt/brdlib_int.h"
#include "rt/kvelog.h"
#include "rt/vuz_it.h"

// Links of the task record (stored as board addresses).
inline vuz_task_control_block *vuz_next(const vuz_task_control_block *t) { return vuz_tcb(t->next); }
inline vuz_task_control_block *vuz_prev(const vuz_task_control_block *t) { return vuz_tcb(t->prev); }

// Processor interrupt flag: the scheduler enables interrupts only around a
// task function, whatever the caller's state.
inline void vuz_irq_enable() { plat_irq_enable(); }
inline void vuz_irq_disable() { plat_irq_disable(); }

// Event-log records of the kernel. The stamped form is written right after
// the stamp it names (trigger or end of a task) was read, so the record's
// own time stamp is that moment.
inline void vuz_event(uint32_t code, int32_t value, int32_t object) {
  elog_event_write(code, uint32_t(value), uint32_t(object));
}
inline void vuz_event_ts(uint32_t code, int32_t value, int32_t object, const ts_timestamp *) {
  vuz_event(code, value, object);
}

// Walks every bound entry of every service in number and subentry order.
template <typename F>
inline void vuz_for_each_bound_entry(F &&f) {
  for (int32_t s = 0; s < vuz_num_services; ++s) {
    vuz_handler_descriptor *d = &vuz_handler_descriptor_table[s];
    for (int32_t i = 0; i < d->num_entries; ++i) {
      int32_t e = d->first_entry + i;
      if (vuz_task_mapping_table[e].status & VUZ_ST_BOUND) f(e, s, d);
    }
  }
}

// Publishes a double through an optional board-address pointer field.
inline void vuz_publish(board_addr_t where, double value) {
  if (where) *brd_ptr<double>(where) = value;
}
