// Road surface: height with its longitudinal slope and cross slope from the
// profiles, the ground beside the road edges, the three kinds of height
// maps, surface normals, friction maps and tyre parameter areas, and their
// per-step evaluation for the vehicle, the contact points and the fellows.
#include <cmath>
#include <cstdint>

#include "blocks/obx_env_road.h"

namespace {

constexpr double kTwoPi = 6.28318530717958;
// Printed when the profile interval has no following point, in the rounded and the cubic mode
// respectively.
constexpr const char* kTxtIndexRounded = "obx_env_road: Warning. Inplausible height vector index.\n";
constexpr const char* kTxtIndexCubic = "obx_env_road: Inplausible height vector index\n";

// Friction and tyre set beside the road, where no map says otherwise.
constexpr double kMuOffRoad = 0.7;
constexpr double kTyreOffRoad = 1.0;


// Tangent of the cubic at a profile point between the slopes a and b.
double tangent(double a, double b) {
  // Takes the slope of smaller magnitude, then blends toward the mean of a and b when that mean is
  // smaller still. For a = 2, b = -1: t = -1, the mean 0.5 is smaller, so t = (2 - 1 - 2)/4 =
  // -0.25. For 1 and 3, t stays 1.
  double t = std::fabs(a) <= std::fabs(b) ? a : b;
  if (std::fabs((a + b) / 2.0) < std::fabs(t)) t = (a + b + 2.0 * t) / 4.0;
  return t;
}

// Height and slope of the profile at s' (interval i).
void profile_height(obx_road* r, double sp, int32_t i, double* z, double* slope) {
  // h_interp picks the profile form: 1 rounds each profile point with a parabola over h_zsmooth on
  // either side, 2 is a cubic Hermite piece, and any other value is the line through point i with
  // its stored slope. If mode 1 or 2 meets i >= N-1, a message is printed and z and slope keep the
  // caller's values.
  const int32_t N = r->n_h;
  const double* s = r->h_s;
  const double* zv = r->h_z;
  const double* m = r->h_slopes;
  auto line = [&](int32_t k) {
    *z = zv[k] + m[k] * (sp - s[k]);
    *slope = m[k];
  };
  switch (r->h_interp) {
    case 1: {
      if (i >= N - 1) {
        InfoPrint(0, kTxtIndexRounded, 0, 0);
        return;
      }
      double* zs = r->h_zsmooth;
      // Parabola joining the incoming and outgoing lines of point P.
      auto corner = [&](int32_t P, double m_in, double m_out) {
        const double a = zs[P];
        const double u = sp - s[P];
        const double dm = m_out - m_in;
        const double mm = (m_in + m_out) / 2.0;
        *z = zv[P] + a * dm / 4.0 + mm * u + dm * u * u / (4.0 * a);
        *slope = mm + dm * u / (2.0 * a);
      };
      if (i == 0) {
        // Rounding lengths of 0.01 or less are ignored. At the first point a closed road takes its
        // incoming slope from the last interval. An open road has no incoming slope, so zs[0] is
        // zeroed in the road data and later calls skip this test.
        if (sp - s[0] < zs[0] && zs[0] > 0.01) {
          if (r->closed != 0) {
            corner(0, m[N - 2], m[0]);
          } else {
            zs[0] = 0.0;
            line(0);
          }
          return;
        }
      } else if (sp - s[i] < zs[i] && zs[i] > 0.01) {
        corner(i, m[i - 1], m[i]);
        return;
      }
      // This covers points just before point i+1, within its rounding length; anything else uses
      // the plain line.
      if (s[i + 1] - sp < zs[i + 1] && zs[i + 1] > 0.01)
        corner(i + 1, m[i], m[i + 1]);
      else
        line(i);
      return;
    }
    case 2: {
      if (i >= N - 1) {
        InfoPrint(0, kTxtIndexCubic, 0, 0);
        return;
      }
      const double z0 = zv[i], z1 = zv[i + 1];
      const double h = s[i + 1] - s[i];
      // The incoming slope of the first interval comes from the last interval on a closed road and
      // is zero on an open one.
      const double m_prev = i > 0 ? m[i - 1] : (r->closed != 0 ? m[N - 2] : 0.0);
      const double t0 = tangent(m_prev, m[i]);
      const double t1 = tangent(m[i], m[i + 1]);
      // u runs from 0 to 1 across the interval. The slope is dz/ds, so the z terms are divided by
      // h. At u = 0 the result is z0 with slope t0; at u = 1 it is z1 with slope t1.
      const double u = (sp - s[i]) / h;
      const double u2 = u * u, u3 = u2 * u;
      *z = (2.0 * u3 - 3.0 * u2 + 1.0) * z0 + (u3 - 2.0 * u2 + u) * h * t0 +
           (-2.0 * u3 + 3.0 * u2) * z1 + (u3 - u2) * h * t1;
      *slope = (6.0 * u2 - 6.0 * u) * z0 / h + (3.0 * u2 - 4.0 * u + 1.0) * t0 +
               (-6.0 * u2 + 6.0 * u) * z1 / h + (3.0 * u2 - 2.0 * u) * t1;
      return;
    }
    default: line(i); return;
  }
}

// Bilinear value of a grid map at map coordinates (sp, dp).
double bilinear(const obx_road_map* m, double sp, double dp) {
  // Values are stored with d fastest, as v[i·n_d + k]. Indices are held to n-2, so points past the
  // grid use the last cell; points before it get index 0 and a negative fraction. Both directions
  // therefore extrapolate linearly, and each needs at least two grid lines.
  int32_t i = find_index(sp, m->s, m->n_s, 0);
  int32_t k = find_index(dp, m->d, m->n_d, 0);
  if (i > m->n_s - 2) i = m->n_s - 2;
  if (k > m->n_d - 2) k = m->n_d - 2;
  const int32_t nd = m->n_d;
  auto v = [&](int32_t a, int32_t b) { return m->v[a * nd + b]; };
  const double td = (dp - m->d[k]) / (m->d[k + 1] - m->d[k]);
  const double A = v(i, k) + (v(i, k + 1) - v(i, k)) * td;
  const double B = v(i + 1, k) + (v(i + 1, k + 1) - v(i + 1, k)) * td;
  return A + (B - A) * (sp - m->s[i]) / (m->s[i + 1] - m->s[i]);
}

// Map area with exclusive upper bounds.
bool in_area(const obx_road_extent& e, int32_t k, double s, double d) {
  return e.s0[k] <= s && s < e.se[k] && e.d0[k] <= d && d < e.de[k];
}

// Position reduced into one period.
double reduce(double u, double period) { return u - std::floor(u / period) * period; }

}  // namespace

