// Multi-word unsigned integer arithmetic.
#include "rtkit/rtkit.h"

void uMultiWordMul(const uint32_T* a, int_T na, const uint32_T* b, int_T nb, uint32_T* y, int_T ny)
{
  for (int_T k = 0; k < ny; ++k) {
    y[k] = 0;
  }
  // Row i of the product is added from word i upward; products that land at or beyond ny are
  // dropped.
  for (int_T i = 0; i < na && i < ny; ++i) {
    uint64_t carry = 0;
    int_T k = i;
    for (int_T j = 0; j < nb && k < ny; ++j, ++k) {
      const uint64_t t = static_cast<uint64_t>(a[i]) * b[j] + y[k] + carry;
      y[k] = static_cast<uint32_T>(t);
      carry = t >> 32;
    }
    // The leftover carry ripples upward until it is zero; any carry past word ny is lost.
    for (; carry != 0 && k < ny; ++k) {
      const uint64_t t = static_cast<uint64_t>(y[k]) + carry;
      y[k] = static_cast<uint32_T>(t);
      carry = t >> 32;
    }
  }
}
