// Road lanes: lane centres and edges of the lane sections with smooth
// transitions between sections, the real-valued lane index of a lateral
// position, and the per-step placement of the preview points (with lane
// changes at a commanded lateral speed) and of the fellow vehicles.
#include <cmath>
#include <cstdint>

#include "blocks/obx_env_road.h"

namespace {

// Integer part of a non-negative lane magnitude, kept far below the 32-bit
// limit so that k + 1 never overflows (such lanes lie beyond any section).
int32_t lane_floor(double a) {
  // A negated test, so that not-a-number takes the cap as well as any magnitude of 1e9 or more;
  // the cast below then only ever sees values that fit in int32_t.
  if (!(a < 1.0e9)) return 1000000000;
  return static_cast<int32_t>(a);
}

// Transition of section r at s: true with t in [0, 1) while s lies within
// the section's transition length.
bool in_transition(const obx_road* road, double s, int32_t r, double* t) {
  const obx_road_lane_section* L = &road->lane[r];
  const double l = L->transition;
  const double start = road->lane_s[r];
  // The negated tests also turn a not-a-number length or position into no transition. Example:
  // section start 100, transition 20 and s = 105 give t = 0.25, while s = 120 already lies past
  // the transition and returns false.
  if (!(l > 0.0) || !(s >= start) || !(s < start + l)) return false;
  *t = (s - start) / l;
  return true;
}

double blend_factor(double t) { return (3.0 - 2.0 * t) * t * t; }

// Lateral position of lane value b in one section, without transition.
double lane_position(const obx_road_lane_section* L, double b, int32_t clamp) {
  // Positive b selects the left side and negative b the right; the integer part of |b| picks a
  // lane and the fractional part moves from its centre toward the next one outward.
  if (b > 0.0) {
    const int32_t n = L->n_left;
    const double a = std::fabs(b);
    const int32_t k = lane_floor(a);
    const int32_t m = k < n ? k : n;
    const double g = L->d_center_l[m];
    const double w = L->lanewidth_l[m];
    // k < n keeps k + 1 within the n + 1 centres of the side. Example: left centres 3.5 and 7 for
    // lanes 1 and 2 with b = 1.5 give 3.5 + 3.5 · 0.5 = 5.25.
    if (k < n) return g + (L->d_center_l[k + 1] - g) * (a - k);
    // Past the outermost lane, clamp pins the position at that lane's centre; otherwise it keeps
    // going outward by one outer-lane width per unit of b. Example: n = 2, centre 7, width 3.5, b
    // = 2.5 and clamp 0 give 8.75.
    return clamp != 0 ? g : g + w * (a - n);
  }
  if (b < 0.0) {
    const int32_t n = L->n_right;
    const double a = std::fabs(b);
    const int32_t k = lane_floor(a);
    const int32_t m = k < n ? k : n;
    const double g = L->d_center_r[m];
    const double w = L->lanewidth_r[m];
    if (k < n) return g + (L->d_center_r[k + 1] - g) * (a - k);
    // Right offsets decrease outward, so the extension subtracts the width.
    return clamp != 0 ? g : g - w * (a - n);
  }
  // A b of zero, and a not-a-number b, which fails both tests, land here on the centre lane's
  // centre; the loader stores the same value in d_center_l[0].
  return L->d_center_r[0];
}

// Centre and lane width of lane j on one side of a section; lanes beyond
// the section's count continue its outermost lane outward.
void side_lane(const obx_road_lane_section* L, bool left, int32_t j, double* centre, double* width) {
  const int32_t n = left ? L->n_left : L->n_right;
  const double* c = left ? L->d_center_l : L->d_center_r;
  const double* w = left ? L->lanewidth_l : L->lanewidth_r;
  // Within the count, the stored arrays of n + 1 entries are read; beyond it, the centre moves
  // outward by the outermost width per extra lane. Example: left side, n = 2, centre 7, width 3.5
  // and j = 4 give 14.
  if (j <= n) {
    *centre = c[j];
    *width = w[j];
    return;
  }
  *width = w[n];
  *centre = left ? c[n] + (j - n) * w[n] : c[n] - (j - n) * w[n];
}

// Lane index by searching the centres of one side. cur is the section, prev
// the previous one (blended with factor f) or null outside a transition.
double lane_index(const obx_road_lane_section* cur, const obx_road_lane_section* prev, double f,
                  double d) {
  // Inside a transition each centre and width is taken from the previous section and moved toward
  // the current one by f, the same blend that Calc_Lane_Info applies to positions.
  auto lane = [&](bool left, int32_t j, double* c, double* w) {
    side_lane(cur, left, j, c, w);
    if (prev != nullptr) {
      double pc, pw;
      side_lane(prev, left, j, &pc, &pw);
      *c = pc + (*c - pc) * f;
      *w = pw + (*w - pw) * f;
    }
  };
  double c0, w0;
  lane(true, 0, &c0, &w0);
  // Above the centre lane's centre the result is positive and measured over the left lanes;
  // otherwise it is measured over the right lanes and is zero or negative.
  if (d > c0) {
    int32_t n = cur->n_left;
    // The larger count of the two blended sections is searched, and side_lane extends the section
    // that has fewer lanes.
    if (prev != nullptr && prev->n_left > n) n = prev->n_left;
    // Without side lanes the offset is measured in centre-lane widths.
    if (n == 0) return (d - c0) / w0;
    double m = c0;
    for (int32_t j = 1; j <= n; ++j) {
      double cj, wj;
      lane(true, j, &cj, &wj);
      // d lies between the previous centre m and centre j, so the result is j − 1 plus the
      // fraction of that gap. Example: centres 0 and 3.5 with d = 1.75 give 0.5.
      if (d < cj) return (j - 1) + (d - m) / (cj - m);
      m = cj;
    }
    // Beyond the outermost centre the index grows by one per outer-lane width.
    double cn, wn;
    lane(true, n, &cn, &wn);
    return n + (d - cn) / wn;
  }
  double r0, rw0;
  lane(false, 0, &r0, &rw0);
  int32_t n = cur->n_right;
  if (prev != nullptr && prev->n_right > n) n = prev->n_right;
  if (n == 0) return (d - r0) / rw0;
  double m = r0;
  for (int32_t j = 1; j <= n; ++j) {
    double cj, wj;
    lane(false, j, &cj, &wj);
    // Mirror of the left search with the signs reversed. Example: centres 0 and −3.5 with d =
    // −1.75 give 1 − 1 − 0.5 = −0.5.
    if (d > cj) return 1.0 - j - (d - m) / (cj - m);
    m = cj;
  }
  double cn, wn;
  lane(false, n, &cn, &wn);
  // Right widths are positive and d lies below cn here, so the result falls further below −n.
  return -n + (d - cn) / wn;
}

// Point at lateral offset off from the centre-line point (x, y, psi).
void offset_point(double x, double y, double psi, double off, double* px, double* py) {
  *px = x - off * std::sin(psi);
  *py = y + off * std::cos(psi);
}


}  // namespace