// Requires every table that height and tracking index to exist with at least one entry; the
// rounding lengths are required only in mode 1.
bool obx_road_ready(const obx_road* r) {
  return r != nullptr && r->n_seg >= 1 && r->seg != nullptr && r->seg_s != nullptr &&
         r->n_h >= 1 && r->h_s != nullptr && r->h_z != nullptr && r->h_slopes != nullptr &&
         r->n_q >= 1 && r->q_s != nullptr && r->q_q != nullptr && r->q_slopes != nullptr &&
         r->n_l >= 1 && r->lane != nullptr && r->lane_s != nullptr && r->n_env >= 1 &&
         r->env != nullptr && r->env_s != nullptr && (r->h_interp != 1 || r->h_zsmooth != nullptr);
}

void Calc_Height(obx_road* r, double s, double d, double* z, double* slope, double* q,
                 int32_t* off_road, int32_t* z_hint, int32_t* q_hint, int32_t* lane_hint,
                 int32_t* env_hint) {
  // The height is built in stages: wrap s, take profile height and slope, interpolate the cross
  // slope q linearly, and use the lane widths to decide on or off road. Then the ground beside the
  // edge is applied and the sine, trapezoid and map shapes are added. The four hints are search
  // starts, read and updated in place.
  const double L = r->length;
  // An open road outside [0, L) gives zero height, slope and q and leaves off_road and the hints
  // untouched; a single profile point does the same, except that it returns that point's height.
  if (r->closed == 0 && (s >= L || s < 0.0)) {
    *z = *slope = *q = 0.0;
    return;
  }
  if (r->n_h == 1) {
    *z = r->h_z[0];
    *slope = *q = 0.0;
    return;
  }
  const double sp = GetModified_S(s, L, r->closed);
  const int32_t i = find_index(sp, r->h_s, r->n_h, *z_hint);
  *z_hint = i;
  // Starting from the caller's values means an index message in profile_height leaves the previous
  // height and slope in place.
  double zz = *z, sl = *slope;
  profile_height(r, sp, i, &zz, &sl);

  const int32_t j = find_index(sp, r->q_s, r->n_q, *q_hint);
  *q_hint = j;
  double qq = r->q_q[j] + r->q_slopes[j] * (sp - r->q_s[j]);

  const int32_t sec = obx_road_find_section(r, sp, lane_hint);
  double left, right;
  Calc_Road_Width(r, sp, sec, &left, &right);

  // right and left are the edge offsets. A d between them, edges included, is on the road, where
  // the surface tilts by tan(q) per unit of d.
  if (right <= d && d <= left) {
    *off_road = 0;
    zz = zz + std::tan(qq) * d;
  } else {
    *off_road = 1;
    const int32_t e = find_index(sp, r->env_s, r->n_env, *env_hint);
    *env_hint = e;
    const bool is_left = d > left;
    const double E = is_left ? left : right;
    // zE is the tilted road height at the crossed edge, where the ground beside the road starts.
    const double zE = zz + std::tan(qq) * E;
    const double w = r->env[e].width;
    const double H = r->env[e].height;
    switch (r->env[e].type) {
      // Type 1 falls from the edge height to zero over width w: with zE = 0.3 and w = 3, a point
      // 1.5 past the edge gets 0.15. Farther out the height turns negative and is cleared by the
      // final clamp.
      case 1:
        if (is_left) {
          zz = zE - (d - E) * zE / w;
          qq = -std::atan(zE / w);
        } else {
          zz = zE + (d - E) * zE / w;
          qq = std::atan(zE / w);
        }
        break;
      // Type 2 drops by H over width w from the edge and is zero beyond w; q takes the sign of the
      // side. Other types keep the untilted centre height and q.
      case 2:
        if (is_left) {
          if (d >= E + w) {
            zz = qq = 0.0;
          } else {
            zz = zE - (d - E) * H / w;
            qq = std::atan(H / w);
          }
        } else {
          if (d <= E - w) {
            zz = qq = 0.0;
          } else {
            zz = zE + (d - E) * H / w;
            qq = -std::atan(H / w);
          }
        }
        break;
      default: break;
    }
  }

  // Sine shapes repeat every wavelength + gap from the area start: a raised cosine rising to
  // amplitude at half a wavelength and back, then flat over the gap. With wavelength 2, gap 1 and
  // amplitude 0.1, u = 1 adds 0.1 and u = 2.5 adds nothing.
  for (int32_t k = 0; k < r->sine.n; ++k) {
    if (!in_area(r->sine, k, sp, d)) continue;
    const obx_road_sine_shape& sh = r->sine_shape[k];
    const double u = reduce(sp - r->sine.s0[k], sh.wavelength + sh.gap);
    if (u < sh.wavelength) zz += sh.amplitude * (1.0 - std::cos(kTwoPi * u / sh.wavelength)) / 2.0;
  }
  // Each trapezoid ramps up with slope tan_ramp to the middle of base and down again, capped at
  // height. With base 4, tan_ramp 0.1 and height 0.15, u = 1 adds 0.1, u = 2 is capped at 0.15,
  // and u = 3.5 adds 0.05.
  for (int32_t k = 0; k < r->trap.n; ++k) {
    if (!in_area(r->trap, k, sp, d)) continue;
    const obx_road_trapezoid_shape& sh = r->trap_shape[k];
    const double u = reduce(sp - r->trap.s0[k], sh.base + sh.gap);
    double rise = 0.0;
    if (u < sh.base / 2.0)
      rise = sh.tan_ramp * u;
    else if (u <= sh.base)
      rise = sh.tan_ramp * (sh.base - u);
    zz += rise < sh.height ? rise : sh.height;
  }
  for (int32_t k = 0; k < r->cust.n; ++k) {
    if (!in_area(r->cust, k, sp, d)) continue;
    // Custom maps are read in coordinates relative to their area's origin.
    zz += bilinear(&r->cust_map[k], sp - r->cust.s0[k], d - r->cust.d0[k]);
  }

  // A negative total height clears height, slope and q together.
  if (zz < 0.0) zz = sl = qq = 0.0;
  *z = zz;
  *slope = sl;
  *q = qq;
}

