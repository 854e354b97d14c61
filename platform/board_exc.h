// Processor exceptions of the core: the signals a fault raises (SIGFPE,
// SIGSEGV, SIGBUS, SIGILL, SIGTRAP) are taken on an alternate stack and
// handed to the handler installed for the processor's vector, only when
// the core thread faulted. Other threads, and vectors without a handler,
// get the operating system's action (the process ends).
#pragma once
#include <cstdint>

// What the handler sees of the interrupted code.
struct plat_exc_frame {
  int vector;             // processor vector: 0 divide, 1 debug, 3 breakpoint, 6 invalid opcode,
                          // 13 general protection, 14 page fault, 16 x87, 17 alignment, 19 SIMD
  uint64_t error_code;    // page faults: bit 0 present, bit 1 write (the user-mode bit is cleared)
  uint64_t fault_addr;    // the faulting data address (page faults)
  uint64_t ip;            // faulting instruction; a handler that returns resumes at this address
  uint64_t sp;
  uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp;
  uint64_t eflags;
  uint16_t cs, ss;
  alignas(16) uint8_t fxsave[512];  // floating-point state of the interrupted code (FXSAVE layout)
};

// A handler may change frame->ip and return (the code resumes there) or
// never return (the exit path; it leaves through the stop request's jump).
// Signal context on the alternate stack, core thread.
typedef void (*plat_exc_handler_t)(plat_exc_frame* frame);

// Installs the signal handlers and gives the calling thread (the core) an
// alternate stack of 256 KB. Background, core thread; 0 or -1.
int plat_exc_install(void);
// Restores the operating system's actions and drops the alternate stack.
// Background, core thread.
void plat_exc_uninstall(void);
// Handler of one vector (0..19); none = the operating system's action.
// Either context.
void plat_exc_set_vector(int vector, plat_exc_handler_t handler);
plat_exc_handler_t plat_exc_get_vector(int vector);
// 1 when the address lies on the core's alternate stack. Either context.
int plat_exc_on_altstack(uintptr_t addr);
