// Function trace and signal-processor float conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "rt/kv3720_cfg.h"
#include "rt/kv3720_trace.h"
#include "rt/tests/kit/board_kit.h"

namespace {

TEST(FloatConversion, PartTable) {
  struct Case {
    float ieee;
    uint32_t ti;
  };
  const Case cases[] = {{1.0f, 0x00000000u},  {-1.0f, 0xFF800000u}, {-1.5f, 0x00C00000u}, {0.5f, 0xFF000000u},
                        {3.0f, 0x01400000u},  {-0.75f, 0xFFC00000u}, {2.0f, 0x01000000u}, {-2.0f, 0x00800000u},
                        {0.1f, 0xFC4CCCCDu}, {-1024.0f, 0x09800000u}};
  for (const Case& c : cases) {
    EXPECT_EQ(kv3720_conv32_ieee_to_ti(c.ieee), c.ti) << c.ieee;
    EXPECT_EQ(kv3720_conv32_ti_to_ieee(c.ti), c.ieee) << std::hex << c.ti;
  }
  EXPECT_EQ(kv3720_conv32_ieee_to_ti(0.0f), 0x80000000u);
  EXPECT_EQ(kv3720_conv32_ieee_to_ti(-0.0f), 0x80000000u);
  EXPECT_EQ(kv3720_conv32_ti_to_ieee(0x80123456u), 0.0f);
  EXPECT_EQ(kv3720_conv32_ti_to_ieee(0x80000000u), 0.0f);
}

TEST(FloatConversion, RoundTripsNormalNumbers) {
  // The values span wide magnitudes and both signs, down to four times the smallest normal float.
  // Each must survive IEEE → TI → IEEE bit for bit.
  const float vals[] = {1.25f, -7.125f, 123456.0f, -3.3e-5f, 6.02e23f, -1.17549435e-38f * 4};
  for (float v : vals) EXPECT_EQ(kv3720_conv32_ti_to_ieee(kv3720_conv32_ieee_to_ti(v)), v) << v;
}

// Out-of-range inputs saturate: 3e9 and +inf give 0x7FFFFFFF, while -3e9, -inf and NaN give
// INT32_MIN. Fractions truncate toward zero, so 2.7 → 2, -2.7 → -2 and 2147483647.5 → 2147483647.
TEST(FloatConversion, SaturationToInt32) {
  struct Case {
    double in;
    int32_t out;
  };
  const Case cases[] = {{3e9, 0x7FFFFFFF},  {-3e9, INT32_MIN},        {-2.7, -2},      {2.7, 2},
                        {2147483647.0, 2147483647}, {2147483647.5, 2147483647}, {2147483648.0, 0x7FFFFFFF},
                        {-2147483648.0, INT32_MIN}, {-2147483648.5, INT32_MIN}, {NAN, INT32_MIN},
                        {INFINITY, 0x7FFFFFFF}, {-INFINITY, INT32_MIN}, {0.0, 0}};
  for (const Case& c : cases) EXPECT_EQ(kv3720_conv_float_to_int32(c.in), c.out) << c.in;
}

// Three distinct empty functions give three distinct addresses to push on the trace stack.
void f1() {}
void f2() {}
void f3() {}

TEST(FunctionTrace, KeepsTheCallStack) {
  brdkit_map_memory();
  volatile uint32_t* area = kv3720_cfg()->functrace_area;
  // While the trace is off, an enter is ignored and the depth stays 0.
  __cyg_profile_func_enter(reinterpret_cast<void*>(&f1), nullptr);  // off: nothing
  EXPECT_EQ(__cyg_profile_stack_level, 0);
  functrace3720_enable();
  EXPECT_EQ(__cyg_profile_stack_info_area, 0x27FF8080u);
  __cyg_profile_func_enter(reinterpret_cast<void*>(&f1), nullptr);
  __cyg_profile_func_enter(reinterpret_cast<void*>(&f2), nullptr);
  __cyg_profile_func_enter(reinterpret_cast<void*>(&f3), nullptr);
  __cyg_profile_func_exit(reinterpret_cast<void*>(&f3), nullptr);
  // Three enters and one exit leave depth 2. Slots 1 and 2 hold the low 32 bits of f1 and f2. The
  // slot f3 vacated at index 3 reads back as 0xFFFFFFFF.
  EXPECT_EQ(__cyg_profile_stack_level, 2);
  EXPECT_EQ(area[1], uint32_t(reinterpret_cast<uintptr_t>(&f1)));
  EXPECT_EQ(area[2], uint32_t(reinterpret_cast<uintptr_t>(&f2)));
  EXPECT_EQ(area[3], 0xFFFFFFFFu);
  __cyg_profile_func_exit(nullptr, nullptr);
  __cyg_profile_func_exit(nullptr, nullptr);
  // A leave of a function entered before the trace was on: nothing below
  // the area is written and the depth stays at 0.
  uint32_t before = kv3720_cfg()->functrace_area[0];
  __cyg_profile_func_exit(nullptr, nullptr);
  EXPECT_EQ(__cyg_profile_stack_level, 0);
  EXPECT_EQ(kv3720_cfg()->functrace_area[0], before);
  // Depths beyond the area are counted, not stored.
  for (uint32_t i = 0; i < KV3720_FUNCTRACE_WORDS + 10; i++)
    __cyg_profile_func_enter(reinterpret_cast<void*>(&f1), nullptr);
  // Past KV3720_FUNCTRACE_WORDS the depth keeps counting, so the same number of exits returns it
  // exactly to 0.
  EXPECT_EQ(__cyg_profile_stack_level, int32_t(KV3720_FUNCTRACE_WORDS + 10));
  for (uint32_t i = 0; i < KV3720_FUNCTRACE_WORDS + 10; i++) __cyg_profile_func_exit(nullptr, nullptr);
  EXPECT_EQ(__cyg_profile_stack_level, 0);
  functrace3720_disable();
  // Disabling the trace resets the published area address to 0.
  EXPECT_EQ(__cyg_profile_stack_info_area, 0u);
}

}  // namespace