// Heights are sampled 0.05 ahead and 0.05 to either side of (s, d). The vectors from z0 to these
// points are turned by psi, and their normalised cross product b×a is the normal. On flat ground
// with psi = 0 only the z component, 0.005, is nonzero, giving (0, 0, 1). The 1e-16 keeps the
// division finite.
void Calc_NormalVector(obx_road* r, double s, double d, double psi, double z0, double n[3],
                       int32_t* z_hint, int32_t* q_hint, int32_t* lane_hint, int32_t* env_hint) {
  const double c = std::cos(psi), sn = std::sin(psi);
  double z1 = 0.0, z2 = 0.0, sl = 0.0, q = 0.0;
  int32_t off = 0;
  Calc_Height(r, s + 0.05, d + 0.05, &z1, &sl, &q, &off, z_hint, q_hint, lane_hint, env_hint);
  // Both samples share and update the same hints.
  sl = q = 0.0;
  Calc_Height(r, s + 0.05, d - 0.05, &z2, &sl, &q, &off, z_hint, q_hint, lane_hint, env_hint);
  const double a[3] = {0.05 * (c - sn), 0.05 * (sn + c), z1 - z0};
  const double b[3] = {0.05 * (c + sn), 0.05 * (sn - c), z2 - z0};
  const double x[3] = {b[1] * a[2] - b[2] * a[1], b[2] * a[0] - b[0] * a[2],
                       b[0] * a[1] - b[1] * a[0]};
  const double len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) + 1e-16;
  n[0] = x[0] / len;
  n[1] = x[1] / len;
  n[2] = x[2] / len;
}

