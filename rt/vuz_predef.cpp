// Predefined interrupt services: timers A, B and D, watchdog, host, the
// on-board UART, the LNK-bus interrupt lines and the four link ports.
//
// Each service has a local handler (every binding runs on this processor),
// a general handler (some binding forwards to links) and an idle handler
// (installed while the service is the idle interrupt), an enable and a
// disable function per entry, and an init function that programs the
// hardware when a task is bound. Handlers run with interrupts disabled; the
// low-level entry has already acknowledged the line.
#include <cfloat>
#include <cmath>

#include "rt/vuz_internal.h"
#include "rt/kv3720_timer.h"
#include "rt/kv3720_wdog.h"
#include "iobus/kvlnk.h"
#include "drivers/kvser.h"

// Mask of the LNK lines that vuz_init_lnk_int has switched on, with bit line+2 for each assigned
// line. Bits are only ever added, and the whole mask is re-enabled on each LNK binding.
int32_t enabled_lnk_ints = 0;
// Register read to decode the pending LNK request. It is also written with a flag bit to select
// one request when stale requests are cleared.
uint32_t xinta = 0x1000000C;

static constexpr board_addr_t VUZ_FPGA_FLAG_REG = 0x10000004;
// Each slot has a 64-byte register block with its command register at offset 0x18. For example,
// slot 2's command register is at 0x11000098.
static constexpr board_addr_t VUZ_LNK_SLOT_BASE = 0x11000000;
static constexpr uint32_t VUZ_LNK_CMD = 0x18;

static inline uint32_t vuz_line_bit(int32_t line) { return 1u << (line - 1); }

// --- The timer family ------------------------------------------------------

// What distinguishes the members of the timer family.
struct vuz_simple_service {
  // A negative value makes vuz_entry0 find no entry.
  int32_t service;     // -1: timer B, attached to no service
  int32_t line;
  // Hardware forwarding applies only when the entry's ipi_target equals this value.
  int32_t hw_source;   // IPI source for hardware forwarding, -1 none
  // Switched together with the line's own bit, which is added only when the entry's mode bit 0 is
  // set.
  uint32_t extra_mask; // further lines switched with hardware forwarding
  // Starts at DBL_MAX so that the first finite sample time always counts as faster.
  double min_sample_time;
  double period;       // timer B: compare period kept by its init function
};

static vuz_simple_service vuz_timer1 = {VUZ_SVC_TIMERA, 11, 0, 0x100000, DBL_MAX, 0.0};
static vuz_simple_service vuz_timerB = {-1, 12, 1, 0x200000, DBL_MAX, 0.0};
static vuz_simple_service vuz_timerD = {VUZ_SVC_TIMERD, 24, -1, 0, DBL_MAX, 0.0};
static vuz_simple_service vuz_wd = {VUZ_SVC_WD, 2, 4, 0x80000, DBL_MAX, 0.0};
static vuz_simple_service vuz_host = {VUZ_SVC_HOST, 18, -1, 0, DBL_MAX, 0.0};

enum class vuz_hkind { local, general, idle };

// Subentry 0 of the service; none when the service has no entry.
static int32_t vuz_entry0(int32_t service) {
  // Out-of-range services, including timer B's -1, have no entry.
  if (service < 0 || service >= vuz_num_services) return -1;
  const vuz_handler_descriptor *d = &vuz_handler_descriptor_table[service];
  return d->num_entries > 0 ? d->first_entry : -1;
}

// Step 3 of every handler: the user handler, or the downsampled task.
// Returns the task that became due, or none.
static vuz_task_control_block *vuz_due_task(vuz_task_mapping *e, int32_t ei) {
  // A user handler replaces the task: it is called with the entry index, and nothing is scheduled.
  if (e->user_handler) {
    e->user_handler(ei);
    return nullptr;
  }
  if (!(e->mode & 1)) return nullptr;
  // The counter counts down on each interrupt and reloads when it reaches zero. With downsampling
  // 3 after a reload, the task is due on every third interrupt.
  if (--e->step_counter > 0) return nullptr;
  e->step_counter = e->downsampling;
  return e->task;
}

// This uses the same countdown as vuz_due_task but calls the idle function instead of a task, and
// it ignores any user handler and mode bit 0.
static void vuz_idle_step(vuz_task_mapping *e) {
  if (--e->step_counter > 0) return;
  e->step_counter = e->downsampling;
  vuz_idle_function();
}

static void vuz_simple_handler(const vuz_simple_service &s, int32_t service, vuz_hkind kind) {
  vuz_event(VUZ_EV_INT_ENTRY, 0, s.line);
  int32_t ei = vuz_entry0(service);
  if (ei >= 0) {
    vuz_task_mapping *e = &vuz_task_mapping_table[ei];
    // The general and idle kinds forward in software, except when the entry's target equals the
    // service's IPI source; in that case forwarding is left to the hardware set up by
    // vuz_simple_enable.
    if (kind != vuz_hkind::local && !(s.hw_source >= 0 && e->ipi_target == s.hw_source)) vuz_forward_entry(e);
    // The idle kind never schedules a task.
    if (kind == vuz_hkind::idle) {
      vuz_idle_step(e);
    } else if (vuz_task_control_block *t = vuz_due_task(e, ei)) {
      // The due task is run by the scheduler from inside the handler.
      vuz_scheduler(t);
    }
  }
  vuz_event(VUZ_EV_INT_EXIT, 0, s.line);
}

