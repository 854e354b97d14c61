// A small printf-style formatter that allocates nothing and takes no lock,
// for code that may run in interrupt context.
//
// Conversions: d i u x X o c s p f F e E g G %; flags - + space # 0;
// width and precision (also *); length hh h l ll z j t L (L is read and
// ignored: long double is not supported). %n is refused (printed as is).
// Floating-point output is exact and rounds half to even like the C
// library in its default rounding mode.
#pragma once
#include <cstdarg>
#include <cstddef>

// Writes at most size-1 characters and a terminator (nothing when size is
// 0); returns the length the whole output would have. Either context.
int brd_vsnprintf(char* buf, size_t size, const char* fmt, va_list ap);
int brd_snprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