// mu and tyre_set come in holding the values to keep where nothing matches. Tyre areas use closed
// bounds, and the last matching one wins. Friction maps use half-open areas, and the
// highest-numbered match wins.
void Calc_Friction(const obx_road* r, double s, double d, double* mu, int32_t* tyre_set) {
  for (int32_t k = 0; k < r->tyre.n; ++k) {
    if (r->tyre.s0[k] <= s && s <= r->tyre.se[k] && r->tyre.d0[k] <= d && d <= r->tyre.de[k])
      *tyre_set = r->tyre_set[k];
  }
  for (int32_t k = r->fric.n - 1; k >= 0; --k) {
    if (!in_area(r->fric, k, s, d)) continue;
    *mu = bilinear(&r->fric_map[k], s - r->fric.s0[k], d - r->fric.d0[k]);
    break;
  }
}

// Each step handles the vehicle's reference point, then each contact point, then each fellow,
// reading positions that obx_road_track left on the outputs. Without stored hints, a zeroed local
// set is used, so the searches start from 0 on each call.
void Eval_Road_HeightProfile(SimStruct*, obx_road_work* w) {
  if (w == nullptr || w->idata == nullptr || !obx_road_ready(w->road)) return;
  obx_road* road = w->road;
  obx_road_idata* id = w->idata;
  const obx_road_inputs* in = w->in;
  const obx_road_outputs* o = w->out;
  obx_road_vector_idx* vx = id->vector_idx;
  obx_road_vector_idx none{};
  if (vx == nullptr) vx = &none;
  int32_t s1, s2, s3, s4;

  // Vehicle's reference point.
  {
    double z = 0.0, slope = 0.0, q = 0.0, n[3];
    int32_t off = 0;
    const double s = obx_road_out_get(o, 3, 0), d = obx_road_out_get(o, 5, 0);
    int32_t* lane_hint = obx_road_hint(vx->Pre_l_idx, 0, &s1);
    Calc_Height(road, s, d, &z, &slope, &q, &off, &vx->veh_z_idx, &vx->veh_q_idx, lane_hint,
                &vx->veh_e_idx);
    obx_road_out_set(o, 7, 1, z);
    obx_road_out_set(o, 7, 8, 100.0 * slope);
    obx_road_out_set(o, 7, 9, q);
    Calc_NormalVector(road, s, d, obx_road_out_get(o, 7, 7), z, n, &vx->veh_z_idx,
                      &vx->veh_q_idx, lane_hint, &vx->veh_e_idx);
    for (int k = 0; k < 3; ++k) obx_road_out_set(o, 7, 2 + k, n[k]);
    // Off-road points get fixed friction and tyre values and all other points get the road
    // defaults; Eval_Road_Friction refines these values afterwards.
    obx_road_out_set(o, 7, 5, off != 0 ? kMuOffRoad : road->mu_default);
    obx_road_out_set(o, 7, 6, off != 0 ? kTyreOffRoad : road->tyre_default);
  }

  // Contact points.
  int32_t n_cp = obx_road_in_width(in, 2) / 2;
  if (n_cp > id->n_cp) n_cp = id->n_cp;
  for (int32_t i = 0; i < n_cp; ++i) {
    double z = 0.0, slope = 0.0, q = 0.0, n[3];
    int32_t off = 0;
    const double s = obx_road_out_get(o, 8, i), d = obx_road_out_get(o, 9, i);
    int32_t* zh = obx_road_hint(vx->CP_z_idx, i, &s1);
    int32_t* qh = obx_road_hint(vx->CP_q_idx, i, &s2);
    int32_t* lh = obx_road_hint(vx->CP_l_idx, i, &s3);
    int32_t* eh = obx_road_hint(vx->CP_e_idx, i, &s4);
    Calc_Height(road, s, d, &z, &slope, &q, &off, zh, qh, lh, eh);
    obx_road_out_set(o, 11, i, z);
    // Each contact point's heading is the one stored by obx_road_track.
    const double psi = id->CP_psi != nullptr ? id->CP_psi[i] : 0.0;
    Calc_NormalVector(road, s, d, psi, z, n, zh, qh, lh, eh);
    for (int k = 0; k < 3; ++k) obx_road_out_set(o, 12, 3 * i + k, n[k]);
    obx_road_out_set(o, 13, i, off != 0 ? kMuOffRoad : road->mu_default);
    obx_road_out_set(o, 14, i, off != 0 ? kTyreOffRoad : road->tyre_default);
  }

  // Fellows.
  const int32_t rows = obx_road_in_width(in, 10);
  // Output 18 holds one row of rows entries per quantity, indexed r·rows + k for fellow k. A
  // fellow whose input 15 is zero gets zeros.
  int32_t n_f = rows < id->n_f ? rows : id->n_f;
  if (id->d_fellow == nullptr) n_f = 0;
  auto row = [&](int r, int32_t k, double v) {
    obx_road_out_set(o, 18, static_cast<int32_t>(static_cast<int64_t>(r) * rows + k), v);
  };
  for (int32_t k = 0; k < n_f; ++k) {
    if (obx_road_in(in, 15, k) == 0.0) {
      row(2, k, 0.0);
      row(4, k, 0.0);
      row(5, k, 0.0);
      continue;
    }
    double z = 0.0, slope = 0.0, q = 0.0;
    int32_t off = 0;
    Calc_Height(road, obx_road_in(in, 10, k), id->d_fellow[k], &z, &slope, &q, &off,
                obx_road_hint(vx->Fell_z_idx, k, &s1), obx_road_hint(vx->Fell_q_idx, k, &s2),
                obx_road_hint(vx->Fell_l_idx, k, &s3), obx_road_hint(vx->Fell_e_idx, k, &s4));
    row(2, k, z);
    // Stored as the negative angle of the longitudinal slope.
    row(4, k, -std::atan(slope));
    row(5, k, q);
  }
}

