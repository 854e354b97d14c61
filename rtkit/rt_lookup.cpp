// 1-D and 2-D table look-ups of the generated code.
#include "rtkit/rtkit.h"

int_T rt_GetLookupIndex(const real4_t* x, int_T n, real_T u)
{
  // n below 2 gives 0 here, so callers index only x[0] and x[1].
  if (n < 2 || !(u > x[0])) {
    return 0;  // also a NaN input: the first segment
  }
  // Clamps to the last segment, which keeps x[i + 1] valid; the callers then extrapolate along it.
  if (u >= x[n - 1]) {
    return n - 2;
  }
  int_T lo = 0;
  int_T hi = n - 1;
  // The loop keeps x[lo] <= u < x[hi]. For x = {0, 1, 2, 3} and u = 2.5: mid 1 gives lo 1, mid 2
  // gives lo 2, and the segment returned is 2.
  while (hi - lo > 1) {
    const int_T mid = lo + (hi - lo) / 2;
    if (u >= x[mid]) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

real_T rt_Lookup(const real4_t* x, int_T n, real_T u, const real4_t* y)
{
  if (n < 2) {
    return y[0];
  }
  const int_T i = rt_GetLookupIndex(x, n, u);
  // The segment index is clamped but u is not, so values beyond the ends extrapolate along the end
  // segment.
  return y[i] + (y[i + 1] - y[i]) / (x[i + 1] - x[i]) * (u - x[i]);
}

real_T rt_Lookup2D_Normal(const real4_t* x, int_T nx, const real4_t* y, int_T ny, const real4_t* z, real_T u,
                          real_T v)
{
  const int_T i = rt_GetLookupIndex(x, nx, u);
  const int_T j = rt_GetLookupIndex(y, ny, v);
  // With a short axis, the table value at the segment indices is returned without interpolation.
  if (nx < 2 || ny < 2) {
    return z[i + nx * j];
  }
  // Columns j and j + 1 of the column-major table, each nx long.
  const real4_t* c0 = z + nx * j;
  const real4_t* c1 = z + nx * (j + 1);
  const real_T dx = x[i + 1] - x[i];
  const real_T z0 = c0[i] + (c0[i + 1] - c0[i]) / dx * (u - x[i]);
  const real_T z1 = c1[i] + (c1[i + 1] - c1[i]) / dx * (u - x[i]);
  return z0 + (z1 - z0) / (y[j + 1] - y[j]) * (v - y[j]);
}

void BINARYSEARCH_real_T(uint32_T* pLeft, uint32_T* pRight, real_T u, const real4_t* x, uint32_T iHi)
{
  // Below the first breakpoint or NaN, l equals r, so the weight is 0 and the first value is
  // returned.
  if (!(u > x[0])) {
    *pLeft = 0;
    *pRight = 0;
    return;
  }
  if (u >= x[iHi]) {
    *pLeft = iHi;
    *pRight = iHi;
    return;
  }
  uint32_T lo = 0;
  uint32_T hi = iHi;
  while (hi - lo > 1) {
    // Written as lo + (hi - lo) / 2 so the unsigned sum cannot wrap.
    const uint32_T mid = lo + (hi - lo) / 2;
    if (u < x[mid]) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  *pLeft = lo;
  *pRight = hi;
}

// Weight of u between x[l] and x[r]; 0 when the two coincide (clamped ends
// and equal breakpoints).
static real_T weight(real_T u, const real4_t* x, uint32_T l, uint32_T r)
{
  return x[r] > x[l] ? (u - x[l]) / (x[r] - x[l]) : 0.0;
}

void LookUp_real_T_real_T(real4_t* out, const real4_t* y, real_T u, const real4_t* x, uint32_T iHi)
{
  uint32_T l = 0;
  uint32_T r = 0;
  BINARYSEARCH_real_T(&l, &r, u, x, iHi);
  const real_T w = weight(u, x, l, r);
  *out = y[l] + w * (y[r] - y[l]);
}

void LookUp_real_T_real_T_SAT(real4_t* out, const real4_t* y, real_T u, const real4_t* x, uint32_T iHi)
{
  // Identical to the plain version, since that one already clamps.
  LookUp_real_T_real_T(out, y, u, x, iHi);
}

void Look2D_real_T_real_T_real_T_SAT(real4_t* out, const real4_t* z, real_T u1, const real4_t* x1, uint32_T iHi1,
                                     real_T u2, const real4_t* x2, uint32_T iHi2)
{
  uint32_T l1 = 0;
  uint32_T r1 = 0;
  uint32_T l2 = 0;
  uint32_T r2 = 0;
  BINARYSEARCH_real_T(&l1, &r1, u1, x1, iHi1);
  BINARYSEARCH_real_T(&l2, &r2, u2, x2, iHi2);
  const real_T w1 = weight(u1, x1, l1, r1);
  const real_T w2 = weight(u2, x2, l2, r2);
  // Column length, used for the column-major index l + c * rows.
  const uint32_T rows = iHi1 + 1;
  // a is row l1 interpolated along the second axis, b is row r1, and the two are then blended by
  // w1.
  const real_T a = z[l1 + l2 * rows] + w2 * (z[l1 + r2 * rows] - z[l1 + l2 * rows]);
  const real_T b = z[r1 + l2 * rows] + w2 * (z[r1 + r2 * rows] - z[r1 + l2 * rows]);
  *out = a + w1 * (b - a);
}