int32_t obx_road_find_section(const obx_road* road, double s, int32_t* hint) {
  // The caller's hint is passed to find_index and the section found is stored back into it, so
  // each point or vehicle carries its own last section to the next call.
  const int32_t r = find_index(s, road->lane_s, road->n_l, *hint);
  *hint = r;
  return r;
}

void Calc_Road_Width(const obx_road* road, double s, int32_t r, double* left, double* right) {
  const obx_road_lane_section* L = &road->lane[r];
  // The outer edges are the outer boundary of the outermost lane on each side widened by
  // extra_width; right offsets decrease outward, hence the subtraction.
  double lft = L->d_l[L->n_left] + L->extra_width;
  double rgt = L->d_r[L->n_right] - L->extra_width;
  double t;
  // A single-section road skips blending, since its prev is the section itself on closed and open
  // roads alike.
  if (road->n_l > 1 && in_transition(road, s, r, &t)) {
    const obx_road_lane_section* P = &road->lane[L->prev];
    const double pl = P->d_l[P->n_left] + P->extra_width;
    const double pr = P->d_r[P->n_right] - P->extra_width;
    const double f = blend_factor(t);
    lft = pl + (lft - pl) * f;
    rgt = pr + (rgt - pr) * f;
  }
  *left = lft;
  *right = rgt;
}

