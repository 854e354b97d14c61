// Lane sensors: a sensor looks a given length ahead of (or behind) the
// vehicle along the line at the vehicle's own lateral offset and reports
// the lane lines there: the nearest line on each side, the lane widths and
// the types and widths of five lines on each side.
#include <cmath>
#include <cstdint>

#include "blocks/obx_env_road.h"

namespace {

// The highest row written is 39 + 4 = 43, so each sensor uses 44 rows.
constexpr int kLines = 5;     // lines 0 to 4 on each side
constexpr int kRows = 44;     // rows of output 19 per sensor
constexpr int kRounds = 5;    // Newton rounds within a segment
// The segment loop tests the accumulated distance against the target at most this many times
// before giving up with OBX_ROAD_LS_TOO_FAR.
constexpr int kSegSteps = 5;  // segments searched


// One lane line as the sensor sees it.
struct line_info {
  double pos;    // lateral position
  // Stays 0 outside a transition; inside one it feeds the heading correction of the chosen line.
  double delta;  // difference to the previous section's line (transitions)
  double width;  // line width (0 for no line)
  int32_t type;  // -1: no line
  double lane;   // width of the lane inside this line
};

// Line i of one side of a section; lines beyond the lane count lie on the
// outermost line, without type or width.
line_info section_line(const obx_road_lane_section* L, bool left, int i) {
  const int32_t n = left ? L->n_left : L->n_right;
  const double* pos = left ? L->d_l : L->d_r;
  if (i > n) return {pos[n], 0.0, 0.0, -1, 0.0};
  const int32_t type = left ? L->linetype_l[i] : L->linetype_r[i];
  const double width = left ? L->linewidth_l[i] : L->linewidth_r[i];
  const double lane = left ? L->lanewidth_l[i] : L->lanewidth_r[i];
  return {pos[i], 0.0, type == -1 ? 0.0 : width, type, lane};
}

}  // namespace

// Length of the parallel curve at lateral offset d between stations a and b of the segment. This
// is the integral of 1 - d*k(s), which equals (b - a) minus d times the heading change. For an arc
// with kappa 0.01, d = 2 and b - a = 10, this gives 10 - 0.2 = 9.8. Other segment types turn by 0.
// The result goes negative once d*k exceeds 1.
double LengthCurveOffset(const obx_road_segment* g, double a, double b, double d) {
  double turn = 0.0;
  switch (g->type) {
    case OBX_ROAD_SEG_ARC: turn = g->kappa * (b - a); break;
    case OBX_ROAD_SEG_CLOTHOID: turn = g->kappa * (b - a) + g->c * (b * b - a * a) / 2.0; break;
    case OBX_ROAD_SEG_SPLINE: {
      // Heading of a spline segment is a cubic in the normalised station u = s/L, with no constant
      // term.
      auto theta = [&](double u) { return ((g->th_c * u + g->th_b) * u + g->th_a) * u; };
      turn = theta(b / g->L) - theta(a / g->L);
      break;
    }
    default: break;
  }
  return (b - a) - d * turn;
}

// Rate at which the offset length grows per unit of centreline station at x, that is 1 - d*k(x).
// For splines, k is dtheta/dx = (th_a + 2 th_b u + 3 th_c u^2)/L with u = x/L.
double DerivativeLengthCurveOffset(const obx_road_segment* g, double x, double d) {
  double k = 0.0;
  switch (g->type) {
    case OBX_ROAD_SEG_ARC: k = g->kappa; break;
    case OBX_ROAD_SEG_CLOTHOID: k = g->kappa + g->c * x; break;
    case OBX_ROAD_SEG_SPLINE:
      k = (g->th_a + (x / g->L) * (2.0 * g->th_b + 3.0 * g->th_c * x / g->L)) / g->L;
      break;
    default: break;
  }
  return 1.0 - d * k;
}

