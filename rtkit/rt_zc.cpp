// Zero-crossing detection on one-byte states.
#include "rtkit/rtkit.h"

static uint8_T zc_sign(real_T x)
{
  if (x > 0.0) {
    return RT_ZC_SIGN_POS;
  }
  if (x == 0.0) {
    return RT_ZC_SIGN_ZERO;
  }
  return RT_ZC_SIGN_NEG;  // negative or NaN
}

// Event code by [previous sign][current sign]; 0 for none.
static constexpr uint8_T zc_event[4][3] = {
    {0, RT_ZC_ZERO_POS, RT_ZC_ZERO_NEG},
    {RT_ZC_POS_ZERO, 0, RT_ZC_POS_NEG},
    {RT_ZC_NEG_ZERO, RT_ZC_NEG_POS, 0},
    {0, 0, 0},
};

int_T rt_ZCFcn(int_T dir, uint8_T* state, real_T x)
{
  const uint8_T prevSign = *state & 0x03U;
  const uint8_T prevEvent = static_cast<uint8_T>(*state >> 2);
  const uint8_T sign = zc_sign(x);
  const uint8_T event = zc_event[prevSign][sign];

  *state = static_cast<uint8_T>(sign + 4U * event);

  // The second half of a crossing through zero has already been reported.
  if ((event == RT_ZC_ZERO_POS && prevEvent == RT_ZC_NEG_ZERO) ||
      (event == RT_ZC_ZERO_NEG && prevEvent == RT_ZC_POS_ZERO)) {
    return 0;
  }
  const uint8_T admitted = dir == 1 ? RT_ZC_RISING : dir == -1 ? RT_ZC_FALLING : RT_ZC_RISING | RT_ZC_FALLING;
  const uint8_T e = event & admitted;
  if (e & RT_ZC_RISING) {
    return 1;
  }
  if (e & RT_ZC_FALLING) {
    return -1;
  }
  return 0;
}