// Timer B's functions are attached to no service (the interval timer owns
// line 12), so its handlers find no entry to serve.
static int32_t vuz_timerB_service(void) { return vuz_timerB.service; }

void vuz_timer1_handler_local(void) { vuz_simple_handler(vuz_timer1, VUZ_SVC_TIMERA, vuz_hkind::local); }
void vuz_timer1_handler_general(void) { vuz_simple_handler(vuz_timer1, VUZ_SVC_TIMERA, vuz_hkind::general); }
void vuz_timer1_handler_idle(void) { vuz_simple_handler(vuz_timer1, VUZ_SVC_TIMERA, vuz_hkind::idle); }
// Each timer B handler rearms the compare from the kept period before serving, whatever its kind.
void vuz_timerB_handler_local(void) {
  kv3720_timerB_compare_set_periodically(vuz_timerB.period);
  vuz_simple_handler(vuz_timerB, vuz_timerB_service(), vuz_hkind::local);
}
void vuz_timerB_handler_general(void) {
  kv3720_timerB_compare_set_periodically(vuz_timerB.period);
  vuz_simple_handler(vuz_timerB, vuz_timerB_service(), vuz_hkind::general);
}
void vuz_timerB_handler_idle(void) {
  kv3720_timerB_compare_set_periodically(vuz_timerB.period);
  vuz_simple_handler(vuz_timerB, vuz_timerB_service(), vuz_hkind::idle);
}
void vuz_timerD_handler_local(void) { vuz_simple_handler(vuz_timerD, VUZ_SVC_TIMERD, vuz_hkind::local); }
void vuz_timerD_handler_general(void) { vuz_simple_handler(vuz_timerD, VUZ_SVC_TIMERD, vuz_hkind::general); }
void vuz_timerD_handler_idle(void) { vuz_simple_handler(vuz_timerD, VUZ_SVC_TIMERD, vuz_hkind::idle); }
// Each watchdog handler strobes the watchdog before serving, whatever its kind.
void vuz_wd_handler_local(void) {
  kv3720_wd_strobe();
  vuz_simple_handler(vuz_wd, VUZ_SVC_WD, vuz_hkind::local);
}
void vuz_wd_handler_general(void) {
  kv3720_wd_strobe();
  vuz_simple_handler(vuz_wd, VUZ_SVC_WD, vuz_hkind::general);
}
void vuz_wd_handler_idle(void) {
  kv3720_wd_strobe();
  vuz_simple_handler(vuz_wd, VUZ_SVC_WD, vuz_hkind::idle);
}
void vuz_host_handler_local(void) { vuz_simple_handler(vuz_host, VUZ_SVC_HOST, vuz_hkind::local); }
void vuz_host_handler_general(void) { vuz_simple_handler(vuz_host, VUZ_SVC_HOST, vuz_hkind::general); }
void vuz_host_handler_idle(void) { vuz_simple_handler(vuz_host, VUZ_SVC_HOST, vuz_hkind::idle); }

// Disable, acknowledge, enable: a line switched on without a stale request.
static void vuz_line_on(int32_t line) {
  kv3720_disable_hardware_int(line);
  kv3720_reset_interrupt_flag(line);
  kv3720_enable_hardware_int(line);
}

// Hardware forwarding needs a source, an entry target equal to it, and at least one port selected
// in mode bits 1 to 4.
static bool vuz_hw_forwarding(const vuz_simple_service &s, const vuz_task_mapping *e) {
  return s.hw_source >= 0 && e->ipi_target == s.hw_source && (e->mode & 0x1E);
}

static uint32_t vuz_forward_mask(const vuz_simple_service &s, const vuz_task_mapping *e) {
  // For example, timer A with mode bit 0 set gives 0x100000 | 0x400 = 0x100400. Without bit 0,
  // only the forwarded lines are switched and the line itself stays off on this processor.
  return s.extra_mask | ((e->mode & 1) ? vuz_line_bit(s.line) : 0u);
}

static void vuz_simple_enable(vuz_simple_service &s, int32_t entry) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  e->status |= VUZ_ST_ENABLED;
  // Before the init function has marked the entry, enabling only sets the flag and the hardware is
  // left alone.
  if (!(e->status & VUZ_ST_HW_INIT)) return;
  if (vuz_hw_forwarding(s, e)) {
    uint32_t mask = vuz_forward_mask(s, e);
    kv3720_disable_hardware_int_bm(mask);
    kv3720_reset_interrupt_flag(s.line);
    for (int32_t k = 0; k < 4; ++k)
      if (e->mode & (2 << k)) kv3720_ipi_configure(k, s.hw_source, 1);
    kv3720_enable_hardware_int_bm(mask);
    return;
  }
  vuz_line_on(s.line);
  // Timer B's compare is reloaded from the kept period only on the plain path, not on the
  // forwarding path.
  if (&s == &vuz_timerB) kv3720_timerB_compare_set(s.period);
}

