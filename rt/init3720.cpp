// Module entry, start-up thread and teardown (see init3720.h).
#include "rt/init3720.h"

#include <cstring>

#include "platform/board.h"
#include "platform/board_kernel.h"
#include "platform/board_scenario.h"
#include "platform/fpga.h"
#include "rt/brdlib_int.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_exc.h"
#include "rt/kv3720_exit.h"
#include "rt/kv3720_info.h"
#include "rt/kv3720_llint.h"
#include "rt/kv3720_map.h"
#include "rt/kv3720_nb.h"
#include "rt/kv3720_stdsvc.h"
#include "rt/kv3720_trace.h"
#include "rt/kv3720_uart.h"
#include "rt/kvexit_hook.h"
#include "rt/kvmem.h"
#include "rt/kvmsg.h"
#include "rt/kvseg.h"

// The buffer can be jumped to only while kv3720_jmp_buf_valid is 1. kthread_service_func checks
// that flag before its longjmp.
plat_jmp_buf kv3720_jmp_buf;
volatile int kv3720_jmp_buf_valid = 0;
uintptr_t stack_mem = 0;
uint32_t kv3720_stack_size = STACK_SIZE;
uintptr_t new_stack = 0, old_stack = 0;
volatile uintptr_t stack_empty = 0, esp_current = 0;
uint32_t kv_heap_size = KV_HEAP_SIZE;
volatile uint16_t kv3720_debug = 0;
int (*kv3720_main_fn)(void) = kv3720_standin_main;

// The temperature-sensor drivers of the board kernel.
i2c_driver adt7475_driver = {"adt7475", 0};
// sensor_driver picks adt7475 on second-generation boards and adm1030 otherwise. Adding and
// deleting make the same choice, so the driver deleted is the one that was added.
i2c_driver adm1030_driver = {"adm1030", 0};

namespace {
// The frame address of this small function stands for the current stack pointer.
inline uintptr_t current_sp() { return uintptr_t(__builtin_frame_address(0)); }

i2c_driver* sensor_driver() {
  return kv3720_info_is_second_generation_board() ? &adt7475_driver : &adm1030_driver;
}

// Runs on the application stack.
int run_main_on_new_stack(void) {
  // Records the top of the application stack before main runs, so kthread_service_func measures
  // usage from this point.
  vInitStackCheck();
  // The process's C++ run time constructed the static objects before the
  // launcher loaded the module, so there is nothing left to construct here.
  return kv3720_main_fn ? kv3720_main_fn() : 0;
}

void exit_path(int status) { brd_exit(status); }

// Reached after the longjmp on a stop request. The lines are masked and interrupts disabled first.
// The lock depth and the nesting level are zeroed, because the jump can leave from locked or
// nested code. Interrupts come back on only at the very end.
void teardown(void) {
  kv3720_cfg_section_t* c = kv3720_cfg();
  printk("(brdlib_background_function): Exiting application, enabeling Linux.\n");
  hw_wr32(BRD_FPGA_BASE + KV3720_REG_IMR, 0xFFFFFF);
  plat_irq_disable();
  brdlib_int_lock_reset();
  kv3720_isr_nesting_level = 0;
  vDisableKvIrqEnableLinuxIrqs();
  plat_spin_lock(&sgtBusyCoreLock);
  // A rerouting failure is only logged, and the rest of the teardown still runs.
  if (iRerouteInterrupts(iIrRRReleaseCurrentCore()) == 0) printk("\n(INIT_IR_HANDLING): ERROR rerouting Interrupts!\n");
  plat_spin_unlock(&sgtBusyCoreLock);
  printk("interrupt handling restored\n");
  // The link and virtual-wire cleanup hooks are optional; a null hook is skipped.
  if (kv3720_nb.lnk_slot_quiet) kv3720_nb.lnk_slot_quiet();
  if (kv3720_nb.lnk_core_cleanup) kv3720_nb.lnk_core_cleanup();
  kv3720_serial_cleanup();
  kv_deinstall_exception_handling();
  printk("exception handling restored\n");
  kv3720_led_post_code(0x0F);
  printk(" *((volatile UInt32*)KV3720_IMR == 0x%08x\n", hw_rd32(BRD_FPGA_BASE + KV3720_REG_IMR));
  hw_wr32(BRD_FPGA_BASE + KV3720_REG_ERROR_LINES, 0);
  if (kv3720_nb.vlw_cleanup) kv3720_nb.vlw_cleanup();
  printk("virtual lumiwire cleanup done\n");
  kv3720_boot_state_set(KV3720_BS_LEAVING);
  printk("bootstate == exit reached\n");
  (void)c;
  functrace3720_disable();
  plat_irq_enable();
  printk("global_enable done\n");
  printk("Leaving KV RT environment\n");
}
}  // namespace