void Calc_Lane_Info(const obx_road* road, double s, int32_t r, double b, int32_t clamp, double* d,
                    double* dd, double* ka, double* kb) {
  // A not-a-number lane value is treated as the centre lane.
  if (std::isnan(b)) b = 0.0;
  const obx_road_lane_section* L = &road->lane[r];
  double v = lane_position(L, b, clamp);
  double t;
  *dd = *ka = *kb = 0.0;
  // Outside a transition the lateral offset is constant along s, so the slope and both curvature
  // terms stay at the zeros set above.
  if (in_transition(road, s, r, &t)) {
    const double l = L->transition;
    const double m = lane_position(&road->lane[L->prev], b, clamp);
    // G is the mean lateral gradient over the transition and W the derivative of blend_factor, so
    // dd = G · W is dv/ds; ka is the second derivative divided by 1 + dd², the rate of change of
    // the angle atan(dd), and kb is dd divided by l. Example: m = 0, v = 3.5, l = 20, t = 0.5 give
    // G = 0.175, W = 1.5, dd = 0.2625, v = 1.75, ka = 0 and kb ≈ 0.0131.
    const double G = (v - m) / l;
    const double W = 6.0 * t * (1.0 - t);
    v = m + blend_factor(t) * (v - m);
    *dd = G * W;
    *ka = 6.0 * G * (1.0 - 2.0 * t) / ((1.0 + *dd * *dd) * l);
    *kb = G * W / l;
  }
  *d = v;
}

void Calc_LaneIdx(const obx_road* road, double s, int32_t r, double d, double* lane) {
  const obx_road_lane_section* L = &road->lane[r];
  double t;
  // Inside the transition the centres are blended with the previous section by the same smooth
  // factor as the positions; outside, prev is null and the factor of 1 is not used.
  if (in_transition(road, s, r, &t))
    *lane = lane_index(L, &road->lane[L->prev], blend_factor(t), d);
  else
    *lane = lane_index(L, nullptr, 1.0, d);
}