// Finds the centreline station whose offset-line distance from s_v equals |D|, going forward for
// positive D and backward for negative D. It walks segments from j, then refines by Newton steps
// inside the hit segment. On failure it sets *warn and returns GetModified_S(s_v + D).
double CalcLaneSensorDistance(const obx_road* r, double s_v, int32_t j, double d, double D,
                              int32_t* warn) {
  *warn = 0;
  if (D == 0.0) return s_v;
  const double L = r->length;
  if (j < 0 || j >= r->n_seg) j = 0;
  const double dir = D > 0.0 ? 1.0 : -1.0;
  const double T = std::fabs(D);
  // l starts as the offset distance from s_v to the boundary of segment j in the travel direction:
  // its end going forward, its start going backward.
  double l = dir > 0.0 ? LengthCurveOffset(&r->seg[j], s_v - r->seg_s[j], r->seg[j].L, d)
                       : LengthCurveOffset(&r->seg[j], 0.0, s_v - r->seg_s[j], d);
  // A negative length means the offset lies beyond the centre of curvature, so distances run the
  // wrong way.
  if (l < 0.0) {
    *warn = OBX_ROAD_LS_BACKWARDS;
    return GetModified_S(s_v + D, L, r->closed);
  }
  for (int step = 0; step < kSegSteps; ++step) {
    const obx_road_segment* g = &r->seg[j];
    const double start = r->seg_s[j];
    if (T <= l) {
      // The target lies in this segment: search back from its far boundary.
      double x = dir > 0.0 ? start + g->L : start;
      int round = 0;
      // Tolerance is 0.005 length units. On a straight segment one step settles: for s_v = 10, a
      // segment spanning 0..100 and D = 30, l = 90 and x = 100 give x_new = 100 + (30 - 90)/1 =
      // 40, and l becomes 30.
      while (std::fabs(l - T) >= 0.005) {
        if (round == kRounds) {
          *warn = OBX_ROAD_LS_NO_SETTLE;
          return GetModified_S(s_v + D, L, r->closed);
        }
        ++round;
        double gd = DerivativeLengthCurveOffset(g, x - start, d);
        // Magnitudes below 0.01 are replaced by +0.01, which keeps the step finite.
        if (std::fabs(gd) < 0.01) gd = 0.01;
        double x_new = x + (D - dir * l) / gd;
        // The clamp keeps the iterate inside the segment, so LengthCurveOffset only sees valid
        // local stations.
        if (x_new < start) x_new = start;
        if (x_new > start + g->L) x_new = start + g->L;
        // The signed offset length of the step keeps l equal to the distance from s_v to the new
        // x.
        l += dir * LengthCurveOffset(g, x - start, x_new - start, d);
        x = x_new;
        if (!(std::fabs(l - T) >= 0.005)) break;  // settled (or not a number)
      }
      return x;
    }
    j += dir > 0.0 ? 1 : -1;
    // An open road stops at its ends, 0 or L. A closed road wraps to the other end.
    if (j >= r->n_seg) {
      if (r->closed == 0) return L;
      j = 0;
    } else if (j < 0) {
      if (r->closed == 0) return 0.0;
      j = r->n_seg - 1;
    }
    const double add = LengthCurveOffset(&r->seg[j], 0.0, r->seg[j].L, d);
    // A segment with negative offset length adds nothing.
    l += add > 0.0 ? add : 0.0;
  }
  *warn = OBX_ROAD_LS_TOO_FAR;
  return GetModified_S(s_v + D, L, r->closed);
}

