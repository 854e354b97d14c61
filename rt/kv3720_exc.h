// Processor exceptions of the core and floating-point handling: a divide
// error is skipped, every other exception is recorded (configuration
// section, exception dump area) and ends the application through the exit
// handler. Handlers run in signal context on the core's alternate stack.
#pragma once
#include <cstdint>
#include "platform/board_exc.h"

constexpr int KV_EXC_NUMBERS = 38;
constexpr uint32_t KV_EXC_MODE_FATAL = 1, KV_EXC_MODE_RECORD = 2, KV_EXC_MODE_DUMP = 4, KV_EXC_MODE_FIRST = 8;
constexpr uint32_t KV_EXC_DUMP_SIZE = 0x8000;

extern uint32_t ptExcModeTable[KV_EXC_NUMBERS];
extern uint32_t ptExcCounterTable[KV_EXC_NUMBERS];
extern volatile int ptExcOccuredFlag;
// Handler N reports exception number N (vector N - 1).
extern const plat_exc_handler_t apvStdHandler[21];

// Start-up thread, interrupts disabled: installs the handlers on the core.
void kv_exception_handling_init(void);
// Teardown: the operating system's handlers back; 0.
int kv_deinstall_exception_handling(void);
// Core thread. 1 gradual underflow, 2 underflow fatal, 3 flush to zero.
void kv_configure_fp_underflow(int mode);
// Either context. Returns the previous mode (0 for a number outside 0..37).
uint32_t x86_exception_mode_set(int number, uint32_t mode);
uint32_t x86_exception_mode_get(int number);
// Exception handler context: records by the number's mode word.
void dump_exc_info(int number, plat_exc_frame* frame);
// Text of an exception number.
const char* kv_exception_name(int number);

// The handlers (exception context).
void kv_standard_exception_common(plat_exc_frame* frame, uint64_t error_code, int number);
void kv_page_fault_handler(plat_exc_frame* frame);
void kv_ignore_zero_divide_handler(plat_exc_frame* frame);
void kv_fe_handler(plat_exc_frame* frame);
void kv_fe_sse_handler(plat_exc_frame* frame);
// Length of the division instruction at code (prefixes, REX, opcode,
// addressing byte, SIB, displacement); *opcode receives the opcode byte.
int kv_divide_insn_length(const uint8_t* code, uint8_t* opcode);