static void vuz_simple_disable(vuz_simple_service &s, int32_t entry) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  if (e->status & VUZ_ST_HW_INIT) {
    // The same test as in vuz_simple_enable chooses the path, so the same mask is switched off
    // that enable switched on.
    if (vuz_hw_forwarding(s, e)) kv3720_disable_hardware_int_bm(vuz_forward_mask(s, e));
    else kv3720_disable_hardware_int(s.line);
    if (&s == &vuz_host) kv3720_reset_interrupt_flag(s.line);
  }
  // The flag is cleared even when the hardware was never initialized.
  e->status &= ~VUZ_ST_ENABLED;
}

// The service argument is ignored; each wrapper picks its own descriptor.
void vuz_timer1_enable_fcn(int32_t entry, int32_t) { vuz_simple_enable(vuz_timer1, entry); }
void vuz_timer1_disable_fcn(int32_t entry, int32_t) { vuz_simple_disable(vuz_timer1, entry); }
void vuz_timerB_enable_fcn(int32_t entry, int32_t) { vuz_simple_enable(vuz_timerB, entry); }
void vuz_timerB_disable_fcn(int32_t entry, int32_t) { vuz_simple_disable(vuz_timerB, entry); }
void vuz_timerD_enable_fcn(int32_t entry, int32_t) { vuz_simple_enable(vuz_timerD, entry); }
void vuz_timerD_disable_fcn(int32_t entry, int32_t) { vuz_simple_disable(vuz_timerD, entry); }
void vuz_wd_enable_fcn(int32_t entry, int32_t) { vuz_simple_enable(vuz_wd, entry); }
void vuz_wd_disable_fcn(int32_t entry, int32_t) { vuz_simple_disable(vuz_wd, entry); }
void vuz_host_enable_fcn(int32_t entry, int32_t) { vuz_simple_enable(vuz_host, entry); }
void vuz_host_disable_fcn(int32_t entry, int32_t) { vuz_simple_disable(vuz_host, entry); }

static void vuz_mark_hw_init(int32_t service, int32_t subentry) {
  vuz_task_mapping *e = vuz_get_mapping_table_entry(service, subentry);
  // When there is no such entry, nothing is marked.
  if (e) e->status |= VUZ_ST_HW_INIT;
}

// A timer is reprogrammed only when first bound or bound faster.
static bool vuz_timer_reprogram(vuz_simple_service &s, int32_t service, double sample_time) {
  // A service outside the table counts as not initialized, so it is always reprogrammed.
  bool initialized = service >= 0 && service < vuz_num_services && vuz_handler_descriptor_table[service].initialized;
  // For example, bindings at 1 ms, then 0.5 ms, then 2 ms reprogram twice and keep 0.5 ms.
  if (initialized && !(sample_time < s.min_sample_time)) return false;
  s.min_sample_time = sample_time;
  // The line is left disabled and acknowledged; only an enable function switches it on again.
  kv3720_disable_hardware_int(s.line);
  kv3720_reset_interrupt_flag(s.line);
  return true;
}

int32_t vuz_init_timer1_int(int32_t service, int32_t, double sample_time) {
  if (vuz_timer_reprogram(vuz_timer1, service, sample_time)) {
    kv3720_timerA_period_set(sample_time);
    kv3720_timerA_start();
  }
  // Subentry 0 is marked whatever subentry is passed, and on every call, including when no
  // reprogramming took place.
  vuz_mark_hw_init(service, 0);
  return 0;
}

int32_t vuz_init_timerD_int(int32_t service, int32_t, double sample_time) {
  if (vuz_timer_reprogram(vuz_timerD, service, sample_time)) {
    kv3720_timerD_period_set(sample_time);
    kv3720_timerD_start();
  }
  vuz_mark_hw_init(service, 0);
  return 0;
}

int32_t vuz_init_timerB_int(int32_t service, int32_t, double sample_time) {
  if (vuz_timer_reprogram(vuz_timerB, service, sample_time)) {
    // The period is kept for the handlers and vuz_simple_enable, and it is published in the
    // service's descriptor.
    vuz_timerB.period = sample_time;
    if (service >= 0 && service < vuz_num_services) vuz_handler_descriptor_table[service].period = sample_time;
    kv3720_timerB_init(0);
    kv3720_timerB_compare_set(sample_time);
    kv3720_timerB_start();
  }
  vuz_mark_hw_init(service, 0);
  return 0;
}

