// 4x4 homogeneous transforms for the models' animation output.
//
// A transform is 16 reals, column-major (row r, column c at r + 4c): the
// rotation columns at 0-2, 4-6, 8-10, the translation at 12-14, element 15
// = 1, elements 3, 7, 11 = 0. Angles are in degrees. Either context; no
// lock; nothing can fail; the caller owns every array.
#pragma once

#include "rtkit/rtkit_types.h"

// Identity rotation with translation t. Returns m.
real4_t* anbl_trans(real4_t* m, const real4_t* t);

// Rotation Rz(a[0]) Ry(a[1]) Rx(a[2]), zero translation. Returns m.
real4_t* anbl_cardan(real4_t* m, const real4_t* a);

// Rotation Rz(a[0]) Ry(a[1]) Rz(a[2]), zero translation. Returns m.
real4_t* anbl_euler(real4_t* m, const real4_t* a);

// Rotation column k multiplied by s[k] in place; translation unchanged.
// Returns m.
real4_t* anbl_scale(real4_t* m, const real4_t* s);

// out = A B as homogeneous transforms; the bottom rows of A and B are not
// read, out's is (0, 0, 0, 1). out must be neither A nor B. Returns out.
real4_t* anbl_matmult(real4_t* out, const real4_t* A, const real4_t* B);

// Compact form: the three rotation columns (0-8) and the translation
// (9-11) of m, rounded to single precision. Returns out.
real32_T* anbl_convert_matrix(real32_T* out, const real4_t* m);

// Scratch transforms shared by every caller in the timer task.
extern real_T ANBLMat0[16];
extern real_T ANBLMat1[16];
extern real_T ANBLMat2[16];
