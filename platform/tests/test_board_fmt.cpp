// The board formatter gives the C library's text for every conversion the
// board code uses.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/board_fmt.h"

namespace {

// Formats with both and compares text and returned length.
template <class... A>
void same(const char* fmt, A... args) {
  // Both buffers are 4096 bytes, which is more than the widest text tested here: "%.40f" of
  // DBL_MAX is 309 integer digits, a point and 40 decimals, 350 characters in all. So neither call
  // truncates, and the whole text is compared.
  char want[4096], got[4096];
  int nw = std::snprintf(want, sizeof want, fmt, args...);
  int ng = brd_snprintf(got, sizeof got, fmt, args...);
  EXPECT_STREQ(got, want) << "format \"" << fmt << "\"";
  EXPECT_EQ(ng, nw) << "format \"" << fmt << "\"";
}

TEST(BoardFmt, Integers) {
  const int ivals[] = {0, 1, -1, 7, -42, 123456, INT_MAX, INT_MIN};
  // "%hhd" of 123456 narrows the value to its low byte 0x40 and prints "64". "%c" of 0 or INT_MIN
  // writes a NUL byte, so STREQ sees two empty strings and only the returned length of 1 checks
  // that conversion.
  const char* ifmts[] = {"%d", "%i", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.3d", "%8.3d", "%-+8.3d|",
                         "%.0d", "%+.0d", "%x", "%X", "%#x", "%#X", "%o", "%#o", "%#.0o", "%u", "%08x", "%#010x",
                         "%-#10o|", "%hd", "%hhd", "%hx", "%hhu", "%c"};
  for (const char* f : ifmts)
    for (int v : ivals) same(f, v);
  const long long lvals[] = {0, -1, LLONG_MAX, LLONG_MIN, 0x123456789abcLL};
  // 0x123456789abc needs more than 32 bits, so "%llx" must print "123456789abc" in full and not
  // only its low word.
  for (const char* f : {"%lld", "%llx", "%llu", "%lli", "%20lld", "%-20llX|", "%+lld", "%#llo"})
    for (long long v : lvals) same(f, v);
  for (const char* f : {"%ld", "%lx", "%lu"})
    for (long v : {0L, -5L, LONG_MAX, LONG_MIN}) same(f, v);
  for (const char* f : {"%zu", "%zx", "%zd"})
    for (size_t v : {size_t(0), size_t(17), SIZE_MAX}) same(f, v);
  // Each '*' takes its value from the argument list, left to right, before the converted value.
  // Here that gives "    42|42    |0042".
  same("%*d|%-*d|%.*d", 6, 42, 6, 42, 4, 42);
  // A negative '*' width counts as the '-' flag with the absolute width, so this prints "42    ".
  same("%*d", -6, 42);
  // A negative '*' precision counts as no precision at all, so this prints "42" with no zero
  // padding.
  same("%.*d", -3, 42);
}

TEST(BoardFmt, TextCharsPointersPercent) {
  same("%s", "hello");
  same("%10s|%-10s|", "ab", "cd");
  same("%.2s", "hello");
  // The width 7 and the precision 3 both come from arguments, giving "    abc|".
  same("%*.*s|", 7, 3, "abcdef");
  same("%c%c%c", 'a', 'b', 'c');
  same("%5c|%-5c|", 'x', 'y');
  same("100%% done %s", "ok");
  same("%p", (void*)0x4000f00d);
  same("%20p|", (void*)0x1234);
  same("%-20p|", (void*)0x1234);
  // A null pointer has a text of its own in the C library, and the board formatter must give that
  // same text.
  same("%p", (void*)nullptr);
  same("%s", (const char*)nullptr);
  same("no conversions at all");
  same("");
}

TEST(BoardFmt, FloatingPoint) {
  // 0.5, 1.5, 2.5 and 0.125 are exact binary values that lie halfway between two results, which
  // tests how ties round. 4.9e-324 is subnormal, and 1e21 and 7e22 have more digits than a double
  // holds.
  const double vals[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.1, 1e-5, 123.456, -987654.321,
                         1e15, 1e16, 1e21, 1e100, 1e308, DBL_MAX, DBL_MIN, 4.9e-324, 9.9999995, 0.00001234,
                         3.14159265358979, 1.0 / 3.0, 2.0 / 3.0, 999999.5, 0.05, 1e-300, 7e22,
                         INFINITY, -INFINITY, NAN, -NAN};
  const char* ffmts[] = {"%f", "%F", "%e", "%E", "%g", "%G", "%.0f", "%.1f", "%.2f", "%.10f", "%.20f", "%.0e",
                         "%.3e", "%.15e", "%.17g", "%.0g", "%.1g", "%.3g", "%#g", "%#.0f", "%#.0e", "%12.4f",
                         "%-12.4f|", "%012.4f", "%+f", "% f", "%+.3e", "%015e", "%-15g|", "%#.3g", "%010g", "%.40f",
                         "%.30e", "%8.3F"};
  for (const char* f : ffmts)
    for (double v : vals) {
      if (!std::strcmp(f, "%#g") && v == 999999.5) continue;  // see below
      same(f, v);
    }
  // '#' keeps trailing zeros also when rounding carries into a new decade
  // (the C library of this machine drops them in that one case).
  char buf[32];
  brd_snprintf(buf, sizeof buf, "%#g", 999999.5);
  // Six significant digits round 999999.5 up to 1000000, which moves the exponent to 6. The '#'
  // flag keeps all five zeros after the point.
  EXPECT_STREQ(buf, "1.00000e+06");
  same("%*.*f|", 10, 3, 2.71828);
  // These values are exact halves, so the library rounds each one to the even neighbour: "0 2 2
  // 4".
  same("%.0f %.0f %.0f %.0f", 0.5, 1.5, 2.5, 3.5);
  same("%.2f %.1f", 0.125, 0.25);
  // The 'L' length modifier must read a long double argument. Reading it as a double would take
  // the wrong bytes from the argument list.
  same("%Lf", (long double)1.25);
}

TEST(BoardFmt, TruncatesAndReportsFullLength) {
  char buf[8];
  std::memset(buf, 'Z', sizeof buf);
  // The full text "abcdef-12345" is 12 characters long. Only 7 fit before the terminator, but the
  // return value is still 12.
  int n = brd_snprintf(buf, sizeof buf, "%s-%d", "abcdef", 12345);
  EXPECT_EQ(n, 12);
  EXPECT_STREQ(buf, "abcdef-");
  // With a size of 0 nothing is written, so a null buffer is allowed, and the return value is the
  // length the text would need.
  EXPECT_EQ(brd_snprintf(nullptr, 0, "%d", 1234), 4);
  char one[1] = {'Q'};
  // A one-byte buffer receives only the terminator, and the return value still counts all three
  // characters.
  EXPECT_EQ(brd_snprintf(one, 1, "abc"), 3);
  EXPECT_EQ(one[0], '\0');
}

TEST(BoardFmt, NeverWritesThroughPercentN) {
  int target = 77;
  char buf[32];
  // The argument is consumed but nothing is stored through it.
  brd_snprintf(buf, sizeof buf, "ab%ncd%d", &target, 5);
  EXPECT_EQ(target, 77);
  EXPECT_STREQ(buf, "abcd5");
}

}  // namespace