int32_t vuz_init_wd_int(int32_t service, int32_t, double sample_time) {
  kv3720_disable_hardware_int(vuz_wd.line);
  kv3720_reset_interrupt_flag(vuz_wd.line);
  // The watchdog is reprogrammed on every binding. A negative sample time selects mode 1 with its
  // magnitude, so -0.5 becomes mode 1 with 0.5.
  kv3720_wd_set(sample_time < 0.0 ? 1 : 0, std::fabs(sample_time));
  vuz_mark_hw_init(service, 0);
  return 0;
}

int32_t vuz_init_host_int(int32_t service, int32_t, double) {
  // Only the stale request is cleared; the host line is switched on later by its enable function.
  kv3720_reset_interrupt_flag(vuz_host.line);
  vuz_mark_hw_init(service, 0);
  return 0;
}

// --- UART ------------------------------------------------------------------

static constexpr int32_t VUZ_UART_LINE = 17;
// Index into kvser_lookup_table of the serial channel these functions drive.
static constexpr int32_t VUZ_UART_CHANNEL = 64;

static void vuz_uart_callback(int32_t subint, vuz_hkind kind) {
  // Unlike the other handlers, the UART callback takes the interrupt lock itself and restores it
  // before returning.
  uint32_t lock = brdlib_int_lock();
  vuz_event(VUZ_EV_INT_ENTRY, 0, VUZ_UART_LINE);
  if (subint == -1) {
    // Subinterrupt -1 serves no entry; it only runs the task already registered as the highest
    // pending one, if there is one.
    if (vuz_hp_registered_task) vuz_scheduler(vuz_hp_registered_task);
  } else {
    int32_t ei = vuz_get_mapping_pos(VUZ_SVC_UART, subint);
    if (ei >= 0 && (vuz_task_mapping_table[ei].status & VUZ_ST_BOUND)) {
      vuz_task_mapping *e = &vuz_task_mapping_table[ei];
      if (kind != vuz_hkind::local) vuz_forward_entry(e);
      // The idle step applies only to the subentry that is itself the idle interrupt. Other
      // subentries go through vuz_due_task even in the idle kind.
      if (kind == vuz_hkind::idle && vuz_idle_data->service == VUZ_SVC_UART && vuz_idle_data->subentry == subint) {
        vuz_idle_step(e);
      } else if (vuz_task_control_block *t = vuz_due_task(e, ei)) {
        // The due task is only registered here, not run.
        vuz_register_task(t);
      }
    }
  }
  vuz_event(VUZ_EV_INT_EXIT, 0, VUZ_UART_LINE);
  brdlib_int_unlock(lock);
}

void vuz_uart_callback_local(kvser_channel *, int32_t subint) { vuz_uart_callback(subint, vuz_hkind::local); }
void vuz_uart_callback_general(kvser_channel *, int32_t subint) { vuz_uart_callback(subint, vuz_hkind::general); }
void vuz_uart_callback_idle(kvser_channel *, int32_t subint) { vuz_uart_callback(subint, vuz_hkind::idle); }

// The entry's offset within the service is the subentry, used as its bit in the sub-interrupt
// mask. For example, the third entry gives 1 << 2.
static int32_t vuz_uart_kind(int32_t entry) { return entry - vuz_handler_descriptor_table[VUZ_SVC_UART].first_entry; }

void vuz_uart_enable_fcn(int32_t entry, int32_t) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  e->status |= VUZ_ST_ENABLED;
  // Without hardware init or without an open channel, enabling only sets the flag.
  if ((e->status & VUZ_ST_HW_INIT) && kvser_lookup_table[VUZ_UART_CHANNEL])
    kvser_subint_enable(kvser_lookup_table[VUZ_UART_CHANNEL], 1 << vuz_uart_kind(entry));
}

void vuz_uart_disable_fcn(int32_t entry, int32_t) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  if ((e->status & VUZ_ST_HW_INIT) && kvser_lookup_table[VUZ_UART_CHANNEL])
    kvser_subint_disable(kvser_lookup_table[VUZ_UART_CHANNEL], 1 << vuz_uart_kind(entry));
  e->status &= ~VUZ_ST_ENABLED;
}

int32_t vuz_init_uart_int(int32_t service, int32_t subentry, double) {
  // The channel is opened only once. If kvser_init returns 0, the binding is refused with result
  // 1.
  if (!kvser_lookup_table[VUZ_UART_CHANNEL] && !kvser_init(0, 0, 64)) return 1;
  vuz_mark_hw_init(service, subentry);
  return 0;
}

// --- LNK-bus interrupt -----------------------------------------------------

static board_addr_t vuz_lnk_slot_base(int32_t slot) { return VUZ_LNK_SLOT_BASE + 64u * uint32_t(slot); }

