// The board's formatter: printf conversions without allocation or locks.
// Floating-point values are converted exactly (every double is a finite
// binary fraction, so its decimal expansion is finite) and then rounded
// half to even, which gives the same text as the C library.
#include "platform/board_fmt.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Formats printf-style text into a caller's buffer. brd_vsnprintf parses each conversion into a
// Spec, fetches its argument, and passes it to the integer, text or floating-point writer, all of
// which emit through Out. Out counts every character but stores only those that fit. The result is
// therefore the untruncated length, and the buffer ends at the last stored place. For floating
// point, decimal_of expands the value exactly, round_decimal cuts the digits, and body_f or body_e
// lays them out.
struct Out {
  char* buf;
  size_t size;
  size_t n;
  void put(char c) {
    // A character is stored only while one byte is still left for the terminator, so size 4 holds
    // 3 characters. n keeps counting past the end.
    if (n + 1 < size) buf[n] = c;
    n++;
  }
  void fill(char c, long k) {
    while (k-- > 0) put(c);
  }
  void write(const char* s, size_t len) {
    for (size_t i = 0; i < len; i++) put(s[i]);
  }
};

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  long width = 0;
  long prec = -1;  // -1: not given
  char len = 0;    // 'H' hh, 'h', 'l', 'q' ll, 'z', 'j', 't', 'L'
  char conv = 0;
};

// ---- integers ---------------------------------------------------------

void fmt_integer(Out& o, const Spec& s, uint64_t mag, bool neg, unsigned base, bool upper, bool is_signed,
                 bool is_pointer) {
  const char* dig = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[24];
  int nd = 0;
  bool was_zero = mag == 0;
  // Precision 0 with value 0 prints no digits at all.
  if (!(was_zero && s.prec == 0)) {
    do {
      digits[nd++] = dig[mag % base];
      mag /= base;
    } while (mag);
  }
  long zeros = s.prec > nd ? s.prec - nd : 0;
  // With # and octal, a leading 0 is added only when neither precision zeros nor the digits
  // already start with one.
  if (s.alt && base == 8 && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) zeros = 1;
  char prefix[3];
  int np = 0;
  if (is_signed) {
    if (neg)
      prefix[np++] = '-';
    else if (s.plus)
      prefix[np++] = '+';
    else if (s.space)
      prefix[np++] = ' ';
  }
  // 0x is added for %#x only when the value is nonzero, but it is always added for pointers.
  if (base == 16 && ((s.alt && !was_zero) || is_pointer)) {
    prefix[np++] = '0';
    prefix[np++] = upper ? 'X' : 'x';
  }
  long total = np + zeros + nd;
  // The 0 flag pads with zeros after the sign and prefix, and it is ignored with - or a precision.
  // Example: -42 with %06d gives total 3, so 3 zeros are added, producing -00042.
  if (!s.left && s.zero && s.prec < 0 && s.width > total) {
    zeros += s.width - total;
    total = s.width;
  }
  if (!s.left) o.fill(' ', s.width - total);
  o.write(prefix, size_t(np));
  o.fill('0', zeros);
  while (nd > 0) o.put(digits[--nd]);
  if (s.left) o.fill(' ', s.width - total);
}

void fmt_text(Out& o, const Spec& s, const char* t, size_t len) {
  if (!s.left) o.fill(' ', s.width - long(len));
  o.write(t, len);
  if (s.left) o.fill(' ', s.width - long(len));
}

// ---- exact decimal expansion of a double ------------------------------

constexpr int kLimbs = 130;        // base 1e9; enough for 5^1074 * 2^53
constexpr int kDigits = kLimbs * 9 + 2;

struct Decimal {
  char d[kDigits];  // significant digits, no leading zero (value 0: empty)
  int len;
  int point;        // value = 0.d[0]d[1]... * 10^point
};

struct Big {
  uint32_t limb[kLimbs];
  int n;
  void mul(uint32_t m) {
    uint64_t carry = 0;
    for (int i = 0; i < n; i++) {
      uint64_t v = uint64_t(limb[i]) * m + carry;
      limb[i] = uint32_t(v % 1000000000u);
      carry = v / 1000000000u;
    }
    while (carry && n < kLimbs) {
      limb[n++] = uint32_t(carry % 1000000000u);
      carry /= 1000000000u;
    }
  }
};

