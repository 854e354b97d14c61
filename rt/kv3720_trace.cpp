// Function trace and signal-processor float conversion.
#include "rt/kv3720_trace.h"

#include <cmath>
#include <cstring>

#include "platform/board.h"
#include "rt/kv3720_cfg.h"

// Holds the trace area's board address, or 0 while the trace is off. Each hook reads it once and
// returns at once on 0, so while the trace is off the level does not change either.
volatile uint32_t __cyg_profile_stack_info_area = 0;
volatile int32_t __cyg_profile_stack_level = 0;

void functrace3720_enable(void) { __cyg_profile_stack_info_area = KV3720_FUNCTRACE_ADDR; }
void functrace3720_disable(void) { __cyg_profile_stack_info_area = 0; }

extern "C" void __cyg_profile_func_enter(void* function, void*) {
  uint32_t area = __cyg_profile_stack_info_area;
  if (!area) return;
  int s = plat_irq_save();
  // The depth is raised before the store, so the outermost traced call lands in word 1 and the
  // hooks never write word 0. The d > 0 test also skips a level that an unmatched leave left
  // negative.
  int32_t d = __cyg_profile_stack_level + 1;
  __cyg_profile_stack_level = d;
  // Functions above 4 GB (shared libraries) have no board address: 0.
  uintptr_t f = reinterpret_cast<uintptr_t>(function);
  // Depths at or past the area size still count, so the matching leave brings the level back into
  // range.
  if (d > 0 && uint32_t(d) < KV3720_FUNCTRACE_WORDS)
    brd_ptr<volatile uint32_t>(area)[d] = f > 0xFFFFFFFFu ? 0u : uint32_t(f);
  plat_irq_restore(s);
}

extern "C" void __cyg_profile_func_exit(void*, void*) {
  uint32_t area = __cyg_profile_stack_info_area;
  if (!area) return;
  int s = plat_irq_save();
  int32_t d = __cyg_profile_stack_level;
  if (d > 0) {
    // The level drops only from above 0, so extra leaves cannot push it below zero.
    if (uint32_t(d) < KV3720_FUNCTRACE_WORDS) brd_ptr<volatile uint32_t>(area)[d] = 0xFFFFFFFFu;
    __cyg_profile_stack_level = d - 1;
  }
  plat_irq_restore(s);
}

uint32_t kv3720_conv32_ieee_to_ti(float value) {
  uint32_t u;
  std::memcpy(&u, &value, 4);
  if ((u & 0x7FFFFFFFu) == 0) return 0x80000000u;
  // Moves the biased exponent up into the top byte and removes the bias of 127. For 1.0f,
  // 0x3F800000 & 0x7F800000 = 0x3F800000; doubled that is 0x7F000000, minus 0x7F000000 gives 0, so
  // the result is the word 0.
  uint32_t e = ((u & 0x7F800000u) * 2u) - 0x7F000000u;
  uint32_t f = u & 0x7FFFFFu;
  if (!(u & 0x80000000u)) return e | f;
  // A negative value stores the two's complement of its fraction. When that is 0 (a power of two),
  // the exponent drops by one: -1.0f gives 0xFF000000 | 0x800000 = 0xFF800000.
  uint32_t m = (0u - f) & 0x7FFFFFu;
  uint32_t ep = m != 0 ? e : e - 0x01000000u;
  return ep | m | 0x800000u;
}

float kv3720_conv32_ti_to_ieee(uint32_t a) {
  if ((a & 0xFF000000u) == 0x80000000u) return 0.0f;
  uint32_t x = ((a & 0xFF000000u) + 0x7F000000u) >> 1;
  uint32_t f = a & 0x7FFFFFu;
  uint32_t bits;
  if (!(a & 0x800000u)) {
    bits = x | f;
  } else {
    uint32_t m = (0u - f) & 0x7FFFFFu;
    // This reverses the power-of-two case. For 0xFF800000, x = 0x7E000000 >> 1 = 0x3F000000, m =
    // 0, x becomes 0x3F800000, and the sign bit gives -1.0f.
    if (m == 0) x += 0x800000u;
    bits = x | m | 0x80000000u;
  }
  float r;
  std::memcpy(&r, &bits, 4);
  return r;
}

int32_t kv3720_conv_float_to_int32(double value) {
  if (value > 2147483647.0) return 0x7FFFFFFF;
  if (!(value >= -2147483648.0)) return int32_t(0x80000000u);  // below the range, or NaN
  return int32_t(value);
}