// Identifies the pending request under the acknowledge spin lock that the
// low-level entry took; releases the lock on every path. Returns the
// subentry (slot x 8 + slave interrupt) or -1 when nothing is to be served.
static int32_t vuz_lnk_identify(void) {
  // Bits 0 to 2 give the interrupt and bits 3 to 6 give the slot. For example, 0x2B is interrupt 3
  // on slot 5, which is subentry 43.
  uint32_t v = hw_rd32(xinta);
  int32_t i = v & 7;
  int32_t slot = (v >> 3) & 0xF;
  board_addr_t cmd = vuz_lnk_slot_base(slot) + VUZ_LNK_CMD;
  // Interrupt number 7 is checked further. If bit 7 is set, the not-responding counter is
  // incremented and nothing is served. Otherwise the register is written with 0x0B, read back, and
  // written with 0x0A, and a zero low byte is counted as a lost interrupt.
  if (i == 7) {
    if (v & 0x80) {
      lnkint_icu_not_responding_counter++;
      lnk_spin_unlock(&lnk_spinlock_int_ack);
      return -1;
    }
    hw_wr32(cmd, 0x0B);
    uint32_t back = hw_rd32(cmd);
    hw_wr32(cmd, 0x0A);
    if ((back & 0xFF) == 0) {
      lnkint_lost_int_counter++;
      lnk_spin_unlock(&lnk_spinlock_int_ack);
      return -1;
    }
  }
  // On the served path, 0x20 is written to the slot's command register before the lock is
  // released.
  hw_wr32(cmd, 0x20);
  lnk_spin_unlock(&lnk_spinlock_int_ack);
  // The low seven bits are slot*8 + interrupt, so a served subentry is at most 127.
  return int32_t(v & 0x7F);
}

static void vuz_lnk_handler(vuz_hkind kind) {
  vuz_event(VUZ_EV_INT_ENTRY, 0, 3);
  int32_t sub = vuz_lnk_identify();
  if (sub < 0) return;  // nothing served: no exit event
  int32_t ei = vuz_get_mapping_pos(VUZ_SVC_LNK, sub);
  // Only bound entries are served; requests for unbound subentries just produce the two events.
  if (ei >= 0 && (vuz_task_mapping_table[ei].status & VUZ_ST_BOUND)) {
    vuz_task_mapping *e = &vuz_task_mapping_table[ei];
    if (kind != vuz_hkind::local) vuz_forward_entry(e);
    // The idle step runs only when this subentry is the idle interrupt and has no sub-subentry.
    // Any other case goes through vuz_due_task.
    bool idle_entry = kind == vuz_hkind::idle && vuz_idle_data->service == VUZ_SVC_LNK && vuz_idle_data->subentry == sub;
    if (idle_entry && vuz_idle_data->sub_subentry == -1) {
      vuz_idle_step(e);
    } else if (vuz_task_control_block *t = vuz_due_task(e, ei)) {
      // LNK runs the due task from inside the handler, whereas the UART callback only registers
      // it.
      vuz_scheduler(t);
    }
  }
  vuz_event(VUZ_EV_INT_EXIT, 0, 3);
}

void vuz_lnkint_handler_local(void) { vuz_lnk_handler(vuz_hkind::local); }
void vuz_lnkint_handler_general(void) { vuz_lnk_handler(vuz_hkind::general); }
void vuz_lnkint_handler_idle(void) { vuz_lnk_handler(vuz_hkind::idle); }

// The entry's offset is the subentry: slot = sub >> 3 and interrupt = sub & 7.
static int32_t vuz_lnk_sub(int32_t entry) { return entry - vuz_handler_descriptor_table[VUZ_SVC_LNK].first_entry; }

void vuz_lnkint_enable_fcn(int32_t entry, int32_t) {
  // Unlike the timers, the slave interrupt is switched on without checking VUZ_ST_HW_INIT.
  vuz_task_mapping_table[entry].status |= VUZ_ST_ENABLED;
  int32_t sub = vuz_lnk_sub(entry);
  lnkint_enable_slave_int(vuz_lnk_slot_base(sub >> 3), sub & 7);
}

void vuz_lnkint_disable_fcn(int32_t entry, int32_t) {
  int32_t sub = vuz_lnk_sub(entry);
  lnkint_disable_slave_int(vuz_lnk_slot_base(sub >> 3), sub & 7);
  vuz_task_mapping_table[entry].status &= ~VUZ_ST_ENABLED;
}

int32_t vuz_init_lnk_int(int32_t service, int32_t subentry, double) {
  // All eight LNK lines (bits 2 to 9) are held off during setup; lines from earlier bindings come
  // back through enabled_lnk_ints.
  kv3720_disable_hardware_int_bm(0x3FC);
  board_addr_t base = vuz_lnk_slot_base((subentry >> 3) & 0xF);
  int32_t i = subentry & 7;
  int32_t r = lnkint_slave_int_init(base, i);
  // A nonzero result from the slave init is returned as the binding result, and the LNK lines stay
  // disabled.
  if (r != 0) return r;
  // The slave interrupt stays off until vuz_lnkint_enable_fcn runs.
  lnkint_disable_slave_int(base, i);
  if (kv3720_get_interrupt_flag_bm(0x3FC)) {
    // Clear stale requests of the LNK lines.
    uint32_t flags = hw_rd32(VUZ_FPGA_FLAG_REG);
    // Each flagged line is selected through xinta. When the read-back value has bit 7 clear, 0x20
    // goes to the command register of the slot it names, using the same slot bits as
    // vuz_lnk_identify.
    for (uint32_t bit = 0x4; bit <= 0x200; bit <<= 1) {
      if (!(flags & bit)) continue;
      hw_wr32(xinta, bit);
      uint32_t v = hw_rd32(xinta);
      if (!(v & 0x80)) hw_wr32(vuz_lnk_slot_base((v >> 3) & 0xF) + VUZ_LNK_CMD, 0x20);
    }
  }
  int32_t line = lnkint_get_assigned_int_line(base);
  enabled_lnk_ints |= int32_t(1u << (line + 2));
  kv3720_enable_hardware_int_bm(uint32_t(enabled_lnk_ints));
  // Subentries from 128 up get the hardware set up but no VUZ_ST_HW_INIT mark.
  if (subentry < 128) vuz_mark_hw_init(service, subentry);
  return 0;
}