// |v| (finite) into its exact decimal digits.
void decimal_of(double v, Decimal& out) {
  out.len = 0;
  out.point = 0;
  if (v == 0) return;
  int e2;
  double fr = std::frexp(std::fabs(v), &e2);      // v = fr * 2^e2, 0.5 <= fr < 1
  uint64_t mant = uint64_t(std::ldexp(fr, 53));   // exact: 53-bit integer
  e2 -= 53;
  // Each factor of 2 removed while e2 is negative saves one multiplication by 5. Example: 0.5
  // gives mant 2^52 and e2 -53, which reduce to mant 1 and e2 -1.
  while (mant && (mant & 1) == 0 && e2 < 0) {     // keep the number small
    mant >>= 1;
    e2++;
  }
  Big b;
  b.n = 0;
  do {
    b.limb[b.n++] = uint32_t(mant % 1000000000u);
    mant /= 1000000000u;
  } while (mant);
  int frac_digits = 0;
  if (e2 >= 0) {
    int k = e2;
    while (k >= 29) { b.mul(1u << 29); k -= 29; }
    if (k) b.mul(1u << k);
  } else {
    int k = -e2;           // v = mant * 5^k / 10^k
    frac_digits = k;
    // Powers of five are applied 13 at a time with 1220703125 = 5^13. The remaining k < 13 are
    // applied as one product.
    while (k >= 13) { b.mul(1220703125u); k -= 13; }
    uint32_t p = 1;
    while (k-- > 0) p *= 5;
    if (p > 1) b.mul(p);
  }
  // Digits, most significant first.
  char tmp[kDigits];
  int t = 0;
  for (int i = b.n - 1; i >= 0; i--) {
    char nine[9];
    uint32_t x = b.limb[i];
    for (int j = 8; j >= 0; j--) { nine[j] = char('0' + x % 10); x /= 10; }
    for (int j = 0; j < 9; j++) tmp[t++] = nine[j];
  }
  int start = 0;
  while (start < t && tmp[start] == '0') start++;
  int end = t;
  int total = t - start;
  // Example: 0.5 leaves limb 5 and frac_digits 1, so the digits are 5 with point 1 - 1 = 0,
  // meaning 0.5 x 10^0.
  out.point = total - frac_digits;
  while (end > start && tmp[end - 1] == '0') end--;  // trailing zeros carry no value
  out.len = end - start;
  std::memcpy(out.d, tmp + start, size_t(out.len));
}

// Rounds to `keep` leading digits (half to even); keep may be <= 0.
void round_decimal(Decimal& x, int keep) {
  if (keep >= x.len) return;
  // With keep below 0 the value becomes 0. With keep 0 it still rounds on the first digit: 0.6
  // becomes 1 with point 1.
  if (keep < 0) {
    x.len = 0;
    return;
  }
  bool up;
  char first = x.d[keep];
  if (first > '5') {
    up = true;
  } else if (first < '5') {
    up = false;
  } else {
    bool rest = false;
    for (int i = keep + 1; i < x.len; i++)
      if (x.d[i] != '0') { rest = true; break; }
    if (rest)
      up = true;
    else
      up = keep > 0 && ((x.d[keep - 1] - '0') & 1);
  }
  x.len = keep;
  if (!up) {
    while (x.len > 0 && x.d[x.len - 1] == '0') x.len--;
    return;
  }
  int i = keep - 1;
  while (i >= 0 && x.d[i] == '9') i--;
  if (i < 0) {  // all nines (or nothing kept): becomes 1 at the next power of ten
    x.d[0] = '1';
    x.len = 1;
    x.point += 1;
    return;
  }
  // The nines after position i are dropped rather than set to 0, so len ends at the last nonzero
  // digit. Example: 1299 kept to 3 digits becomes 13.
  x.d[i]++;
  x.len = i + 1;
}

// Positions outside the stored digits read as 0. This supplies integer and fraction zeros without
// storing them.
char digit_at(const Decimal& x, long i) { return (i >= 0 && i < x.len) ? x.d[i] : '0'; }

// Body of %f with prec fraction digits (x already rounded).
void body_f(Out& o, const Decimal& x, long prec, bool alt) {
  // Example: %.2f of 3.14159 rounds to digits 314 with point 1, printing 3, the point and 14. A
  // value below 1 prints a single leading 0.
  if (x.len == 0 || x.point <= 0) {
    o.put('0');
  } else {
    for (long i = 0; i < x.point; i++) o.put(digit_at(x, i));
  }
  if (prec > 0 || alt) o.put('.');
  // Fraction positions start at index point, which may be negative. 0.05 (digits 5, point -1)
  // gives 05 for two places.
  for (long i = 0; i < prec; i++) o.put(digit_at(x, x.point + i));
}

