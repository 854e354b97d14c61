// Road module support routines: message output, heap access inside the
// interrupt lock, interval search with a remembered start, Fresnel integrals.
#include "blocks/obx_env_road.h"

#include <cmath>
#include <cstdint>

#include "rt/brdlib_int.h"
#include "rt/kvmem.h"
#include "rt/kvmsg.h"

// Passes text as a printf-style format with as many integer arguments as kind asks for: 0 none, 1
// a, 2 a and b; any other kind prints nothing, so the format's conversions must match the kind.
void InfoPrint(int kind, const char* text, int a, int b) {
  switch (kind) {
    case 0: msg_info_printf(0, 0, text); break;
    case 1: msg_info_printf(0, 0, text, a); break;
    case 2: msg_info_printf(0, 0, text, a, b); break;
    default: break;
  }
}

// Makes a zero-filled allocation of count blocks of size bytes while the interrupt lock is held;
// the value the lock returns is handed back to the unlock once the heap call is done.
void* memory_allocate_privat(uint32_t count, uint32_t size) {
  uint32_t saved = brdlib_int_lock();
  void* p = brdlib_calloc(count, size);
  brdlib_int_unlock(saved);
  return p;
}

void free_privat(void* block) {
  // A null block returns before the lock is taken.
  if (block == nullptr) return;
  uint32_t saved = brdlib_int_lock();
  brdlib_free(block);
  brdlib_int_unlock(saved);
}

