// Segment search of the look-up blocks; each look-up module includes its
// own private copy.
#pragma once

#include "rtkit/rtkit_types.h"

// Index (0 to n-2) of the segment of strictly rising breakpoints b[0..n-1]
// (n of at least 2) that holds x: 0 when x is not above b[0] (NaN
// included), n-2 when x is at or above b[n-1]; a value on an inner
// breakpoint falls into the segment to its right.
static inline uint32_T GetLookUpIndex_BinarySearch(const real4_t* b, uint32_T n, real_T x)
{
  if (!(x > b[0])) {
    return 0;
  }
  if (x >= b[n - 1]) {
    return n - 2;
  }
  uint32_T lo = 0;
  uint32_T hi = n - 1;
  while (hi - lo > 1) {
    const uint32_T mid = (lo + hi) / 2;
    if (x >= b[mid]) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}