// Body of %e with prec fraction digits (x rounded to prec + 1 digits).
void body_e(Out& o, const Decimal& x, long prec, bool alt, bool upper) {
  // The exponent is point - 1 because the digits stand for 0.d x 10^point. Zero prints with
  // exponent +00.
  int exp10 = x.len == 0 ? 0 : x.point - 1;
  o.put(digit_at(x, 0));
  if (prec > 0 || alt) o.put('.');
  for (long i = 1; i <= prec; i++) o.put(digit_at(x, i));
  o.put(upper ? 'E' : 'e');
  o.put(exp10 < 0 ? '-' : '+');
  unsigned e = unsigned(exp10 < 0 ? -exp10 : exp10);
  char ed[6];
  int n = 0;
  do { ed[n++] = char('0' + e % 10); e /= 10; } while (e);
  if (n < 2) ed[n++] = '0';
  while (n > 0) o.put(ed[--n]);
}

// Number of fraction digits %g keeps after dropping trailing zeros.
long g_trim(const Decimal& x, long first_frac_index, long prec) {
  // Example: %g of 2.5 has fp 5 and digits 25 at point 1. Positions 1 to 5 read 5, 0, 0, 0, 0, so
  // one fraction digit stays.
  long keep = prec;
  while (keep > 0 && digit_at(x, first_frac_index + keep - 1) == '0') keep--;
  return keep;
}

void emit_float_body(Out& o, const Decimal& x, const Spec& s, char conv) {
  bool upper = conv == 'E' || conv == 'G' || conv == 'F';
  long prec = s.prec < 0 ? 6 : s.prec;
  switch (conv) {
    case 'f':
    case 'F':
      body_f(o, x, prec, s.alt);
      break;
    case 'e':
    case 'E':
      body_e(o, x, prec, s.alt, upper);
      break;
    default: {  // g, G: x already rounded to P significant digits
      long P = s.prec < 0 ? 6 : (s.prec == 0 ? 1 : s.prec);
      long X = x.len == 0 ? 0 : x.point - 1;
      // Example: 0.0001 has X -4 and prints as 0.0001, while 0.00001 has X -5 and prints as 1e-05.
      if (P > X && X >= -4) {
        long fp = P - 1 - X;
        if (!s.alt) fp = g_trim(x, x.point, fp);
        body_f(o, x, fp, s.alt);
      } else {
        long fp = P - 1;
        if (!s.alt) fp = g_trim(x, 1, fp);
        body_e(o, x, fp, s.alt, upper);
      }
    }
  }
}

void fmt_float(Out& o, const Spec& s, double v) {
  char conv = s.conv;
  bool upper = conv == 'E' || conv == 'G' || conv == 'F';
  bool neg = std::signbit(v);
  char sign = neg ? '-' : (s.plus ? '+' : (s.space ? ' ' : 0));
  if (!std::isfinite(v)) {
    const char* t = std::isnan(v) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    long total = 3 + (sign ? 1 : 0);
    if (!s.left) o.fill(' ', s.width - total);
    if (sign) o.put(sign);
    o.write(t, 3);
    if (s.left) o.fill(' ', s.width - total);
    return;
  }
  Decimal x;
  decimal_of(v, x);
  long prec = s.prec < 0 ? 6 : s.prec;
  switch (conv) {
    case 'f':
    case 'F':
      // %f keeps digits up to prec places after the point, so it keeps point + prec digits, capped
      // at the buffer. This can be 0 or negative for small values.
      round_decimal(x, int(x.point + prec > kDigits ? kDigits : x.point + prec));
      break;
    case 'e':
    case 'E':
      round_decimal(x, int(prec + 1 > kDigits ? kDigits : prec + 1));
      break;
    default: {
      long P = s.prec < 0 ? 6 : (s.prec == 0 ? 1 : s.prec);
      // %g rounds before choosing its form, so X comes from the rounded value. 9.9999999 becomes
      // digits 1 with point 2, which prints as 10.
      round_decimal(x, int(P > kDigits ? kDigits : P));
    }
  }
  Out count{nullptr, 0, 0};
  // A dry run through a zero-size Out measures the body, so the padding can be written before it.
  emit_float_body(count, x, s, conv);
  long total = long(count.n) + (sign ? 1 : 0);
  long zeros = 0;
  // With the 0 flag, zeros go between the sign and the digits. With - the 0 flag is ignored.
  if (!s.left && s.zero && s.width > total) zeros = s.width - total;
  if (!s.left && !s.zero) o.fill(' ', s.width - total);
  if (sign) o.put(sign);
  o.fill('0', zeros);
  emit_float_body(o, x, s, conv);
  if (s.left) o.fill(' ', s.width - total);
}

}  // namespace

