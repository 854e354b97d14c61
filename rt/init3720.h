// Module entry, the start-up thread that takes over the core, and the
// teardown that gives it back.
//
// init_module/cleanup_module run on the launcher's (Linux) side; the
// thread function and kthread_service_func on the core. They share no lock:
// the stop word in the configuration section is their only handshake.
#pragma once
#include <cstdint>
#include "platform/board_jmp.h"

constexpr uint32_t STACK_SIZE = 0x80000;       // 512 KB application stack
constexpr uint32_t KV_HEAP_SIZE = 0x10000;     // 64 KB host-service heap
constexpr uint32_t KV3720_STACK_RESERVE = 0x3000;

// Boot states (section word 0 and the board's boot-state register).
enum : uint32_t {
  KV3720_BS_MAPPED = 0x21, KV3720_BS_STACK = 0x24, KV3720_BS_HEAPS = 0x25,
  KV3720_BS_IRQ_READY = 0x29, KV3720_BS_LEAVING = 0x2B, KV3720_BS_REMOVAL = 0x2C,
};
// Application states (section word 0x4B4).
enum : uint32_t {
  KV3720_AS_STARTED = 0, KV3720_AS_INIT = 100, KV3720_AS_READY = 200, KV3720_AS_MAIN_RETURNED = 300,
  KV3720_AS_EXIT = 310, KV3720_AS_EXCEPTION = 320, KV3720_AS_OVERTEMP = 330, KV3720_AS_OLD_FIRMWARE = 340,
  KV3720_AS_EXIT_IN_INIT = 350,
};

extern plat_jmp_buf kv3720_jmp_buf;
extern volatile int kv3720_jmp_buf_valid;   // 1 once the return point is saved
extern uintptr_t stack_mem;
extern uint32_t kv3720_stack_size;
extern uintptr_t new_stack, old_stack;
extern volatile uintptr_t stack_empty, esp_current;
extern uint32_t kv_heap_size;
extern volatile uint16_t kv3720_debug;

// The system's program, run on the application stack by the start-up
// thread. The simulation engine sets it to its main; until then it is the
// stand-in below.
extern int (*kv3720_main_fn)(void);
// Stand-in program: board initialisation (application states 100 and 200)
// and a background loop of the standard services and the stop check.
// Core thread; does not return (the stop request jumps out of it).
int kv3720_standin_main(void);

// Linux side (launcher thread). init_module starts the thread and returns
// 0; cleanup_module requests the stop and returns without waiting.
int init_module(void);
void cleanup_module(void);

// Body of the core thread; 0 when the core has been given back.
int brdlib_background_function(void* arg);
// Start-up thread, interrupts disabled. 0 success, 1 failure.
int kv3720_init_interrupt_handling(void);
int kv3720_stack_init(void);
int kv3720_heap_init(void);
// Core thread. Records the stack pointer as the empty application stack.
void vInitStackCheck(void);
// Core thread, once per background or exit-loop pass: stack check (only
// on the application stack), then the stop check, which acknowledges and
// jumps to the return point. Returns 0.
int kthread_service_func(void);
// Information "CPU %d , stack_empty = 0x%lx" (5, 0).
void vPrintEspEmpty(void);
// Boot state into the section and the board register. Either context.
void kv3720_boot_state_set(uint32_t state);
