// Interrupts of the simulated core: a soft interrupt-enable flag, the
// board's interrupt request delivered to the core thread as a real-time
// signal, and pending replay when the flag is set again.
//
// Only the core thread (and its signal handlers) touch the flag, so plain
// loads and stores with compiler fences suffice: a signal that lands
// between the load and the store of a save-and-clear runs to completion
// and restores the flag before the interrupted code goes on.
#pragma once
#include <atomic>
#include <cstdint>
#include <sys/types.h>

extern volatile int plat_int_flag;         // 1 = interrupts enabled (IF)
extern volatile int plat_int_pending;      // a request came while IF was 0
extern volatile uint64_t plat_interrupted_ip;  // address interrupted by the last request

// Runs the dispatcher for every request still asserted; called when the
// flag is set again and a request is pending. Core thread.
void plat_irq_replay(void);

// Disables interrupts. Core thread.
static inline void plat_irq_disable(void) {
  plat_int_flag = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Enables interrupts; requests that came meanwhile are dispatched before
// this returns. Core thread.
static inline void plat_irq_enable(void) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  plat_int_flag = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (plat_int_pending) plat_irq_replay();
}

// Untimed section: save the flag and disable; restore. Core thread.
static inline int plat_irq_save(void) {
  int s = plat_int_flag;
  plat_int_flag = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return s;
}
static inline void plat_irq_restore(int saved) {
  if (saved) plat_irq_enable();
}

// The low-level interrupt entry: called with IF = 0 for each request taken.
typedef void (*plat_irq_entry_t)(void);
void plat_irq_set_entry(plat_irq_entry_t entry);

// Level of the board's interrupt request (the FPGA model: pending and
// unmasked lines). Either context.
typedef int (*plat_irq_level_t)(void);
void plat_irq_set_level_source(plat_irq_level_t level);

// Called from the signal handler for a POSIX timer's signal (source code
// from the timer's sigev_value, overrun count from the kernel) before the
// request is examined. Core thread, signal context.
typedef void (*plat_timer_sig_t)(int source, int overrun);
void plat_irq_set_timer_hook(plat_timer_sig_t hook);

// The calling thread becomes the core: installs the interrupt signal
// handler (SA_SIGINFO | SA_NODEFER | SA_RESTART), records the thread id and
// clears IF. 0 on success, -1 on failure. Background.
int plat_core_attach(void);
// Ends the role (handler left installed, but requests are ignored). Background.
void plat_core_detach(void);

// 1 on the core thread. Either context.
int plat_on_core(void);
pid_t plat_core_tid(void);

// Signal number of board interrupts (SIGRTMIN).
int plat_irq_signo(void);

// The board's interrupt request has been raised (a line became pending and
// unmasked): on the core thread with IF = 1 it is taken before this
// returns; with IF = 0 it is held pending; from another thread the core
// thread is signalled. Either context, any thread.
void plat_irq_request(void);

// Requests taken (entry calls) since start; for tests and statistics.
extern std::atomic<uint64_t> plat_irq_taken;