void kv3720_boot_state_set(uint32_t state) {
  kv3720_cfg()->bs_boot_state = state;
  hw_wr32(BRD_FPGA_BASE + KV3720_REG_BOOT_STATE, state);
}

int init_module(void) {
  printk(" ---> (init_module)  \n");
  printk("Starting kthread \n");
  // The thread function ignores its argument.
  kernel_thread(brdlib_background_function, reinterpret_cast<void*>(0x42), 0x100);
  return 0;
}

void cleanup_module(void) {
  printk(" >>> cleanup_module \n");
  iRemapMemorySections();
  // The background loop sees this stop request in kthread_service_func and jumps back to the
  // teardown.
  kv3720_cfg()->stop_word = KV3720_STOP_REQUEST;
  // Only core 0 deletes the driver, just as only core 0 adds it.
  if (plat_core_number() == 0) {
    printk("(cleanup_module): deleting i2c drivers...\n");
    i2c_del_driver(sensor_driver());
  }
  kv3720_boot_state_set(KV3720_BS_REMOVAL);
  printk(" <<< cleanup_module \n");
}

int brdlib_background_function(void*) {
  printk("(brdlib_background_function) started\n");
  // Ten sleeps of one tick each come before the board is touched.
  for (int i = 0; i < 10; i++) interruptible_sleep_on_timeout(1);
  plat_irq_disable();
  if (iRemapMemorySections() != 0) {
    // Without the board's windows nothing below can run: give the core back.
    printk("(brdlib_background_function): board not mapped, leaving\n");
    return 1;
  }
  functrace3720_enable();
  printk("(brdlib_background_function) after functrace3720_enable() \n");
  printk("(brdlib_background_function) setting bootstate\n");
  kv3720_boot_state_set(KV3720_BS_MAPPED);
  kv_exception_handling_init();
  printk("(brdlib_background_function) init interrupt handling\n");
  // The boot state moves through MAPPED, STACK, HEAPS and IRQ_READY, and ends at LEAVING on every
  // way out. Each state is written to both the configuration and the FPGA register.
  if (kv3720_init_interrupt_handling() != 0) {
    // No stack or heaps: the application cannot start. The exception
    // handling goes back and the thread ends with the board as it found it.
    printk("(brdlib_background_function): no memory for stack or heaps, leaving\n");
    kv_deinstall_exception_handling();
    kv3720_boot_state_set(KV3720_BS_LEAVING);
    return 1;
  }
  kv3720_debug_info(" low level interrupt handling initialized.");
  printk("(Init3720): 1\n");
  kv3720_boot_state_set(KV3720_BS_IRQ_READY);
  printk("(Init3720): 2\n");
  kv3720_led_post_code(0x1F);

  // setjmp returns 0 on the first pass and 1 when kthread_service_func jumps back. The flag is
  // cleared first, so no later stop request jumps again.
  if (plat_setjmp(kv3720_jmp_buf) != 0) {
    kv3720_jmp_buf_valid = 0;
    teardown();
    return 0;
  }
  // The flag is set only after setjmp has returned once, so a jump always finds a filled buffer.
  kv3720_jmp_buf_valid = 1;
  printk("(Init3720): 3\n");
  printk("(kv3720_init): exit function\n");
  // brd_atexit registers kv3720_exit, and the exit hook routes to brd_exit.
  brd_atexit([] { kv3720_exit(); });
  brdlib_exit_hook_set(exit_path);
  kv3720_cfg_section_t* c = kv3720_cfg();
  c->config_version_appl = KV3720_CONFIG_VERSION;
  c->appl_state = KV3720_AS_STARTED;
  kv3720_enable_hardware_int(18);
  printk("(Init3720): 4\n");
  if (plat_core_number() == 0) {
    printk("(brdlib_background_function): adding i2c drivers...\n");
    i2c_add_driver(sensor_driver());
    printk("(brdlib_background_function): adding drivers done!\n");
  }
  kv3720_pre_main_init();
  printk("switching to new stack...");
  old_stack = current_sp();
  plat_call_on_stack(new_stack, run_main_on_new_stack);
  printk("done.\n");
  c->appl_state = KV3720_AS_MAIN_RETURNED;
  kv3720_boot_state_set(KV3720_BS_LEAVING);
  printk("(brdlib_background_function): WARNING! Goint to exit-loop.\n");
  brd_exit(0);
}

