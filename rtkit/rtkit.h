// The code generator's run-time functions used by the models, the block
// library and the host plug-ins.
//
// All functions are pure computations on the caller's arrays: context
// either (background or interrupt), no lock taken, nothing allocated, no
// failure reported. Tables and breakpoint vectors may lie at 4 mod 8 in a
// board record (real4_t). 2-D tables are column-major: element (i, j) at
// i + rows * j, i running over the first input.
#pragma once

#include <cstddef>

#include "rtkit/rtkit_types.h"

// ---- Non-finite numbers -------------------------------------------------

extern real_T rtInf;
extern real_T rtMinusInf;
extern real_T rtNaN;
extern real32_T rtInfF;
extern real32_T rtMinusInfF;
extern real32_T rtNaNF;

// Sets rtInf, rtMinusInf, rtNaN and their single-precision twins.
// realSize: the size of a real (8). Either context; idempotent.
void rt_InitInfAndNaN(size_t realSize);

// Non-zero only for a NaN.
boolean_T rtIsNaN(real_T value);

// ---- 1-D look-ups ---------------------------------------------------------

// Segment of u in n rising breakpoints: 0 for u <= x[0] or NaN, n-2 for
// u >= x[n-1], else by bisection the k with x[k] <= u < x[k+1].
// n below 2 gives 0.
int_T rt_GetLookupIndex(const real4_t* x, int_T n, real_T u);

// Linear interpolation on the segment of rt_GetLookupIndex; the end
// segments extrapolate. Equal breakpoints are not guarded (non-finite
// result). n of 1 gives y[0].
real_T rt_Lookup(const real4_t* x, int_T n, real_T u, const real4_t* y);

// Search for the clamped look-ups: *pLeft, *pRight adjacent with
// x[l] <= u < x[r]; both 0 for u <= x[0] or NaN, both iHi for u >= x[iHi].
void BINARYSEARCH_real_T(uint32_T* pLeft, uint32_T* pRight, real_T u, const real4_t* x, uint32_T iHi);

// *out = y interpolated at u over breakpoints x[0..iHi], clamped to the end
// values; the weight is 0 between two equal breakpoints.
void LookUp_real_T_real_T(real4_t* out, const real4_t* y, real_T u, const real4_t* x, uint32_T iHi);
void LookUp_real_T_real_T_SAT(real4_t* out, const real4_t* y, real_T u, const real4_t* x, uint32_T iHi);

// ---- 2-D look-ups ---------------------------------------------------------

// z at (u, v): segments i (x, u) and j (y, v) as rt_GetLookupIndex; linear
// in u on columns j and j+1, then in v. Extrapolates.
real_T rt_Lookup2D_Normal(const real4_t* x, int_T nx, const real4_t* y, int_T ny, const real4_t* z, real_T u,
                          real_T v);

// *out = z at (u1, u2), each axis searched and weighted as
// LookUp_real_T_real_T (clamped); z has iHi1 + 1 rows; interpolated along
// u2 in rows l1 and r1, then along u1.
void Look2D_real_T_real_T_real_T_SAT(real4_t* out, const real4_t* z, real_T u1, const real4_t* x1, uint32_T iHi1,
                                     real_T u2, const real4_t* x2, uint32_T iHi2);

// ---- Linear solve ---------------------------------------------------------

// X = A^-1 B with dims = {N, N, P}: A is N x N, B and X are N x P, all
// column-major. lu receives the LU factors of a copy of A (N*N), piv the N
// pivot rows (partial pivoting, largest magnitude on or below the diagonal,
// the first on ties, whole rows swapped), work the forward-substituted B
// (N*P). No singularity test: a zero pivot makes the result non-finite.
void rt_MatDivRR_Dbl(real4_t* X, const real4_t* A, const real4_t* B, real4_t* lu, int32_T* piv, real4_t* work,
                     const int32_T dims[3]);

// ---- Zero crossings ---------------------------------------------------------

// State byte: previous sign in bits 0-1 (0 zero, 1 positive, 2 negative or
// NaN, 3 none known yet), previous event code above.
enum : uint8_T { RT_ZC_SIGN_ZERO = 0, RT_ZC_SIGN_POS = 1, RT_ZC_SIGN_NEG = 2, RT_ZC_SIGN_UNSET = 3 };

// Event codes by (previous, current) sign.
enum : uint8_T {
  RT_ZC_NEG_POS = 0x01,
  RT_ZC_NEG_ZERO = 0x02,
  RT_ZC_ZERO_POS = 0x04,
  RT_ZC_POS_NEG = 0x08,
  RT_ZC_POS_ZERO = 0x10,
  RT_ZC_ZERO_NEG = 0x20,
  RT_ZC_RISING = 0x07,
  RT_ZC_FALLING = 0x38,
};

// Returns 1 rising, -1 falling, 0 none. dir: 1 rising only, -1 falling
// only, 0 both. No event from the unset state or an unchanged sign; zero to
// positive right after negative to zero (and zero to negative right after
// positive to zero) is not reported. *state := sign + 4 * event, the event
// stored whether or not it was reported.
int_T rt_ZCFcn(int_T dir, uint8_T* state, real_T x);

// ---- Safe elementary functions ---------------------------------------------

// a^b with NaN, infinite and special exponents handled without a library
// domain fault (see rtkit.cpp for the table).
real_T rt_pow_snf(real_T a, real_T b);

// atan2 with NaN in giving NaN, both infinite giving atan2 of their signs,
// x = 0 giving pi/2, -pi/2 or 0 by the sign of y.
real_T rt_atan2d_snf(real_T y, real_T x);

// Remainder with the sign of b: b = 0 or NaN gives a; a NaN or infinite, or
// b infinite, gives NaN; quotients within 2^-52 of an integer give 0.
real_T rt_modd_snf(real_T a, real_T b);

// Nearest integer, halves away from zero; |x| >= 4503599627370496 (already
// integral) returned unchanged.
real_T rt_roundd_snf(real_T x);

// ---- Multi-word arithmetic -------------------------------------------------

// y = a * b, unsigned, 32-bit words least significant first, cut to ny
// words.
void uMultiWordMul(const uint32_T* a, int_T na, const uint32_T* b, int_T nb, uint32_T* y, int_T ny);
