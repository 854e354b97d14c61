// Interrupt control: the board's interrupt lines, the handler slots of the
// low-level interrupt entry, and the timed interrupt lock.
#pragma once
#include <cstdint>
#include "platform/board.h"

// ---- interrupt lock -----------------------------------------------------

// Lock statistics, read by the host by address. Written only with
// interrupts disabled.
extern volatile uint64_t brdlib_int_disable_start_time;   // cycles at the start of the outermost lock
extern volatile uint64_t brdlib_int_disable_max_time;     // longest lock in cycles
extern volatile double brdlib_int_disable_max_time_flt;   // the same in seconds
extern volatile uint32_t brdlib_int_disable_max_time_ip;  // where that lock ended
// Nesting depth of timed locks at the current interrupt level. Only the
// outermost lock is measured, so an inner lock cannot hide a long outer one.
extern uint32_t brdlib_int_lock_depth;
// Real-time-mode flag: locks are recorded only while it is 1.
extern volatile int brdlib3720_vuz_rtmode;

// Records ticks as the longest lock when real-time mode is on, ticks is
// above 10 us and above the maximum so far; the address recorded is the
// return address of this call. Interrupts disabled; no lock taken.
void brdlib_check_int_lock_duration(uint64_t ticks) __attribute__((noinline));

// Saves and clears the interrupt-enable flag; the outermost lock takes the
// start time. Either context. Returns the saved state for the unlock.
__attribute__((always_inline)) static inline uint32_t brdlib_int_lock(void) {
  uint32_t saved = uint32_t(plat_irq_save());
  if (brdlib_int_lock_depth++ == 0) brdlib_int_disable_start_time = plat_tsc_lock();
  return saved;
}

// Ends a lock: the outermost one is measured and checked with interrupts
// still disabled; then the saved state is restored (pending interrupts are
// dispatched). Either context.
__attribute__((always_inline)) static inline void brdlib_int_unlock(uint32_t saved) {
  if (brdlib_int_lock_depth != 0 && --brdlib_int_lock_depth == 0)
    brdlib_check_int_lock_duration(plat_tsc_lock() - brdlib_int_disable_start_time);
  plat_irq_restore(int(saved));
}

// Forgets open locks (after a jump out of locked code to the return point).
// Interrupts disabled.
void brdlib_int_lock_reset(void);

// Returns mode after storing it in brdlib3720_vuz_rtmode. Either context.
int brdlib_vuz_set_rt_mode(int mode);

// ---- interrupt lines (n = 1..32; untimed sections) ---------------------

// Board-side copy of the FPGA mask register; 0xFFFFFFFF at load.
extern volatile uint32_t kv3720_interrupt_mask;

// Clear / set bit n-1 of the mask (n outside 1..32 changes nothing).
// Either context; returns the new mask.
uint32_t kv3720_enable_hardware_int(int n);
uint32_t kv3720_disable_hardware_int(int n);
// Clear / set the bits of m. Either context; returns the new mask.
uint32_t kv3720_enable_hardware_int_bm(uint32_t m);
uint32_t kv3720_disable_hardware_int_bm(uint32_t m);
// Enabled lines: complement of the mask register as read from the FPGA.
uint32_t kv3720_get_hardware_int_bm(void);
// Acknowledge line n; returns its bit (0 and no write for n = 0 or > 32).
uint32_t kv3720_reset_interrupt_flag(int n);
// Acknowledge the lines of m; returns m.
uint32_t kv3720_reset_interrupt_flag_bm(uint32_t m);
// 1 when line n is pending (0 for n = 0 or > 32).
int kv3720_get_interrupt_flag(int n);
// 1 when any line of m is pending.
int kv3720_get_interrupt_flag_bm(uint32_t m);

// ---- handler slots -------------------------------------------------------

// A slot handler runs in interrupt context with interrupts disabled. Its
// argument is the sub-interrupt number for the link-port lines 13..16 and
// 0 for every other line.
typedef void (*kv3720_int_handler_t)(unsigned sub);

constexpr int KV3720_NUM_VECTORS = 26;
extern kv3720_int_handler_t ptVecTable[KV3720_NUM_VECTORS];
extern uint32_t ptSaveRegTable[KV3720_NUM_VECTORS];

// Installs handler for line index and returns the previous one; index
// above 25 or a zero save_regs: returns nullptr and changes nothing (the
// latter logs " SAVE_REGS_OFF is not supported \n"). Background.
kv3720_int_handler_t kv3720_set_interrupt_vector(unsigned index, kv3720_int_handler_t handler, uint32_t save_regs);
// The installed handler; nullptr for index above 25. Either context.
kv3720_int_handler_t kv3720_get_interrupt_vector(unsigned index);

// Handler for a line whose real handler was removed: sets except_flag 31,
// posts the unexpected-interrupt warning and ends the application through
// kv3720_exit. Interrupt context. (Defined with the exit path's module.)
void default_int_handler(unsigned sub = 0);