// The sizes are reset on every call, because the stack and heap setup replace them with the
// segment sizes actually obtained.
int kv3720_init_interrupt_handling(void) {
  kv_heap_size = KV_HEAP_SIZE;
  kv3720_stack_size = STACK_SIZE;
  if (kv3720_stack_init() != 0) return 1;
  kv3720_boot_state_set(KV3720_BS_STACK);
  if (kv3720_heap_init() != 0) return 1;
  if (bgheap_init() != 0) {
    msg_error_set(5, 15, " unable allocate heap memory ");
    return 1;
  }
  kv3720_boot_state_set(KV3720_BS_HEAPS);
  iKvInitLlIrHandling();
  kv3720_host_reset_handler = kv3720_isr_host_reset;
  return 0;
}

int kv3720_stack_init(void) {
  vSegmentIncVirtBy4M();
  uint32_t size = kv3720_stack_size;
  // ulGetSegment takes the size by pointer, so the size actually obtained replaces the request.
  uintptr_t seg = ulGetSegment(&size);
  if (!seg) {
    msg_error_set(5, 15, " kv3720_stack_init : cannot allocate memory for kv_heap ");
    msg_error_set(5, 15, "       physical memory exceeded, please check kv3720.lk ");
    return 1;
  }
  stack_mem = seg;
  kv3720_stack_size = size;
  std::memset(reinterpret_cast<void*>(seg), 0, size);
  // The stack starts at the last byte of the segment, rounded down to 8 KB. For example, with
  // stack_mem at 0x100000 and size 0x40000: 0x13FFFF & ~0x1FFF = 0x13E000.
  new_stack = (stack_mem + kv3720_stack_size - 1) & ~uintptr_t(0x1FFF);
  printk("new_stack  = 0x%x, size = 0x%x \n", unsigned(new_stack), unsigned(kv3720_stack_size));
  return 0;
}

int kv3720_heap_init(void) {
  vSegmentIncVirtBy4M();
  uint32_t size = kv_heap_size;
  uintptr_t seg = ulGetSegment(&size);
  if (!seg) {
    msg_error_set(5, 15, " kv3720_heap_init : unable to map heap memory ");
    return 1;
  }
  kv_heap_size = size;
  std::memset(reinterpret_cast<void*>(seg), 0x7F, size);
  kv_heap_reset(seg, seg + size);
  printk(" _KV_HEAP = %p, _KV_HEAP_END = %p \n", reinterpret_cast<void*>(KV_HEAP), reinterpret_cast<void*>(KV_HEAP_END));
  return 0;
}

void vInitStackCheck(void) { stack_empty = current_sp(); }

int kthread_service_func(void) {
  uintptr_t sp = current_sp();
  esp_current = sp;
  // Only the application stack is checked: the exit loop may run on the
  // exception stack or on the thread's own stack.
  if (stack_mem && sp >= stack_mem && sp < stack_mem + kv3720_stack_size) {
    // The stack grows down, so usage is the start minus the current pointer: 0x13DF00 - 0x13C000 =
    // 0x1F00. That figure is then compared with the size less the reserve.
    uintptr_t used = stack_empty - sp;
    uintptr_t max = kv3720_stack_size - KV3720_STACK_RESERVE;
    if (used > max) {
      msg_error_set(5, 0, " *** background stack overflow");
      msg_warning_printf(5, 0, "  begin of stack = 0x%08lX", (unsigned long)stack_empty);
      msg_warning_printf(5, 0, "  current stack pointer = 0x%08lX", (unsigned long)sp);
      msg_warning_printf(5, 0, "  used: 0x%x, max: 0x%x", unsigned(used), unsigned(max));
      msg_warning_printf(5, 0, "  CPU = %d", plat_core_number());
      plat_irq_disable();
      // After an overflow report, this core stops for good with interrupts disabled.
      for (;;) plat_idle_pause();
    }
  }
  kv3720_cfg_section_t* c = kv3720_cfg();
  // The stop word is changed to SEEN before the jump, so the host can see that the request was
  // taken.
  if (c->stop_word == KV3720_STOP_REQUEST && kv3720_jmp_buf_valid) {
    c->stop_word = KV3720_STOP_SEEN;
    plat_longjmp(kv3720_jmp_buf, 1);
  }
  return 0;
}

void vPrintEspEmpty(void) {
  msg_info_printf(5, 0, "CPU %d , stack_empty = 0x%lx", plat_core_number(), (unsigned long)stack_empty);
}

// Sets the application state to INIT, runs kv3720_init, sets READY, then loops for ever. Each
// round runs the hooks, the rate-limited services and the stack and stop check, then pauses.
int kv3720_standin_main(void) {
  kv3720_cfg_section_t* c = kv3720_cfg();
  c->appl_state = KV3720_AS_INIT;
  kv3720_init();
  c->appl_state = KV3720_AS_READY;
  for (;;) {
    brdlib_background_hook_process();
    brdlib_rate_limited_background_services();
    kthread_service_func();
    plat_idle_pause();
  }
}