void Eval_Road_HorizontalProfile(SimStruct*, obx_road_work* w) {
  // Nothing is written until the block's internal data exist and the road counts as ready.
  if (w == nullptr || w->idata == nullptr || !obx_road_ready(w->road)) return;
  const obx_road* road = w->road;
  obx_road_idata* id = w->idata;
  const obx_road_inputs* in = w->in;
  const obx_road_outputs* o = w->out;
  obx_road_vector_idx* vx = id->vector_idx;
  const double L = road->length;
  int32_t scratch;

  // 1. The lane change moves on while any point has still to reach its lane.
  const double v_lat = obx_road_in(in, 8, 0);
  if (id->target_lane_reached != nullptr) {
    bool pending = false;
    // The lane change continues while at least one preview point still has its flag clear; the
    // flags are cleared when a new request starts below.
    for (int i = 0; i < OBX_ROAD_N_PREVIEW; ++i) pending = pending || id->target_lane_reached[i] == 0;
    // The shared position lc_pos moves by speed times step in the direction chosen at the last
    // request. Example: a lateral speed of 0.5 and a step of 0.01 move it 0.005 per call. This
    // happens before the points are placed, so a new request found for point 0 below resets lc_pos
    // after this move in the same call.
    if (pending && v_lat > 0.0) id->lc_pos += v_lat * id->step_size * id->lc_dir;
  }

  // 2. Preview points.
  const double s_veh = obx_road_out_get(o, 3, 0);
  const double d_veh = obx_road_out_get(o, 5, 0);
  const int32_t clamp = obx_road_to_int(obx_road_in(in, 9, 0));
  for (int i = 0; i < OBX_ROAD_N_PREVIEW; ++i) {
    const double s_i = GetModified_S(s_veh + obx_road_in(in, 5, i), L, road->closed);
    int32_t* xy_hint = obx_road_hint(vx != nullptr ? vx->Pre_xy_idx : nullptr, i, &scratch);
    double x, y, psi, kappa;
    const int32_t seg = obx_road_centerline(road, s_i, xy_hint, &x, &y, &psi, &kappa);
    int32_t l_scratch;
    int32_t* l_hint = obx_road_hint(vx != nullptr ? vx->Pre_l_idx : nullptr, i, &l_scratch);
    const int32_t sec = obx_road_find_section(road, s_i, l_hint);
    const double lane_value = obx_road_in(in, 7, i);
    double d_i, dd, ka, kb;
    Calc_Lane_Info(road, s_i, sec, lane_value, clamp, &d_i, &dd, &ka, &kb);

    // Only the first preview point publishes the road width, the 1-based section and segment
    // numbers and the vehicle's real-valued lane index, and only it detects new lane-change
    // requests.
    if (i == 0) {
      double left, right, lane_idx;
      Calc_Road_Width(road, s_i, sec, &left, &right);
      obx_road_out_set(o, 7, 10, left - right);
      obx_road_out_set(o, 7, 11, sec + 1.0);
      obx_road_out_set(o, 7, 0, seg + 1.0);
      Calc_LaneIdx(road, s_i, sec, d_veh, &lane_idx);
      obx_road_out_set(o, 6, 0, lane_idx);
      // A change of either the commanded lateral speed or point 0's lane value counts as a new
      // request; the other points' lane values do not start one.
      if (v_lat != id->lc_v_lat || lane_value != id->lc_lane) {
        // A new request: the path leaves from where the vehicle is now.
        id->lc_pos = d_veh;
        if (id->target_lane_reached != nullptr)
          for (int k = 0; k < OBX_ROAD_N_PREVIEW; ++k) id->target_lane_reached[k] = 0;
        // The direction comes from point 0's target relative to the vehicle; an equal position
        // picks −1.
        id->lc_dir = d_i <= d_veh ? -1.0 : 1.0;
        id->lc_v_lat = v_lat;
        id->lc_lane = lane_value;
      }
    }

    // With a lateral speed of zero or less, or without the flags, each point goes straight to its
    // target.
    if (v_lat > 0.0 && id->target_lane_reached != nullptr && id->target_lane_reached[i] == 0) {
      // Every point has its own target d_i but follows the shared lc_pos; it is held at lc_pos
      // until lc_pos has reached or passed its target in the direction of travel, after which its
      // flag stays set until the next request.
      const bool reached = id->lc_dir == -1.0 ? id->lc_pos <= d_i : d_i <= id->lc_pos;
      if (reached)
        id->target_lane_reached[i] = 1;
      else
        d_i = id->lc_pos;
    }

    // F scales centre-line quantities to the path at offset d_i; the negated test floors it at
    // 0.001, also for not-a-number, so the divisions below never use zero or a negative value when
    // the offset reaches the centre of curvature. Example: kappa 0.01 and d_i 3.5 give F = 0.965.
    double F = 1.0 - kappa * d_i;
    if (!(F >= 0.001)) F = 0.001;
    if (i == 0) {
      // The heading of point 0 adds the angle of the lateral slope dd, and its curvature uses ka.
      obx_road_out_set(o, 7, 7, psi + std::atan(dd / F));
      obx_road_out_set(o, 17, 0, kappa / F + ka / (F * F));
    } else if (road->closed == 0 && s_i == L) {
      obx_road_out_set(o, 17, i, -1.0);
    } else {
      obx_road_out_set(o, 17, i, kappa / F + kb / (F * F));
    }
    double px, py;
    // The offset from input 6 is added after the lane change, so it shifts the point but not the
    // lane-change path.
    offset_point(x, y, psi, d_i + obx_road_in(in, 6, i), &px, &py);
    obx_road_out_set(o, 15, i, px);
    obx_road_out_set(o, 16, i, py);
  }

  // 3. Fellow vehicles.
  int32_t n_f = obx_road_in_width(in, 10);
  // Never more fellows than there is stored state for.
  if (n_f > id->n_f) n_f = id->n_f;
  if (id->d_fellow == nullptr || id->v_lat_fellow == nullptr || id->laneidx_fellow == nullptr ||
      id->d_prev_vlat_fellow == nullptr || id->lane_reached_fellow == nullptr ||
      id->sign_v_lat_fellow == nullptr)
    n_f = 0;  // the fellows' memory could not be allocated at start
  // The stride stays the input's full width even when fewer fellows are processed, so row r of
  // fellow k sits at r · width + k.
  const int32_t rows = obx_road_in_width(in, 10);  // row stride of output 18
  auto row = [&](int r, int32_t k, double v) {
    // The product is formed in 64 bits before it is narrowed.
    obx_road_out_set(o, 18, static_cast<int32_t>(static_cast<int64_t>(r) * rows + k), v);
  };
  for (int32_t k = 0; k < n_f; ++k) {
    // A fellow whose input 15 is zero gets the listed rows set to zero and keeps its lane-change
    // state unchanged.
    if (obx_road_in(in, 15, k) == 0.0) {
      static constexpr int kZeroRows[] = {0, 1, 3, 6, 7, 8, 9, 10};
      for (int r : kZeroRows) row(r, k, 0.0);
      continue;
    }
    const double s_k = GetModified_S(obx_road_in(in, 10, k), L, road->closed);
    int32_t* xy_hint = obx_road_hint(vx != nullptr ? vx->Fell_xy_idx : nullptr, k, &scratch);
    double x, y, psi, kappa;
    const int32_t seg = obx_road_centerline(road, s_k, xy_hint, &x, &y, &psi, &kappa);
    int32_t l_scratch;
    int32_t* l_hint = obx_road_hint(vx != nullptr ? vx->Fell_l_idx : nullptr, k, &l_scratch);
    const int32_t sec = obx_road_find_section(road, s_k, l_hint);
    const double lane_value = obx_road_in(in, 12, k);
    const double v_k = obx_road_in(in, 13, k);
    double d, dd, ka, kb;
    Calc_Lane_Info(road, s_k, sec, lane_value, obx_road_to_int(obx_road_in(in, 14, k)), &d, &dd,
                   &ka, &kb);

    // A new request starts from the fellow's last published position, which includes its offset
    // from input 11.
    if (v_k != id->v_lat_fellow[k] || lane_value != id->laneidx_fellow[k]) {
      id->d_prev_vlat_fellow[k] = id->d_fellow[k];
      id->lane_reached_fellow[k] = 0;
      // The direction comes from the target relative to that start; a target equal to the start
      // counts as reached at once and leaves the previous sign.
      if (d < id->d_fellow[k])
        id->sign_v_lat_fellow[k] = -1.0;
      else if (d == id->d_fellow[k])
        id->lane_reached_fellow[k] = 1;
      else
        id->sign_v_lat_fellow[k] = 1.0;
      id->v_lat_fellow[k] = v_k;
      id->laneidx_fellow[k] = lane_value;
    }
    if (id->lane_reached_fellow[k] == 0 && v_k > 0.0) {
      // Example: a lateral speed of 1, sign −1 and a step of 0.01 lower the position by 0.01 per
      // call.
      id->d_prev_vlat_fellow[k] += v_k * id->sign_v_lat_fellow[k] * id->step_size;
      // Reached once the moving position meets or passes the target; until then the fellow is held
      // at the moving position.
      const bool reached = id->sign_v_lat_fellow[k] <= 0.0 ? id->d_prev_vlat_fellow[k] <= d
                                                            : d <= id->d_prev_vlat_fellow[k];
      if (reached)
        id->lane_reached_fellow[k] = 1;
      else
        d = id->d_prev_vlat_fellow[k];
    }

    // The offset from input 11 is added after the lane change and the sum is stored, so the next
    // request starts from this published position.
    const double pos = d + obx_road_in(in, 11, k);
    id->d_fellow[k] = pos;
    row(7, k, pos);
    double lane_idx;
    Calc_LaneIdx(road, s_k, sec, pos, &lane_idx);
    row(8, k, lane_idx);
    row(9, k, seg + 1.0);
    row(10, k, sec + 1.0);
    double px, py;
    offset_point(x, y, psi, pos, &px, &py);
    row(0, k, px);
    row(1, k, py);
    // Same floor as for the preview points; fellows always use ka for their curvature.
    double F = 1.0 - kappa * pos;
    if (!(F >= 0.001)) F = 0.001;
    row(3, k, psi + std::atan(dd / F));
    row(6, k, kappa / F + ka / (F * F));
  }
}
