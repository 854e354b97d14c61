// The board's exit path: the exit family of the application's run time
// under board names (the C library's own stay untouched), the exit handler
// that records why the application ended and then keeps serving the host,
// the host-reset interrupt handler and the handler of unexpected
// interrupts.
#pragma once
#include <cstdint>

// 1 once the host services are up (set by kv3720_init).
extern volatile int32_t kv3720_services_initialized;

constexpr int BRD_ATEXIT_MAX = 10;
constexpr int BRD_CXA_ATEXIT_MAX = 32;

// Background. Appends an exit handler; 0, or 1 when 10 are registered.
int brd_atexit(void (*fn)(void));
// Background. Appends a termination function; 0, or -1 when 32 are held.
int brd_cxa_atexit(void (*fn)(void* arg, int status), void* arg, void* handle);
// Any context. Termination functions, exit handlers (newest first), the
// exit message, then the loop that waits for the stop request. No return.
[[noreturn]] void brd_exit(int status);
[[noreturn]] void brd__Exit(int status);
// Any context. Error " real-time application aborted", brd_exit(1).
[[noreturn]] void brd_abort(void);
// Any context. The assertion messages, brd_exit(1).
[[noreturn]] void brd_assert(const char* expression, const char* file, int line, const char* function);

// The board's exit handler (registered with brd_atexit by the start-up).
// Any context. Returns 0 when the host services are not up or after the
// power down; otherwise serves the host until the stop request jumps back
// to the start-up thread.
int kv3720_exit(void);
// Any context: kv3720_exit, and when it returns, the stop-polling loop.
[[noreturn]] void kv3720_exit_and_stay(void);
// Interrupt context (host interrupt). Acknowledges a stop request and jumps
// to the return point; returns when none is requested.
void kv3720_isr_host_reset(void);
// Passes of the exit loop so far (for tests).
extern volatile uint32_t kv3720_exit_loop_passes;
