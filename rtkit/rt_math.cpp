// Elementary functions that never raise a library domain fault.
#include <cmath>

#include "rtkit/rtkit.h"

// a^b:
//   NaN in                      NaN
//   b infinite, |a| = 1         NaN
//   b infinite, |a| > 1         +inf for b > 0, else 0
//   b infinite, |a| < 1         0 for b > 0, else +inf
//   b = 0                       1
//   b = 1 / b = -1              a / 1/a
//   b = 2                       a*a
//   b = 0.5, a >= 0             sqrt(a)
//   a < 0, b not integral       NaN
//   otherwise                   pow(a, b)
real_T rt_pow_snf(real_T a, real_T b)
{
  if (std::isnan(a) || std::isnan(b)) {
    return std::nan("");
  }
  if (std::isinf(b)) {
    const real_T m = std::fabs(a);
    if (m == 1.0) {
      return std::nan("");
    }
    if (m > 1.0) {
      return b > 0.0 ? HUGE_VAL : 0.0;
    }
    return b > 0.0 ? 0.0 : HUGE_VAL;
  }
  if (b == 0.0) {
    return 1.0;
  }
  if (b == 1.0) {
    return a;
  }
  if (b == -1.0) {
    return 1.0 / a;
  }
  if (b == 2.0) {
    return a * a;
  }
  if (b == 0.5 && a >= 0.0) {
    return std::sqrt(a);
  }
  if (a < 0.0 && std::floor(b) != b) {
    return std::nan("");
  }
  return std::pow(a, b);
}

real_T rt_atan2d_snf(real_T y, real_T x)
{
  if (std::isnan(y) || std::isnan(x)) {
    return std::nan("");
  }
  if (std::isinf(y) && std::isinf(x)) {
    return std::atan2(y > 0.0 ? 1.0 : -1.0, x > 0.0 ? 1.0 : -1.0);
  }
  if (x == 0.0) {
    if (y > 0.0) {
      return M_PI / 2.0;
    }
    if (y < 0.0) {
      return -(M_PI / 2.0);
    }
    return 0.0;
  }
  return std::atan2(y, x);
}

real_T rt_roundd_snf(real_T x)
{
  // std::round is exact: the usual floor(x + 0.5) moves 0.49999999999999994
  // to 1 and odd integers just above 2^52 to their even neighbour.
  if (std::fabs(x) < 4503599627370496.0) {
    return std::round(x);
  }
  return x;
}

real_T rt_modd_snf(real_T a, real_T b)
{
  if (b == 0.0 || std::isnan(b)) {
    return a;
  }
  if (std::isnan(a) || std::isinf(a) || std::isinf(b)) {
    return std::nan("");
  }
  if (std::floor(b) == b) {
    return a - std::floor(a / b) * b;
  }
  const real_T q = a / b;
  if (std::fabs(q - rt_roundd_snf(q)) <= 2.220446049250313E-16 * std::fabs(q)) {
    return 0.0;
  }
  return (q - std::floor(q)) * b;
}
