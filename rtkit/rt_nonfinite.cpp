// Non-finite numbers of the generated code.
#include <limits>

#include "rtkit/rtkit.h"

real_T rtInf = 0.0;
real_T rtMinusInf = 0.0;
real_T rtNaN = 0.0;
real32_T rtInfF = 0.0F;
real32_T rtMinusInfF = 0.0F;
real32_T rtNaNF = 0.0F;

// The models call this before setting their infinite parameters; the size
// argument is kept for the callers' sake, every real here is 8 bytes.
void rt_InitInfAndNaN(size_t realSize)
{
  (void)realSize;
  rtInf = std::numeric_limits<real_T>::infinity();
  rtMinusInf = -std::numeric_limits<real_T>::infinity();
  rtNaN = std::numeric_limits<real_T>::quiet_NaN();
  rtInfF = std::numeric_limits<real32_T>::infinity();
  rtMinusInfF = -std::numeric_limits<real32_T>::infinity();
  rtNaNF = std::numeric_limits<real32_T>::quiet_NaN();
}

boolean_T rtIsNaN(real_T value)
{
  return value != value;
}
