// The stop request's return point: a jump buffer that also restores the
// signal mask, so a jump out of a signal handler (host interrupt, exception,
// exit loop entered from an exception) leaves the core with its signals
// deliverable again.
#pragma once
#include <setjmp.h>
#include <cstdint>

typedef sigjmp_buf plat_jmp_buf;
// Saves the return point (a macro: it must run in the frame that stays
// alive); 0 on saving, the jump's value on return through plat_longjmp.
#define plat_setjmp(buf) sigsetjmp((buf), 1)
[[noreturn]] void plat_longjmp(plat_jmp_buf buf, int value);

// Calls fn with the stack pointer at top (rounded down to 16 bytes) and
// returns its result on the caller's stack. Background, core thread.
extern "C" int plat_call_on_stack(uintptr_t top, int (*fn)(void));
