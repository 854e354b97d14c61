// Dense linear solve by LU decomposition with partial pivoting.
#include <cmath>

#include "rtkit/rtkit.h"

void rt_MatDivRR_Dbl(real4_t* X, const real4_t* A, const real4_t* B, real4_t* lu, int32_T* piv, real4_t* work,
                     const int32_T dims[3])
{
  const int32_T n = dims[0];
  const int32_T p = dims[2];
  if (n <= 0 || p < 0) {
    return;
  }
  for (int32_T k = 0; k < n * n; ++k) {
    lu[k] = A[k];
  }

  // Factor: for each column the first row of largest magnitude on or below
  // the diagonal becomes the pivot row.
  for (int32_T k = 0; k < n; ++k) {
    int32_T pr = k;
    real_T big = std::fabs(lu[k + n * k]);
    for (int32_T i = k + 1; i < n; ++i) {
      const real_T m = std::fabs(lu[i + n * k]);
      if (m > big) {
        big = m;
        pr = i;
      }
    }
    piv[k] = pr;
    if (pr != k) {
      for (int32_T c = 0; c < n; ++c) {
        const real_T t = lu[k + n * c];
        lu[k + n * c] = lu[pr + n * c];
        lu[pr + n * c] = t;
      }
    }
    const real_T d = lu[k + n * k];
    for (int32_T i = k + 1; i < n; ++i) {
      lu[i + n * k] = lu[i + n * k] / d;
    }
    for (int32_T c = k + 1; c < n; ++c) {
      const real_T f = lu[k + n * c];
      for (int32_T i = k + 1; i < n; ++i) {
        lu[i + n * c] = lu[i + n * c] - lu[i + n * k] * f;
      }
    }
  }

  for (int32_T c = 0; c < p; ++c) {
    real4_t* w = work + n * c;
    real4_t* x = X + n * c;
    for (int32_T i = 0; i < n; ++i) {
      w[i] = B[i + n * c];
    }
    for (int32_T k = 0; k < n; ++k) {  // the row swaps of the factorisation
      if (piv[k] != k) {
        const real_T t = w[k];
        w[k] = w[piv[k]];
        w[piv[k]] = t;
      }
    }
    for (int32_T i = 0; i < n; ++i) {  // unit lower factor
      real_T s = w[i];
      for (int32_T k = 0; k < i; ++k) {
        s = s - lu[i + n * k] * w[k];
      }
      w[i] = s;
    }
    for (int32_T i = n - 1; i >= 0; --i) {  // upper factor
      real_T s = w[i];
      for (int32_T k = i + 1; k < n; ++k) {
        s = s - lu[i + n * k] * x[k];
      }
      x[i] = s / lu[i + n * i];
    }
  }
}
