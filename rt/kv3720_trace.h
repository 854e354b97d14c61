// Function trace (the compiler's instrumentation hooks) and conversions of
// 32-bit floats to and from the signal processors' format.
#pragma once
#include <cstdint>

// Trace area (board address of word 0) or 0 while the trace is off, and
// the current depth.
extern volatile uint32_t __cyg_profile_stack_info_area;
extern volatile int32_t __cyg_profile_stack_level;

// Switch the trace on (pointing it at its area) or off. Either context.
void functrace3720_enable(void);
void functrace3720_disable(void);

// Instrumentation hooks: word `depth` of the area holds the function
// entered at that depth, 0xFFFFFFFF once it returned. Depths beyond the
// area are counted but not stored; a leave at depth 0 changes nothing.
// Either context (untimed interrupt-disabled section).
extern "C" void __cyg_profile_func_enter(void* function, void* call_site) __attribute__((no_instrument_function));
extern "C" void __cyg_profile_func_exit(void* function, void* call_site) __attribute__((no_instrument_function));

// Signal-processor word -> IEEE single; IEEE single -> signal-processor word.
float kv3720_conv32_ti_to_ieee(uint32_t value);
uint32_t kv3720_conv32_ieee_to_ti(float value);
// Double -> 32-bit integer, saturating (NaN gives 0x80000000).
int32_t kv3720_conv_float_to_int32(double value);