void vuz_brdlib_int_hook(int32_t entry) {
  // The subentry indexes the LNK-bus vector table; a null vector does nothing.
  lnkint_handler_t h = lnkint_vector_get(entry - vuz_handler_descriptor_table[VUZ_SVC_LNK].first_entry);
  if (h) h();
}

// The serial board's own package is not present: its slave interrupts are
// served like those of any other board, through the LNK-bus vector table.
void vuz8310s_brdlib_int_hook(int32_t entry) { vuz_brdlib_int_hook(entry); }

// --- Link ports ------------------------------------------------------------

static bool vuz_kinds_differ(int32_t a, int32_t b) {
  int32_t ka = atLwPort[a].kind, kb = atLwPort[b].kind;
  // Only the pair of kinds 1 and 2 counts as differing. Equal kinds and any other pair never
  // differ.
  return (ka == 1 && kb == 2) || (ka == 2 && kb == 1);
}

// Forwarding of a link-port entry: the hardware passes an IPI received
// under its own number on to selected ports of the same kind.
static void vuz_link_forward(int32_t k, const vuz_task_mapping *e, int32_t received) {
  // When the entry's target is the IPI number it arrived under and is below 16, the hardware has
  // already passed it on. In that case only ports of a differing kind get a software IPI.
  bool hw = e->ipi_target == received && e->ipi_target < 16;
  for (int32_t p = 0; p < 4; ++p) {
    if (!(e->mode & (2 << p))) continue;
    if (hw && !vuz_kinds_differ(k, p)) continue;
    kv3720_ipi_interrupt(p, e->ipi_target);
  }
}

static void vuz_link_serve(int32_t k, int32_t sub, int32_t received, vuz_hkind kind) {
  int32_t service = VUZ_SVC_LINK0 + k;
  int32_t ei = vuz_get_mapping_pos(service, sub);
  if (ei < 0) return;
  vuz_task_mapping *e = &vuz_task_mapping_table[ei];
  // Entries that are not enabled are ignored here, unlike the UART and LNK paths, which test the
  // bound flag.
  if (!(e->status & VUZ_ST_ENABLED)) return;
  if (kind != vuz_hkind::local) vuz_link_forward(k, e, received);
  // In the idle kind, an entry that is not the idle interrupt skips downsampling: its counter is
  // reloaded and its task is registered on every interrupt.
  if (kind == vuz_hkind::idle) {
    if (vuz_idle_data->service == service && vuz_idle_data->subentry == sub) {
      vuz_idle_step(e);
      return;
    }
    if (e->user_handler) {
      e->user_handler(ei);
    } else if (e->mode & 1) {
      e->step_counter = e->downsampling;
      vuz_register_task(e->task);
    }
    return;
  }
  if (vuz_task_control_block *t = vuz_due_task(e, ei)) vuz_register_task(t);
}

static void vuz_link_handler(int32_t k, int32_t n, vuz_hkind kind) {
  vuz_event(VUZ_EV_INT_ENTRY, 0, 13 + k);
  // IPI 13 is shared. After the acknowledge, each decoded source j is served as subentry 16+j
  // until decoding returns -1; for example, j = 2 serves subentry 18.
  if (n == 13) {
    kv3720_ipi_sint_acknowledge(k);
    for (int32_t j = kv3720_ipi_sint_decode(k); j != -1; j = kv3720_ipi_sint_decode(k))
      vuz_link_serve(k, 16 + j, n, kind);
  } else {
    vuz_link_serve(k, n, n, kind);
  }
  // vuz_link_serve only registers tasks, so the highest registered one is run here, once per
  // interrupt.
  if (vuz_hp_registered_task) vuz_scheduler(vuz_hp_registered_task);
  vuz_event(VUZ_EV_INT_EXIT, 0, 13 + k);
}

