// Element types of the generated models and the block library.
//
// The models' records keep the 32-bit board's layout, where a double may
// sit at 4 mod 8; every pointer that may point into such a record uses
// real4_t so the compiler never assumes 8-byte alignment.
#pragma once

#include <cstdint>

typedef double real_T;
typedef double real64_T;
typedef float real32_T;
typedef int8_t int8_T;
typedef uint8_t uint8_T;
typedef int16_t int16_T;
typedef uint16_t uint16_T;
typedef int32_t int32_T;
typedef uint32_t uint32_T;
typedef int int_T;
typedef unsigned int uint_T;
typedef bool boolean_T;

// A double that may lie on a 4-byte boundary inside a board record.
typedef double real4_t __attribute__((aligned(4)));
