// The board's exit path (see kv3720_exit.h).
#include "rt/kv3720_exit.h"

#include "platform/board.h"
#include "platform/board_kernel.h"
#include "rt/brdlib_int.h"
#include "rt/init3720.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_info.h"
#include "rt/kv3720_nb.h"
#include "rt/kvmsg.h"

// kv3720_exit returns 0 right after its state update while this is 0, so the exit loop and host
// servicing only run once it is set.
volatile int32_t kv3720_services_initialized = 0;
volatile uint32_t kv3720_exit_loop_passes = 0;
// Optional service callbacks for the exit loop; the loop checks every pointer for null before
// calling it, so a partly filled table is allowed.
kv3720_nb_services_t kv3720_nb = {};

namespace {
// Pairs a termination function with its argument; the handle passed to brd_cxa_atexit is only
// logged, never stored.
struct TermEntry {
  void (*fn)(void*, int);
  void* arg;
};
// Filled in call order by brd_atexit; g_exit_count is both the count and the next free slot.
void (*g_exit_handlers[BRD_ATEXIT_MAX])(void);
int g_exit_count = 0;
TermEntry g_term[BRD_CXA_ATEXIT_MAX];
int g_term_count = 0;

// All termination functions run first, newest first, and then the exit handlers, newest first. So
// every brd_cxa_atexit entry runs before every brd_atexit entry, whatever order they were
// registered in. A null function is logged but skipped.
void run_tables(int status) {
  for (int i = g_term_count - 1; i >= 0; i--) {
    printk("__cxa_atexit call: fcn* 0x%08X, arg* 0x%08X\n", unsigned(uintptr_t(g_term[i].fn)),
           unsigned(uintptr_t(g_term[i].arg)));
    if (g_term[i].fn) g_term[i].fn(g_term[i].arg, status);
  }
  for (int i = g_exit_count - 1; i >= 0; i--) g_exit_handlers[i]();
}

// The end of exit: interrupts stay off and the core only waits for the
// stop request, so the application can still be unloaded even when the
// host services never came up.
[[noreturn]] void stay(void) {
  // Unlike kv3720_exit, this loop ignores the result of kthread_service_func, so it never ends on
  // its own.
  plat_irq_disable();
  for (;;) {
    kthread_service_func();
    plat_idle_pause();
  }
}
}  // namespace

int brd_atexit(void (*fn)(void)) {
  if (g_exit_count >= BRD_ATEXIT_MAX) return 1;
  g_exit_handlers[g_exit_count++] = fn;
  return 0;
}

int brd_cxa_atexit(void (*fn)(void*, int), void* arg, void* handle) {
  if (g_term_count >= BRD_CXA_ATEXIT_MAX) return -1;
  g_term[g_term_count++] = TermEntry{fn, arg};
  printk("__cxa_atexit: table now contains %d entries\n", g_term_count);
  printk("__cxa_atexit: newest entry: fcn* 0x%08X, arg* 0x%08X, dso* 0x%08X\n", unsigned(uintptr_t(fn)),
         unsigned(uintptr_t(arg)), unsigned(uintptr_t(handle)));
  return 0;
}

// The tables run before the messages are posted, so any message a handler posts comes ahead of the
// exit message.
void brd_exit(int status) {
  run_tables(status);
  printk("EXIT: program called exit() with status %d\n", status);
  msg_error_printf(0, 0, " program called exit() with status %d", status);
  stay();
}

// Runs the same tables as brd_exit; it differs only in the message text and in writing no kernel
// log line.
void brd__Exit(int status) {
  run_tables(status);
  msg_error_printf(0, 0, " program called _Exit() with status %d", status);
  stay();
}

// The abort error is posted first; brd_exit then adds its own status-1 message after it.
void brd_abort(void) {
  msg_error_set(0, 0, " real-time application aborted");
  brd_exit(1);
}

// Null pointers are printed as empty strings.
void brd_assert(const char* expression, const char* file, int line, const char* function) {
  msg_error_printf(0, 0, " assertion '%s' failed ", expression ? expression : "");
  msg_error_printf(0, 0, "  in function '%s' of file '%s' at line %d", function ? function : "", file ? file : "",
                   line);
  brd_exit(1);
}

// The state change to KV3720_AS_EXIT_IN_INIT is made even when the services are down. Otherwise
// the states are chosen in order: except_flag gives EXCEPTION; otherwise EXIT, unless main has
// returned or the firmware is old. An over-temperature flag overrides all of these and powers
// down, which does not return.
int kv3720_exit(void) {
  kv3720_cfg_section_t* c = kv3720_cfg();
  if (c->appl_state == KV3720_AS_INIT || c->appl_state == KV3720_AS_STARTED) c->appl_state = KV3720_AS_EXIT_IN_INIT;
  if (!kv3720_services_initialized) return 0;
  plat_irq_disable();
  msg_error_set(5, 14, "Application terminated.");
  kv3720_led_post_code(0x1F);
  if (c->except_flag)
    c->appl_state = KV3720_AS_EXCEPTION;
  else if (c->appl_state != KV3720_AS_MAIN_RETURNED && c->appl_state != KV3720_AS_OLD_FIRMWARE)
    c->appl_state = KV3720_AS_EXIT;
  if (c->sc_overtemp_flag) {
    c->appl_state = KV3720_AS_OVERTEMP;
    msg_warning_set(5, 0, "Overtemperature detected. Shutting down.");
    kv3720_power_down();
  }
  // The counter advances by 4 per pass until it reaches mem_size, and from then on
  // data_cache_flushed is set on every pass. With mem_size 16 it is first set on the fifth pass;
  // with 0 it is set on the first.
  uint32_t counter = 0;
  for (;;) {
    if (counter < c->mem_size)
      counter += 4;
    else
      c->data_cache_flushed = 1;
    if (kv3720_nb.master_cmd_server) kv3720_nb.master_cmd_server();
    if (kv3720_nb.host_service_background) kv3720_nb.host_service_background();
    // The scan runs only when both pointers are set, with the exit-mode word raised to 1 for just
    // the length of the scan.
    if (kv3720_nb.lw_background_scan && kv3720_nb.lw_exit_mode) {
      *kv3720_nb.lw_exit_mode = 1;
      kv3720_nb.lw_background_scan();
      *kv3720_nb.lw_exit_mode = 0;
    }
    kv3720_exit_loop_passes = kv3720_exit_loop_passes + 1;
    int r = kthread_service_func();
    // A non-zero service result ends the loop and becomes the return value.
    if (r != 0) return r;
    plat_idle_pause();
  }
}

// kv3720_exit returns when the services are down or when the service function reports non-zero;
// stay then keeps the core waiting.
void kv3720_exit_and_stay(void) {
  kv3720_exit();
  stay();
}

// Acts only on a pending stop request with a valid jump buffer. Setting KV3720_STOP_SEEN before
// the jump makes a repeated host interrupt return without jumping again.
void kv3720_isr_host_reset(void) {
  kv3720_cfg_section_t* c = kv3720_cfg();
  if (c->stop_word != KV3720_STOP_REQUEST || !kv3720_jmp_buf_valid) return;
  c->stop_word = KV3720_STOP_SEEN;
  plat_longjmp(kv3720_jmp_buf, 1);
}

void default_int_handler(unsigned) {
  // A non-zero except_flag makes kv3720_exit record KV3720_AS_EXCEPTION; the interrupt number
  // argument is not used.
  kv3720_cfg()->except_flag = 31;
  msg_warning_set(5, 0, " An unexpected interrupt occured (with no handler installed). ");
  kv3720_exit_and_stay();
}