// Runs after Eval_Road_HeightProfile in a step: it starts from the friction and tyre values that
// call wrote and replaces only those covered by a map or area. s is wrapped here because
// Calc_Friction does not wrap it.
void Eval_Road_Friction(SimStruct*, obx_road_work* w) {
  if (w == nullptr || w->idata == nullptr || !obx_road_ready(w->road)) return;
  const obx_road* road = w->road;
  const obx_road_outputs* o = w->out;
  const double L = road->length;
  {
    double mu = obx_road_out_get(o, 7, 5);
    // The tyre set travels as a double output; obx_road_to_int saturates it back to an integer.
    int32_t set = obx_road_to_int(obx_road_out_get(o, 7, 6));
    Calc_Friction(road, GetModified_S(obx_road_out_get(o, 3, 0), L, road->closed),
                  obx_road_out_get(o, 5, 0), &mu, &set);
    obx_road_out_set(o, 7, 5, mu);
    obx_road_out_set(o, 7, 6, set);
  }
  int32_t n_cp = obx_road_in_width(w->in, 2) / 2;
  if (n_cp > w->idata->n_cp) n_cp = w->idata->n_cp;
  for (int32_t i = 0; i < n_cp; ++i) {
    double mu = obx_road_out_get(o, 13, i);
    int32_t set = obx_road_to_int(obx_road_out_get(o, 14, i));
    Calc_Friction(road, GetModified_S(obx_road_out_get(o, 8, i), L, road->closed),
                  obx_road_out_get(o, 9, i), &mu, &set);
    obx_road_out_set(o, 13, i, mu);
    obx_road_out_set(o, 14, i, set);
  }
}