// For each lane sensor, computes its station, the centreline pose there, the lane lines, blended
// through section transitions, and the nearest line on each side. It writes these as rows of
// output 19, with the row r of sensor k at index r*stride + k.
void EvalLaneSensor(SimStruct*, obx_road_work* w) {
  if (w == nullptr || w->idata == nullptr || !obx_road_ready(w->road)) return;
  obx_road* road = w->road;
  obx_road_idata* id = w->idata;
  const obx_road_inputs* in = w->in;
  const obx_road_outputs* o = w->out;
  obx_road_vector_idx* vx = id->vector_idx;
  obx_road_vector_idx none{};
  if (vx == nullptr) vx = &none;

  // Warning outputs are cleared each call so they reflect only this evaluation.
  obx_road_out_set(o, 22, 2, 0.0);
  obx_road_out_set(o, 22, 3, 0.0);
  const int32_t stride = obx_road_in_width(in, 16);
  // The sensor count is capped by both the width of input 16 and n_ls. The input width is also the
  // row stride.
  const int32_t n_ls = stride < id->n_ls ? stride : id->n_ls;
  auto row = [&](int r, int32_t k, double v) {
    obx_road_out_set(o, 19, static_cast<int32_t>(static_cast<int64_t>(r) * stride + k), v);
  };
  const double s_v = obx_road_out_get(o, 3, 0);
  const double d = obx_road_out_get(o, 5, 0);
  const int32_t seg_v = vx->Pre_xy_idx != nullptr ? vx->Pre_xy_idx[0] : 0;

  for (int32_t k = 0; k < n_ls; ++k) {
    int32_t warn = 0;
    const double s_k = CalcLaneSensorDistance(road, s_v, seg_v, d, obx_road_in(in, 16, k), &warn);
    if (warn > 0) {
      obx_road_out_set(o, 22, 2, warn);
      // Each warning sensor adds 2^k, with k capped at 1000. Warnings on sensors 0 and 2 give 5.
      // Element 2 keeps the last nonzero code.
      obx_road_out_set(o, 22, 3, obx_road_out_get(o, 22, 3) + std::ldexp(1.0, k < 1000 ? k : 1000));
    }
    int32_t s1, s2, s3, s4;
    double x, y, psi, kappa;
    obx_road_centerline(road, s_k, obx_road_hint(vx->LaneSens_xy_idx, k, &s1), &x, &y, &psi,
                        &kappa);
    int32_t* l_hint = obx_road_hint(vx->LaneSens_l_idx, k, &s2);
    const int32_t sec = obx_road_find_section(road, s_k, l_hint);
    const obx_road_lane_section* cur = &road->lane[sec];

    line_info left[kLines], right[kLines];
    for (int i = 0; i < kLines; ++i) {
      left[i] = section_line(cur, true, i);
      right[i] = section_line(cur, false, i);
    }

    double g = 0.0;
    const double tl = cur->transition;
    const double start = road->lane_s[sec];
    // Within the first tl of a section, lines blend from the previous section with the smoothstep
    // f = 3u^2 - 2u^3. g is df/ds; at u = 0.5, f = 0.5 and g = 1.5/tl.
    if (tl > 0.0 && s_k < start + tl) {
      const double u = (s_k - start) / tl;
      const double f = u * u * (3.0 - 2.0 * u);
      g = 6.0 * (u - u * u) / tl;
      const obx_road_lane_section* p = &road->lane[cur->prev];
      for (int side = 0; side < 2; ++side) {
        const bool is_left = side == 0;
        line_info* lines = is_left ? left : right;
        const int32_t n_c = is_left ? cur->n_left : cur->n_right;
        const int32_t n_p = is_left ? p->n_left : p->n_right;
        for (int i = 0; i < kLines; ++i) {
          const line_info pl = section_line(p, is_left, i);
          line_info& c = lines[i];
          c.delta = c.pos - pl.pos;
          c.pos = pl.pos + c.delta * f;
          // A lane that the previous section lacked grows from zero width.
          c.lane = i > n_p ? f * c.lane : pl.lane + (c.lane - pl.lane) * f;
          // A line that exists in the previous section but not the current one keeps a type and
          // width during the blend. At index n_p these come from the current outermost line,
          // otherwise from the previous line i.
          if (n_c < i && i <= n_p) {
            const line_info from =
                i == n_p ? section_line(cur, is_left, n_c) : section_line(p, is_left, i);
            c.type = from.type;
            c.width = from.width;
          }
        }
      }
    }

    // Nearest line on each side; lines exactly at the point belong to
    // neither side.
    int left_side = 0, left_i = 4, right_side = 1, right_i = 4;
    // Positions grow to the left, so a negative e marks a line left of the offset d and a positive
    // e one to the right. Both arrays are searched, since a line of either array may lie on either
    // side.
    double e_L = d - left[4].pos, e_R = d - right[4].pos;
    for (int i = 0; i < kLines; ++i) {
      const line_info* cand[2] = {&left[i], &right[i]};
      for (int c = 0; c < 2; ++c) {  // left line i first
        if (cand[c]->type == -1) continue;
        const double e = d - cand[c]->pos;
        if (e < 0.0 && e_L <= e) {
          e_L = e;
          left_side = c;
          left_i = i;
        }
      }
      for (int c = 1; c >= 0; --c) {  // right line i first
        if (cand[c]->type == -1) continue;
        const double e = d - cand[c]->pos;
        if (e > 0.0 && e <= e_R) {
          e_R = e;
          right_side = c;
          right_i = i;
        }
      }
      // Types fill rows 34–43 and widths rows 24–33, from the outermost left line to the outermost
      // right line.
      row(38 - i, k, left[i].type);
      row(39 + i, k, right[i].type);
      row(28 - i, k, left[i].width);
      row(29 + i, k, right[i].width);
      if (i == 0) {
        row(19, k, left[0].lane);
        row(19, k, right[0].lane);
      } else if (i < kLines) {
        if (19 - i >= 15) row(19 - i, k, left[i].lane);
        if (19 + i <= 23) row(19 + i, k, right[i].lane);
      }
    }

    // Row 1 holds the left distance as a positive value, and row 5 the right distance.
    row(0, k, kappa);
    row(1, k, -e_L);
    row(5, k, e_R);
    const line_info& Ln = left_side == 0 ? left[left_i] : right[left_i];
    const line_info& Rn = right_side == 0 ? left[right_i] : right[right_i];
    // Left line attributes go to rows 2–4 and right ones to rows 6–8; positions and height go to
    // rows 9–11 and 12–14.
    const int32_t zq_first[2] = {9, 12};
    const int32_t attr_first[2] = {2, 6};
    const line_info* chosen[2] = {&Ln, &Rn};
    for (int side = 0; side < 2; ++side) {
      const line_info& c = *chosen[side];
      // F is the length factor at the line's offset, floored at 0.001 (this also catches NaN). The
      // heading adds the atan of the line's lateral rate g*delta per unit offset length.
      double F = 1.0 - kappa * c.pos;
      if (!(F >= 0.001)) F = 0.001;
      row(attr_first[side], k, c.width);
      row(attr_first[side] + 1, k, c.type);
      row(attr_first[side] + 2, k, psi + std::atan(g * c.delta / F));
      // The line point lies pos along the left normal (-sin psi, cos psi) of the centreline.
      row(zq_first[side], k, x - c.pos * std::sin(psi));
      row(zq_first[side] + 1, k, y + c.pos * std::cos(psi));
      double z = 0.0, slope = 0.0, q = 0.0;
      int32_t off = 0, env = 0;
      Calc_Height(road, s_k, c.pos, &z, &slope, &q, &off,
                  obx_road_hint(vx->LaneSens_z_idx, k, &s3),
                  obx_road_hint(vx->LaneSens_q_idx, k, &s4), l_hint, &env);
      // Of Calc_Height's results, only the height z is written.
      row(zq_first[side] + 2, k, z);
    }
  }
}
