// Road centre line (straights, arcs, clothoids, splines) and the per-step
// arc-length tracking of the vehicle's reference point and contact points.
#include <cmath>
#include <cstdint>

#include "blocks/obx_env_road.h"

namespace {
constexpr double kTwoPi = 6.28318530717958;
constexpr const char* kTxtJump =
    "obx_env_road (%d): Warning: A sudden step in the vehicle position has been detected. Trying "
    "to find a new s value.\n";
}  // namespace

// Maps an angle into [0, 2π): a negative angle first gains enough whole turns to become
// non-negative, so -7 becomes about 5.566 before fmod.
double obx_road_wrap_angle(double psi) {
  if (psi < 0.0) psi += std::ceil(std::fabs(psi) * 0.1591549430918955) * kTwoPi;
  return std::fmod(psi, kTwoPi);
}

// Open roads clamp s to [0, L], and closed roads wrap it. With L = 100, 250 gives 50, -30 gives
// 70, and -100 gives 100.
double GetModified_S(double s, double L, int32_t closed) {
  if (closed == 0) {
    if (s < 0.0) return 0.0;
    if (s > L) return L;
    return s;
  }
  if (s > L) return s - std::trunc(s / L) * L;
  if (s < 0.0) {
    const double a = std::fabs(s);
    return L - (a - std::trunc(a / L) * L);
  }
  return s;
}

// Curvature grows by c per unit sigma from kappa, and the heading is its integral. The position
// comes from Fresnel integrals scaled by A from the shifted start, minus C0 and S0, mirrored when
// c is negative and turned by theta0. Negative sigma is held at 0.
void ClothoidSegment(const obx_road_segment* g, double sigma, double* x_l, double* y_l,
                     double* psi, double* kappa) {
  if (sigma < 0.0) sigma = 0.0;
  *kappa = g->c * sigma + g->kappa;
  *psi = obx_road_wrap_angle((g->c / 2.0 * sigma + g->kappa) * sigma + g->psi0);
  double C, S;
  FresnelIntegral(g->A * (g->s_shift + sigma), &C, &S);
  const double u = (C - g->C0) / g->A;
  double v = (S - g->S0) / g->A;
  if (g->c < 0.0) v = -v;
  *x_l = g->cos_theta0 * u + g->sin_theta0 * v;
  *y_l = g->cos_theta0 * v - g->sin_theta0 * u;
}

// Finds the segment from the hint and writes it back. It then builds local coordinates by segment
// type and turns and moves them by the segment's start pose. Returns the segment index.
int32_t obx_road_centerline(const obx_road* r, double s, int32_t* hint, double* x, double* y,
                            double* psi, double* kappa) {
  const int32_t j = find_index(s, r->seg_s, r->n_seg, *hint);
  *hint = j;
  const obx_road_segment* g = &r->seg[j];
  const double sigma = s - r->seg_s[j];
  double xl = 0.0, yl = 0.0;
  switch (g->type) {
    case OBX_ROAD_SEG_STRAIGHT:
      xl = sigma;
      yl = 0.0;
      *psi = g->psi0;
      *kappa = 0.0;
      break;
    case OBX_ROAD_SEG_ARC: {
      const double phi = g->kappa * sigma;
      *psi = obx_road_wrap_angle(g->psi0 + phi);
      xl = std::sin(phi) / g->kappa;
      yl = (1.0 - std::cos(phi)) / g->kappa;
      *kappa = g->kappa;
      break;
    }
    case OBX_ROAD_SEG_CLOTHOID: ClothoidSegment(g, sigma, &xl, &yl, psi, kappa); break;
    default: {  // spline
      // Spline arc length maps to the curve parameter t by linear interpolation in a table. The
      // last index is held back so that i+1 stays inside the table. Curvature then comes from the
      // first and second derivatives in t.
      int32_t i = find_index(sigma, g->lut_s, OBX_ROAD_SPLINE_LUT, 0);
      if (i == OBX_ROAD_SPLINE_LUT - 1) i = OBX_ROAD_SPLINE_LUT - 2;
      const double t = g->lut_t[i] + (g->lut_t[i + 1] - g->lut_t[i]) * (sigma - g->lut_s[i]) /
                                         (g->lut_s[i + 1] - g->lut_s[i]);
      xl = ((g->dx * t + g->cx) * t + g->bx) * t + g->ax;
      yl = ((g->dy * t + g->cy) * t + g->by) * t + g->ay;
      const double xd = g->bx + 2.0 * g->cx * t + 3.0 * g->dx * t * t;
      const double yd = g->by + 2.0 * g->cy * t + 3.0 * g->dy * t * t;
      const double xdd = 2.0 * g->cx + 6.0 * g->dx * t;
      const double ydd = 2.0 * g->cy + 6.0 * g->dy * t;
      *psi = obx_road_wrap_angle(std::atan2(yd, xd) + g->psi0);
      *kappa = (xd * ydd - xdd * yd) / std::pow(xd * xd + yd * yd, 1.5);
      break;
    }
  }
  *x = g->x0 + g->cos_psi0 * xl - g->sin_psi0 * yl;
  *y = g->y0 + g->sin_psi0 * xl + g->cos_psi0 * yl;
  return j;
}