static void vuz_link_enable(int32_t k, int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  e->status |= VUZ_ST_ENABLED;
  if (!(e->status & VUZ_ST_HW_INIT)) return;
  // The entry's offset is both the subentry and the IPI number n.
  int32_t n = entry - vuz_handler_descriptor_table[service].first_entry;
  bool same_kind_selected = false;
  for (int32_t p = 0; p < 4; ++p)
    if ((e->mode & (2 << p)) && (p == k || !vuz_kinds_differ(k, p))) same_kind_selected = true;
  // Without a matching target, a selected port or a port of the same kind, only IPI n itself is
  // switched, as disable, acknowledge, enable.
  if (e->ipi_target != n || !(e->mode & 0x1E) || !same_kind_selected) {
    kv3720_ipi_disable(k, n);
    kv3720_ipi_acknowledge(k, n);
    kv3720_ipi_enable(k, n);
    return;
  }
  // Bit n+15 carries forwarding and bit n the local interrupt when mode bit 0 is set. For example,
  // n = 3 with mode 0x3 gives 0x40008.
  uint32_t mask = (1u << (n + 15)) | ((e->mode & 1) ? (1u << n) : 0u);
  kv3720_ipi_disable_bm(k, mask);
  kv3720_ipi_acknowledge(k, n);
  for (int32_t p = 0; p < 4; ++p)
    if ((e->mode & (2 << p)) && (p == k || !vuz_kinds_differ(k, p))) kv3720_ipi_configure(p, n, 2);
  kv3720_ipi_enable_bm(k, mask);
}

static void vuz_link_disable(int32_t k, int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  if (e->status & VUZ_ST_HW_INIT) {
    int32_t n = entry - vuz_handler_descriptor_table[service].first_entry;
    bool same_kind_selected = false;
    for (int32_t p = 0; p < 4; ++p)
      if ((e->mode & (2 << p)) && (p == k || !vuz_kinds_differ(k, p))) same_kind_selected = true;
    // The same test as in vuz_link_enable chooses the mask, so disable switches off what enable
    // switched on.
    if (e->ipi_target == n && (e->mode & 0x1E) && same_kind_selected)
      kv3720_ipi_disable_bm(k, (1u << (n + 15)) | ((e->mode & 1) ? (1u << n) : 0u));
    else
      kv3720_ipi_disable(k, n);
  }
  e->status &= ~VUZ_ST_ENABLED;
}

static int32_t vuz_link_init(int32_t k, int32_t service, int32_t subentry) {
  kv3720_disable_hardware_int(13 + k);
  // It reports success but leaves no VUZ_ST_HW_INIT mark, so enabling later only sets the flag.
  if (!kv3720_lw_initialized(k)) return 0;  // the line stays disabled
  // Subentries from 16 up arrive through the shared IPI 13, so that IPI is switched on here; lower
  // IPIs are switched by the enable function.
  if (subentry >= 16) {
    kv3720_ipi_disable(k, 13);
    kv3720_ipi_acknowledge(k, 13);
    kv3720_ipi_enable(k, 13);
  }
  kv3720_reset_interrupt_flag(13 + k);
  kv3720_enable_hardware_int(13 + k);
  // Only subentries below 16 are marked as initialized.
  if (subentry < 16) vuz_mark_hw_init(service, subentry);
  return 0;
}

// Generates, for port k, the three handlers (which take the received IPI number), the enable and
// disable functions, and the init function, all bound to k.
#define VUZ_LINK_PORT_DEF(k)                                                                                   \
  void vuz_lumiwire##k##_handler_local(int32_t ipi) { vuz_link_handler(k, ipi, vuz_hkind::local); }           \
  void vuz_lumiwire##k##_handler_general(int32_t ipi) { vuz_link_handler(k, ipi, vuz_hkind::general); }       \
  void vuz_lumiwire##k##_handler_idle(int32_t ipi) { vuz_link_handler(k, ipi, vuz_hkind::idle); }             \
  void vuz_lumiwire##k##_enable_fcn(int32_t entry, int32_t service) { vuz_link_enable(k, entry, service); }    \
  void vuz_lumiwire##k##_disable_fcn(int32_t entry, int32_t service) { vuz_link_disable(k, entry, service); }  \
  int32_t vuz_init_lumiwire##k##_int(int32_t service, int32_t subentry, double) {                              \
    return vuz_link_init(k, service, subentry);                                                                \
  }
VUZ_LINK_PORT_DEF(0)
VUZ_LINK_PORT_DEF(1)
VUZ_LINK_PORT_DEF(2)
VUZ_LINK_PORT_DEF(3)
#undef VUZ_LINK_PORT_DEF

// --- Handler choice and definition ------------------------------------------

struct vuz_predef_row {
  int32_t service;
  // Interrupt line passed to vuz_define_service for the service.
  int32_t vector;
  vuz_handler_t local, general, idle;
  vuz_entry_fcn_t enable, disable;
  vuz_init_fcn_t init;
};

template <typename F>
static vuz_handler_t vuz_h(F f) {
  // One slot type holds handlers with and without arguments; the generic
  // function type in between says so to the compiler.
  return reinterpret_cast<vuz_handler_t>(reinterpret_cast<void (*)(void)>(f));
}