int brd_vsnprintf(char* buf, size_t size, const char* fmt, va_list ap_in) {
  va_list ap;
  va_copy(ap, ap_in);
  Out o{buf, size, 0};
  for (const char* p = fmt; *p; p++) {
    if (*p != '%') {
      o.put(*p);
      continue;
    }
    const char* start = p;
    Spec s;
    p++;
    for (;; p++) {
      if (*p == '-') s.left = true;
      else if (*p == '+') s.plus = true;
      else if (*p == ' ') s.space = true;
      else if (*p == '#') s.alt = true;
      else if (*p == '0') s.zero = true;
      else break;
    }
    if (*p == '*') {
      int w = va_arg(ap, int);
      // A negative * width means left-justify with its magnitude. A negative * precision counts as
      // none.
      if (w < 0) { s.left = true; w = -w; }
      s.width = w;
      p++;
    } else {
      while (*p >= '0' && *p <= '9') s.width = s.width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      p++;
      if (*p == '*') {
        int pr = va_arg(ap, int);
        s.prec = pr < 0 ? -1 : pr;
        p++;
      } else {
        s.prec = 0;
        while (*p >= '0' && *p <= '9') s.prec = s.prec * 10 + (*p++ - '0');
      }
    }
    switch (*p) {
      // hh and ll are told apart by looking one character ahead, and they are stored as H and q.
      case 'h': s.len = 'h'; if (p[1] == 'h') { s.len = 'H'; p++; } p++; break;
      case 'l': s.len = 'l'; if (p[1] == 'l') { s.len = 'q'; p++; } p++; break;
      case 'q': s.len = 'q'; p++; break;
      case 'z': case 'j': case 't': case 'L': s.len = *p++; break;
      default: break;
    }
    s.conv = *p;
    switch (*p) {
      case 'd':
      case 'i': {
        int64_t v;
        switch (s.len) {
          case 'H': v = (signed char)va_arg(ap, int); break;
          case 'h': v = (short)va_arg(ap, int); break;
          case 'l': v = va_arg(ap, long); break;
          case 'q': v = va_arg(ap, long long); break;
          case 'z': v = va_arg(ap, long); break;  // ssize_t
          case 'j': v = va_arg(ap, intmax_t); break;
          case 't': v = va_arg(ap, ptrdiff_t); break;
          default: v = va_arg(ap, int); break;
        }
        uint64_t mag = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        fmt_integer(o, s, mag, v < 0, 10, false, true, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        uint64_t v;
        switch (s.len) {
          case 'H': v = (unsigned char)va_arg(ap, unsigned); break;
          case 'h': v = (unsigned short)va_arg(ap, unsigned); break;
          case 'l': v = va_arg(ap, unsigned long); break;
          case 'q': v = va_arg(ap, unsigned long long); break;
          case 'z': v = va_arg(ap, size_t); break;
          case 'j': v = va_arg(ap, uintmax_t); break;
          case 't': v = (uint64_t)va_arg(ap, ptrdiff_t); break;
          default: v = va_arg(ap, unsigned); break;
        }
        unsigned base = *p == 'o' ? 8 : (*p == 'u' ? 10 : 16);
        fmt_integer(o, s, v, false, base, *p == 'X', false, false);
        break;
      }
      case 'p': {
        void* v = va_arg(ap, void*);
        if (!v) {
          fmt_text(o, s, "(nil)", 5);
        } else {
          Spec ps = s;
          ps.plus = ps.space = false;
          fmt_integer(o, ps, uint64_t(uintptr_t(v)), false, 16, false, false, true);
        }
        break;
      }
      case 'c': {
        char c = char(va_arg(ap, int));
        fmt_text(o, s, &c, 1);
        break;
      }
      case 's': {
        const char* t = va_arg(ap, const char*);
        // A null string prints (null) only when the precision allows all six characters. Otherwise
        // it prints nothing.
        if (!t) t = (s.prec < 0 || s.prec >= 6) ? "(null)" : "";
        size_t len = 0;
        while ((s.prec < 0 || long(len) < s.prec) && t[len]) len++;
        fmt_text(o, s, t, len);
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        double v = s.len == 'L' ? double(va_arg(ap, long double)) : va_arg(ap, double);
        fmt_float(o, s, v);
        break;
      }
      case '%':
        o.put('%');
        break;
      case 'n':
        (void)va_arg(ap, void*);  // never written through: format texts may come from outside
        break;
      case '\0':
        // A format that ends inside a conversion is copied as it stands. p steps back so the loop
        // sees the terminator and stops.
        o.write(start, size_t(p - start));
        p--;
        break;
      default:
        // An unknown conversion is copied literally, from the % through the conversion character.
        o.write(start, size_t(p - start + 1));
        break;
    }
  }
  va_end(ap);
  // The terminator goes after the last stored character, at most at size - 1. Size 0 writes
  // nothing.
  if (size > 0) buf[o.n < size ? o.n : size - 1] = '\0';
  // The result is the length the full text needed, capped at 0x7FFFFFFF. A result of size or more
  // means the text was cut.
  return o.n > 0x7FFFFFFF ? 0x7FFFFFFF : int(o.n);
}

int brd_snprintf(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = brd_vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}