namespace {

// Reads element i of an input port through its pointer array as obx_road_real4; a missing port or
// element, or an index past the width, reads 0.
double in_real(const obx_road_inputs* in, int port, int i) {
  if (in == nullptr || in->u[port] == nullptr || i >= in->width[port] ||
      in->u[port][i] == nullptr)
    return 0.0;
  return *static_cast<const obx_road_real4*>(in->u[port][i]);
}

double out_get(const obx_road_outputs* o, int port, int i) {
  if (o == nullptr || o->y[port] == nullptr || i >= o->width[port]) return 0.0;
  return o->y[port][i];
}

// Writes to a missing port or past the port width are dropped, and reads there give 0.
void out_set(const obx_road_outputs* o, int port, int i, double v) {
  if (o == nullptr || o->y[port] == nullptr || i >= o->width[port]) return;
  o->y[port][i] = v;
}

struct foot {
  double s;
  int32_t seg;
};

// Newton iteration onto the centre line from s (segment hint seg). Returns
// true with the foot point when it settles within five rounds.
bool project(const obx_road* r, double x, double y, foot start, foot* out) {
  const double L = r->length;
  double s = start.s;
  int32_t hint = start.seg;
  for (int round = 0; round < 5; ++round) {
    double xc, yc, psi, kappa;
    obx_road_centerline(r, s, &hint, &xc, &yc, &psi, &kappa);
    const double dx = x - xc, dy = y - yc;
    const double cp = std::cos(psi), sp = std::sin(psi);
    double q = (dy * cp - dx * sp) * kappa - 1.0;
    if (q == 0.0) q = 0.01;
    double delta = -(dx * cp + dy * sp) / q;
    if (delta > 5.0) delta = 5.0;
    if (delta < -5.0) delta = -5.0;
    s += delta;
    if (r->closed == 0) {
      if (s > L) {
        *out = {L, hint};
        return true;
      }
      if (s < 0.0) {
        *out = {0.0, hint};
        return true;
      }
    } else {
      const double inv = 1.0 / L;
      if (s > L) {
        s = s - std::trunc(s * inv) * L;
      } else if (s < 0.0) {
        const double a = std::fabs(s);
        s = L - (a - std::trunc(a * inv) * L);
      }
    }
    if (std::fabs(delta) < 0.005) {
      *out = {s, hint};
      return true;
    }
  }
  return false;
}

// Whole-road search after a jump: nearest segment midpoint, then the nearest
// of ten points along that segment.
foot global_search(const obx_road* r, double x, double y) {
  double best = 1e16;
  foot f{0.0, 0};
  for (int32_t i = 0; i < r->n_seg; ++i) {
    int32_t h = i;
    double xc, yc, psi, kappa;
    const double s = r->seg_s[i] + r->seg[i].L / 2.0;
    obx_road_centerline(r, s, &h, &xc, &yc, &psi, &kappa);
    const double d2 = (x - xc) * (x - xc) + (y - yc) * (y - yc);
    if (d2 < best) {
      best = d2;
      f = {s, h};
    }
  }
  const int32_t b = f.seg;
  for (int k = 0; k < 10; ++k) {
    int32_t h = b;
    double xc, yc, psi, kappa;
    const double s = r->seg_s[b] + k * r->seg[b].L * 0.1;
    obx_road_centerline(r, s, &h, &xc, &yc, &psi, &kappa);
    const double d2 = (x - xc) * (x - xc) + (y - yc) * (y - yc);
    if (d2 < best) {
      best = d2;
      f = {s, h};
    }
  }
  return f;
}

}  // namespace