#define VUZ_LINK_ROW(k)                                                                                         \
  {VUZ_SVC_LINK0 + k, 13 + k, vuz_h(vuz_lumiwire##k##_handler_local), vuz_h(vuz_lumiwire##k##_handler_general), \
   vuz_h(vuz_lumiwire##k##_handler_idle), vuz_lumiwire##k##_enable_fcn, vuz_lumiwire##k##_disable_fcn,          \
   vuz_init_lumiwire##k##_int}

// Definition order of the start-up.
static const vuz_predef_row vuz_predef_rows[] = {
    {VUZ_SVC_TIMERA, 11, vuz_h(vuz_timer1_handler_local), vuz_h(vuz_timer1_handler_general), vuz_h(vuz_timer1_handler_idle),
     vuz_timer1_enable_fcn, vuz_timer1_disable_fcn, vuz_init_timer1_int},
    {VUZ_SVC_INTERVAL, 12, vuz_h(vuz_interval_handler_local), vuz_h(vuz_interval_handler_general), vuz_h(vuz_interval_handler_idle),
     vuz_interval_enable_fcn, vuz_interval_disable_fcn, vuz_init_interval_int},
    {VUZ_SVC_TIMERD, 24, vuz_h(vuz_timerD_handler_local), vuz_h(vuz_timerD_handler_general), vuz_h(vuz_timerD_handler_idle),
     vuz_timerD_enable_fcn, vuz_timerD_disable_fcn, vuz_init_timerD_int},
    {VUZ_SVC_WD, 2, vuz_h(vuz_wd_handler_local), vuz_h(vuz_wd_handler_general), vuz_h(vuz_wd_handler_idle), vuz_wd_enable_fcn,
     vuz_wd_disable_fcn, vuz_init_wd_int},
    {VUZ_SVC_HOST, 18, vuz_h(vuz_host_handler_local), vuz_h(vuz_host_handler_general), vuz_h(vuz_host_handler_idle),
     vuz_host_enable_fcn, vuz_host_disable_fcn, vuz_init_host_int},
    {VUZ_SVC_UART, 17, vuz_h(vuz_uart_callback_local), vuz_h(vuz_uart_callback_general),
     vuz_h(vuz_uart_callback_idle), vuz_uart_enable_fcn, vuz_uart_disable_fcn, vuz_init_uart_int},
    VUZ_LINK_ROW(0),
    VUZ_LINK_ROW(1),
    VUZ_LINK_ROW(2),
    VUZ_LINK_ROW(3),
    {VUZ_SVC_LNK, 3, vuz_h(vuz_lnkint_handler_local), vuz_h(vuz_lnkint_handler_general), vuz_h(vuz_lnkint_handler_idle),
     vuz_lnkint_enable_fcn, vuz_lnkint_disable_fcn, vuz_init_lnk_int},
};

// Mode 1 installs the local handler and any other value the general one. A service not in the
// table gets nothing.
void vuz_install_proper_int_handler(int32_t service, int32_t modes) {
  for (const vuz_predef_row &r : vuz_predef_rows) {
    if (r.service != service) continue;
    vuz_install_service_vector(service, modes == 1 ? r.local : r.general);
    return;
  }
}

int32_t vuz_init_predefined_services(void) {
  // The first failing definition stops start-up with 0, and the services of the later rows stay
  // undefined.
  for (const vuz_predef_row &r : vuz_predef_rows)
    if (!vuz_define_service(r.service, r.vector, r.idle, r.enable, r.disable, r.init)) return 0;

  // Bits 0 to 15 of lnk_peripheral_init mark the populated slots. The bindings' results are not
  // checked, and 1 is returned regardless.
  for (int32_t s = 0; s < 16; ++s) {
    if (!(lnk_peripheral_init & (1u << s))) continue;
    switch (lnk_board_type_from_slot_get(s)) {
      case 14:  // KV8310S
        for (int32_t i = 0; i < 4; ++i)
          vuz_bind_interrupt(VUZ_SVC_LNK, s * 8 + i, nullptr, 0.0, 1, -1, vuz8310s_brdlib_int_hook);
        break;
      case 25:  // KV8420
        // Subentry slot*8 + interrupt; for example, slot 3 binds subentry 26.
        vuz_bind_interrupt(VUZ_SVC_LNK, s * 8 + 2, nullptr, 0.0, 1, -1, vuz_brdlib_int_hook);
        break;
      case 27:  // KV8430
        vuz_bind_interrupt(VUZ_SVC_LNK, s * 8 + 0, nullptr, 0.0, 1, -1, vuz_brdlib_int_hook);
        break;
      case 29:  // KV5330
      case 33:  // KV5340
      case 35:  // KV5320
        for (int32_t i : {6, 7})
          vuz_bind_interrupt(VUZ_SVC_LNK, vuz_get_subentry(VUZ_SVC_LNK, 0x8000000u + uint32_t(s) * 0x800000u, i),
                             nullptr, 0.0, 1, -1, vuz_brdlib_int_hook);
        break;
      default:
        break;
    }
  }
  return 1;
}