// Saturating conversion: NaN and values at or below the int32 minimum give INT32_MIN, values at or
// above the maximum give INT32_MAX, and all others truncate toward zero, so -2.7 gives -2.
int32_t obx_road_to_int(double v) {
  if (std::isnan(v)) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// For ascending values, returns the index i with values[i] <= x < values[i+1]; a point below the
// table gives 0, a point above it gives n-1.
int32_t find_index(double x, const double* values, int32_t n, int32_t hint) {
  // An empty array has no interval; answer 0 without reading anything.
  if (n < 1) return 0;
  // Clamping lets a stale or negative remembered index be passed without reading outside the
  // array.
  if (hint < 0) hint = 0;
  if (hint > n - 1) hint = n - 1;
  // Fast path: if the remembered interval still holds x, strictly on both sides, slowly moving
  // callers skip the search. An x exactly on a breakpoint always goes to the search.
  if (values[hint] < x && (hint == n - 1 || x < values[hint + 1])) return hint;
  if (x < values[0]) return 0;
  if (x > values[n - 1]) return n - 1;
  int32_t lo = 0, hi = n - 1;
  // Here values[lo] <= x <= values[hi], and a tie at mid moves lo. For {0,10,20,30} and x = 20, lo
  // becomes 1 and then 2, giving 2; x = 30 also gives 2, never 3.
  while (hi - lo > 1) {
    int32_t mid = (lo + hi) / 2;
    if (x < values[mid])
      hi = mid;
    else
      lo = mid;
  }
  return lo;
}

namespace {

// Coefficients of the rational form of the auxiliary functions, lowest power
// first.
constexpr double kPf[9] = {0.49999988085884733, 1.3511177791210716,  1.317540783616866,
                           1.1861149300293854,  0.7709627298888346,  0.4173874338787964,
                           0.19044202705272903, 0.06655998896627698, 0.022789258616785716};
constexpr double kQf[10] = {1.0,                2.702230577240026,  4.205926815143849,
                            4.522188284010771,  3.724035228163036,  2.458928625467815,
                            1.3125491629443704, 0.5997685720120933, 0.2090768075037885,
                            0.07159621634657902};
constexpr double kPg[9] = {0.5000001439270635,    0.03234643492534913,  0.17619325157863255,
                           0.03860627317070649,   0.023693692309257726, 0.007092018516845034,
                           0.0012492123212412087, 0.0004402304089477847, -8.802668274761725e-06};
constexpr double kQg[10] = {1.0,                2.06469874970196,   2.910931176694803,
                            2.6561936751333035, 2.019556398317727,  1.1167891129189365,
                            0.5726787475597317, 0.1940848116959307, 0.07634808341431248,
                            0.011573247407207866};

// Evaluates the polynomial at a, with c[0] as the constant term, by Horner's scheme from the
// highest coefficient down.
template <int N>
double horner(const double (&c)[N], double a) {
  double r = c[N - 1];
  for (int i = N - 2; i >= 0; --i) r = r * a + c[i];
  return r;
}

}  // namespace

// C and S are the integrals of cos and sin of pi t^2/2 from 0 to x. The method depends on |x|: a
// power series below 1.8, rational forms of the auxiliary functions f and g up to 2.5, and their
// asymptotic series above that.
void FresnelIntegral(double x, double* C, double* S) {
  const double a = std::fabs(x);
  const double z = a * a * 1.570796326794895;
  double c, s;
  if (a < 1.8) {
    // Power series in w = z^2; the factorials are carried term by term.
    const double w = z * z;
    double sum_c = 0.0, sum_s = 0.0;
    double wn = 1.0;       // w^n
    double fact2n = 1.0;   // (2n)!
    double fact2n1 = 1.0;  // (2n+1)!
    double sign = 1.0;
    // Always fifteen terms: C = a·Σ(-1)^n w^n/((2n)!(4n+1)) and S = z·a·Σ(-1)^n
    // w^n/((2n+1)!(4n+3)).
    for (int n = 0; n < 15; ++n) {
      if (n > 0) {
        wn *= w;
        // fact2n1 still holds (2n-1)! from the previous round; for n = 1 this gives 2, and the
        // next line makes fact2n1 6.
        fact2n = fact2n1 * (2.0 * n);
        sign = -sign;
      }
      fact2n1 = fact2n * (2.0 * n + 1.0);
      sum_c += sign * wn / (fact2n * (4.0 * n + 1.0));
      sum_s += sign * wn / (fact2n1 * (4.0 * n + 3.0));
    }
    c = a * sum_c;
    s = z * a * sum_s;
  } else {
    double f, g;
    if (a <= 2.5) {
      f = horner(kPf, a) / horner(kQf, a);
      g = horner(kPg, a) / horner(kQg, a);
    } else {
      // y = pi a and r = -1/(pi a^2)^2. Each round multiplies the f term by m(m-2)r and the g term
      // by m(m+2)r with m = 3, 7, 11, so the first corrections are -3/(pi a^2)^2 and -15/(pi
      // a^2)^2.
      const double y = 3.14159265358979 * a;
      const double r = -1.0 / ((y * a) * (y * a));
      double term_f = 1.0, term_g = 1.0, sum_f = 1.0, sum_g = 1.0;
      double m = -1.0;
      for (int k = 0; k < 3; ++k) {
        const double prev_f = std::fabs(term_f), prev_g = std::fabs(term_g);
        m += 4.0;
        term_f = term_f * m * (m - 2.0) * r;
        sum_f += term_f;
        term_g = term_g * m * (m + 2.0) * r;
        sum_g += term_g;
        bool stop = false;
        // These series are asymptotic. A term larger than the one before ends the sum, with a
        // message; that term has already been added.
        if (std::fabs(term_f) > prev_f) {
          InfoPrint(0, "obx_env_road: In FresnelIntegral f/g not converged to eps(1).\n", 0, 0);
          stop = true;
        }
        if (std::fabs(term_g) > prev_g) {
          InfoPrint(0, "obx_env_road: In FresnelIntegral f/g not converged to eps(2).\n", 0, 0);
          stop = true;
        }
        if (stop) break;
        // Otherwise the sum stops once either latest term is below 1e-10 relative to its sum.
        if (std::fabs(term_f / sum_f) <= 1e-10 || std::fabs(term_g / sum_g) <= 1e-10) break;
      }
      // f = sum_f/(pi a) and g = sum_g/(pi^2 a^3).
      f = sum_f / y;
      g = sum_g / (y * y * a);
    }
    const double sz = std::sin(z), cz = std::cos(z);
    c = 0.5 + f * sz - g * cz;
    s = 0.5 - f * cz - g * sz;
  }
  // C and S are odd functions, so for negative x the results computed for |x| change sign.
  if (x < 0.0) {
    c = -c;
    s = -s;
  }
  *C = c;
  *S = s;
}