// Clears status output 22, then tracks the reference point and then each contact point. Movement
// above 1 in x or y counts as a jump and starts a whole-road search; otherwise tracking starts
// from the last s and segment. A failed projection keeps the old results and adds 1, or 2^p for
// contact point p, to output 22 slot 1.
void obx_road_track(obx_road_work* w) {
  if (w == nullptr || w->idata == nullptr) return;
  const obx_road* r = w->road;
  if (r == nullptr || r->n_seg < 1 || r->seg == nullptr || r->seg_s == nullptr) return;
  obx_road_idata* id = w->idata;
  const obx_road_outputs* o = w->out;
  const obx_road_inputs* in = w->in;
  obx_road_vector_idx* vx = id->vector_idx;
  const double L = r->length;

  int32_t n = (in != nullptr ? in->width[2] : 0) / 2;
  if (n > id->n_cp) n = id->n_cp;

  out_set(o, 22, 0, 0.0);
  out_set(o, 22, 1, 0.0);

  // Point 0: the vehicle's reference point.
  const double x = in_real(in, 1, 0), y = in_real(in, 1, 1);
  int32_t pre_hint = (vx != nullptr && vx->Pre_xy_idx != nullptr) ? vx->Pre_xy_idx[0] : 0;
  foot start;
  bool jump = false;
  if (std::fabs(x - id->prev_x) > 1.0 || std::fabs(y - id->prev_y) > 1.0) {
    InfoPrint(1, kTxtJump, OBX_ROAD_CODE_JUMP, 0);
    start = global_search(r, x, y);
    jump = true;
  } else {
    start = {out_get(o, 3, 0), pre_hint};
  }
  id->prev_x = x;
  id->prev_y = y;

  foot f;
  if (project(r, x, y, start, &f)) {
    double xc, yc, psi, kappa;
    int32_t h = f.seg;
    const int32_t j = obx_road_centerline(r, f.s, &h, &xc, &yc, &psi, &kappa);
    // The lateral offset is positive to the left of the heading; for psi = 0 it is y - yc.
    const double d = std::cos(psi) * (y - yc) - std::sin(psi) * (x - xc);
    double s_old = out_get(o, 3, 0);
    if (s_old > L) s_old = L;
    // A lap is counted when s dropped by about one length: with L = 1000, old 999.5 and new 0.2,
    // the drop is within 0.7 of L.
    if (std::fabs((s_old - f.s) - L) < 1.0) ++id->laps;
    out_set(o, 4, 0, id->laps * L + f.s);
    out_set(o, 3, 0, f.s);
    out_set(o, 5, 0, d);
    // Segment numbers are written one-based.
    out_set(o, 7, 0, j + 1.0);
    if (vx != nullptr && vx->Pre_xy_idx != nullptr) vx->Pre_xy_idx[0] = j;
  } else {
    out_set(o, 22, 0, OBX_ROAD_CODE_TRACK);
    out_set(o, 22, 1, out_get(o, 22, 1) + 1.0);
  }

  // Points 1..n: the contact points.
  for (int32_t p = 1; p <= n; ++p) {
    const int32_t i = p - 1;
    const double cx = in_real(in, 2, 2 * i), cy = in_real(in, 2, 2 * i + 1);
    int32_t* cp_hint = (vx != nullptr && vx->CP_xy_idx != nullptr) ? &vx->CP_xy_idx[i] : nullptr;
    // After a jump, every contact point starts from the reference point's search result.
    const foot cs = jump ? start : foot{out_get(o, 8, i), cp_hint != nullptr ? *cp_hint : 0};
    foot cf;
    if (!project(r, cx, cy, cs, &cf)) {
      out_set(o, 22, 0, OBX_ROAD_CODE_TRACK);
      out_set(o, 22, 1, out_get(o, 22, 1) + std::ldexp(1.0, p));
      continue;
    }
    double xc, yc, psi, kappa;
    int32_t h = cf.seg;
    const int32_t j = obx_road_centerline(r, cf.s, &h, &xc, &yc, &psi, &kappa);
    out_set(o, 8, i, cf.s);
    out_set(o, 9, i, std::cos(psi) * (cy - yc) - std::sin(psi) * (cx - xc));
    out_set(o, 10, i, j + 1.0);
    if (id->CP_psi != nullptr) id->CP_psi[i] = psi;
    if (cp_hint != nullptr) *cp_hint = j;
  }
}

void Calc_s0(SimStruct*, obx_road_work* work) { obx_road_track(work); }
