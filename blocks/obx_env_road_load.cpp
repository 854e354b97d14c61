// Road loader: reads the road data vector into the road structure in bounded
// portions, one call per output step, resuming where the previous call
// stopped.
//
// The vector may come from the host. Nothing in it is trusted: every count
// is checked before it sizes an allocation or a loop, and every element is
// read through el(), which refuses any index outside the length the road
// data handle gives. A refused vector is reported with the text of the block
// being read.
#include <cmath>
#include <cstdint>

#include "blocks/obx_env_road.h"
#include "blocks/simstruc.h"
#include "platform/board.h"

namespace {

// ---- texts ---------------------------------------------------------------

constexpr const char* kTxtNullPtr =
    "obx_env_road (%d): Communication error. The road data pointer is NULL.\n";
// Each text is handed to InfoPrint together with one of the OBX_ROAD_CODE values, through fail or
// alloc.
constexpr const char* kTxtNotAccessible =
    "obx_env_road (%d): The road data memory is no longer accessible while loading.";
constexpr const char* kTxtPtrOverwritten =
    "obx_env_road (%d): The road data pointer was overwritten while loading.";
constexpr const char* kTxtMemOverwritten =
    "obx_env_road (%d): The road data memory was overwritten while loading.";

constexpr const char* kTxtNumGeneral =
    "obx_env_road (%d): Wrong road vector format or communication error.\n Number of general "
    "data values is not correct.\n";
constexpr const char* kTxtGeneralMarker =
    "obx_env_road (%d): Wrong road vector format or communication error. Wrong marker at "
    "beginning of general data block.\n";
constexpr const char* kTxtSegType =
    "obx_env_road (%d): Wrong road vector format or communication error. The segment type index "
    "is out of bounds.\n";
constexpr const char* kTxtSegZero =
    "obx_env_road (%d): Error. Wrong road format. Found a road segment of length zero.\n";
constexpr const char* kTxtLengthNull =
    "obx_env_road (%d): Error. Road can not be evaluated. The road has a total length of NULL.\n";
constexpr const char* kTxtHeightMarker =
    "obx_env_road (%d): Wrong road vector format or communication error. Wrong marker at "
    "beginning of height profile data block.\n";
constexpr const char* kTxtHeightInterp =
    "obx_env_road (%d): Wrong road vector format or communication error. Invalid interpolation "
    "in height profile data block.\n";
constexpr const char* kTxtHeightLast =
    "obx_env_road (%d): Error. Wrong height profile data. The last point is outside of the "
    "road.\n";
constexpr const char* kTxtHeightFirst =
    "obx_env_road (%d): Error. Wrong height profile data: First point not at beginning of "
    "road.\n";
constexpr const char* kTxtHeightClosed =
    "obx_env_road (%d): Error. Wrong height profile data. First point and last point must be "
    "equal if road is closed.\n";
constexpr const char* kTxtHeightClosedSmooth =
    "obx_env_road (%d): Error. Wrong height profile data. First point and last point for "
    "z_smooth must be equal if road is closed.\n";
constexpr const char* kTxtLatMarker =
    "obx_env_road (%d): Wrong road vector format or communication error. Wrong marker at "
    "beginning of lateral profile data block.\n";
constexpr const char* kTxtLatLast =
    "obx_env_road (%d): Error. Wrong lateral slope profile data. Points exist outside of the "
    "road.\n";
constexpr const char* kTxtLatFirst =
    "obx_env_road (%d): Error. Wrong lateral slope profile data. First point not at beginning of "
    "road.\n";
constexpr const char* kTxtLatClosed =
    "obx_env_road (%d): Error. Wrong lateral slope profile data. First point and last points "
    "must be equal if road is closed.\n";
constexpr const char* kTxtLanesMarker =
    "obx_env_road (%d): Wrong road vector format or communication error. Wrong marker at "
    "beginning of lanes data block.\n";
constexpr const char* kTxtFricMarker =
    "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at "
    "beginning of friction map data block.\n";
constexpr const char* kTxtTyreMarker =
    "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at "
    "beginning of tire parameter map data block.\n";
constexpr const char* kTxtSineMarker =
    "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at "
    "beginning of height map (type sine) data block.\n";
constexpr const char* kTxtSineZero =
    "obx_env_road (%d): Wrong road vector format or communication error.\nHeight map of type "
    "sine: The number of sine waves is zero.\n";
constexpr const char* kTxtTrapMarker =
    "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at "
    "beginning of height map (type trapezoid) data block.\n";
constexpr const char* kTxtTrapZero =
    "obx_env_road (%d): Wrong road vector format or communication error.\nHeight map of type "
    "trapezoid: The number of trapezoids is zero.\n";
constexpr const char* kTxtCustMarker =
    "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at "
    "beginning of custom height map data block.\n";
constexpr const char* kTxtEnvMarker =
    "obx_env_road (%d): Wrong road vector format or communication error.\nWrong marker at "
    "beginning of environment data block.\n";
constexpr const char* kTxtEndMarker =
    "obx_env_road (%d): Wrong road vector format or communication error.\nWrong end marker.\n";

constexpr const char* kTxtMemRoad =
    "obx_env_road (%d): Memory for road structure cannot be allocated\nMemory mangement "
    "problem.\n";
constexpr const char* kTxtMemSegS =
    "obx_env_road (%d): Error. Memory for road segments s in internal data structure cannot be "
    "allocated. Memory mangement problem\n";
constexpr const char* kTxtMemSeg =
    "obx_env_road (%d): Error. Memory for road segments in internal data structure cannot be "
    "allocated. Memory mangement problem\n";
constexpr const char* kTxtMemLutT =
    "obx_env_road (%d): Error. Memory for spline LUT (t) in internal data structure cannot be "
    "allocated. Memory management problem.\n";
constexpr const char* kTxtMemLutS =
    "obx_env_road (%d): Error. Memory for spline LUT (s) in internal data structure cannot be "
    "allocated. Memory management problem.\n";
// Macros rather than functions: the string literals are joined at compile time, so each use is a
// constant that the constexpr tables below can hold.
#define OBX_ROAD_MEM_HEIGHT(w)                                                               \
  "obx_env_road (%d): Error. Memory for height profile (" w                                 \
  ") in internal data structure cannot be allocated. Memory management problem.\n"
#define OBX_ROAD_MEM_LAT(w)                                                                  \
  "obx_env_road (%d): Memory for lateral profile (" w                                       \
  ") in internal data structure cannot be allocated. Memory management problem.\n"
#define OBX_ROAD_MEM_LANES(w)                                                                \
  "obx_env_road (%d): Error. Memory for lanes data (" w                                     \
  ") in internal data structure cannot be allocated. Memory management problem.\n"
#define OBX_ROAD_MEM_MAP(w)                                                                  \
  "obx_env_road (%d): Memory for map data (" w                                              \
  ") in internal data structure cannot be allocated\nMemory management problem.\n"
#define OBX_ROAD_MEM_ENV(w)                                                                  \
  "obx_env_road (%d): Memory for environment data (" w                                      \
  ") in internal data structure cannot be allocated\nMemory management problem.\n"

// Texts of one group of maps or areas: marker fault, then the allocation
// texts of s0, se, d0, de and the group's own array.
struct group_texts {
  // Reported by the step that reads the group when an item's first element is not the group's
  // marker, or when the group's count is refused.
  const char* marker;
  const char* mem[5];
  int mem_kind[5];  // InfoPrint kind of each allocation text
};

constexpr group_texts kFricTexts = {
    kTxtFricMarker,
    {OBX_ROAD_MEM_MAP("friction, s0"), OBX_ROAD_MEM_MAP("friction, se"),
     OBX_ROAD_MEM_MAP("friction, d0"), OBX_ROAD_MEM_MAP("friction, de"),
     OBX_ROAD_MEM_MAP("friction, map")},
    {1, 1, 1, 1, 1}};
constexpr group_texts kTyreTexts = {
    kTxtTyreMarker,
    {OBX_ROAD_MEM_MAP("tire parameter, s0"), OBX_ROAD_MEM_MAP("tire parameter, se"),
     "obx_env_road (%d): Memory for map data (tire parameter, d0) in internal data structure "
     "cannot be allocated\nMemory management problem\n",
     OBX_ROAD_MEM_MAP("tire parameter, de"), OBX_ROAD_MEM_MAP("tire parameter, tireparaset")},
    {1, 1, 1, 1, 1}};
constexpr group_texts kSineTexts = {
    kTxtSineMarker,
    {OBX_ROAD_MEM_MAP("height sine, s0"), OBX_ROAD_MEM_MAP("height sine, se"),
     OBX_ROAD_MEM_MAP("height sine, d0"), OBX_ROAD_MEM_MAP("height sine, de"),
     OBX_ROAD_MEM_MAP("height sine, shape")},
    {1, 1, 1, 1, 1}};
constexpr group_texts kTrapTexts = {
    kTxtTrapMarker,
    {OBX_ROAD_MEM_MAP("height trapezoid, s0"), OBX_ROAD_MEM_MAP("height trapezoid, se"),
     OBX_ROAD_MEM_MAP("height trapezoid, d0"), OBX_ROAD_MEM_MAP("height trapezoid, de"),
     OBX_ROAD_MEM_MAP("height trapezoid, shape")},
    {1, 1, 1, 1, 1}};
// The custom map array's text differs from the other groups' texts and is reported with kind 0.
constexpr group_texts kCustTexts = {
    kTxtCustMarker,
    {OBX_ROAD_MEM_MAP("height custom, s0"), OBX_ROAD_MEM_MAP("height custom, se"),
     OBX_ROAD_MEM_MAP("height custom, d0"), OBX_ROAD_MEM_MAP("height custom, de"),
     "obx_env_road: Memory for map data (height custom, map) in internal data structure cannot "
     "be allocated\nMemory management problem.\n"},
    {1, 1, 1, 1, 0}};

// Allocation texts for the three arrays of one grid map in read_maps: s coordinates, d coordinates
// and the grid values.
struct map_texts {
  const char* s;
  const char* d;
  const char* v;
};
constexpr map_texts kFricMapTexts = {OBX_ROAD_MEM_MAP("friction, map, s"),
                                     OBX_ROAD_MEM_MAP("friction, map, d"),
                                     OBX_ROAD_MEM_MAP("friction, map, v")};
constexpr map_texts kCustMapTexts = {OBX_ROAD_MEM_MAP("custom height map, s"),
                                     OBX_ROAD_MEM_MAP("custom height map, d"),
                                     OBX_ROAD_MEM_MAP("custom height map, v")};

// ---- one loading call -----------------------------------------------------

struct load_ctx {
  // Built afresh by each obx_road_load call, so bad starts clear on every call and reports only
  // that call's reads.
  obx_road_work* w;
  obx_road_idata* id;
  obx_road* r;
  const obx_road_real4* v;  // the vector
  int64_t len;              // its length in elements
  // Per-call limits: P0 items, P1 elements and P2 slopes, as the steps below use them.
  obx_road_portions p;
  bool bad;                 // an element outside the vector was asked for
};

// Element i of the vector, or 0.0 with the fault noted.
inline double el(load_ctx& c, int64_t i) {
  // Both ends are checked, so an index computed from a negative or oversized count reads 0.0; bad
  // stays set for the rest of the call, letting one check after several reads cover them all.
  if (i < 0 || i >= c.len) {
    c.bad = true;
    return 0.0;
  }
  return c.v[i];
}

// Same bounds as el; the conversion itself is left to obx_road_to_int.
inline int32_t el_int(load_ctx& c, int64_t i) { return obx_road_to_int(el(c, i)); }

int fail(const char* text, int code) {
  // Always returns 1, so callers can report and leave in one statement.
  InfoPrint(1, text, code, 0);
  return 1;
}

// Elements left from the read position.
inline int64_t left(const load_ctx& c) { return c.len - c.id->load.pos; }

// A count that sizes arrays: at least lo, at most the cap, and its items (of
// at least per_item elements each, plus fixed elements) must fit in what is
// left of the vector.
bool count_ok(const load_ctx& c, int32_t n, int32_t lo, int64_t per_item, int64_t fixed) {
  // A count below lo, including a negative one, or above OBX_ROAD_MAX_COUNT is refused first; n is
  // widened to 64 bits before the product so a large count cannot wrap into a small size. Example:
  // 10 segments of at least 6 elements need 60 elements left, so with 50 left the count is
  // refused.
  if (n < lo || n > OBX_ROAD_MAX_COUNT) return false;
  return fixed + per_item * static_cast<int64_t>(n) <= left(c);
}

template <class T>
T* alloc(uint32_t n, const char* text, int kind = 1) {
  // A null result is reported with the given text and kind and handed back, so each caller only
  // has to test it and return 1.
  T* p = static_cast<T*>(memory_allocate_privat(n, sizeof(T)));
  if (p == nullptr) InfoPrint(kind, text, OBX_ROAD_CODE_ALLOC, 0);
  return p;
}

void set_out(const obx_road_outputs* o, int port, int i, double v) {
  // A missing output, a missing port or an index past the port's width leaves the value unwritten
  // without any report.
  if (o == nullptr || o->y[port] == nullptr || i >= o->width[port]) return;
  o->y[port][i] = v;
}

// The road data handle on input 18.
struct handle {
  // Words 0, 1 and 3 of the handle; any word that cannot be read stays zero.
  uint32_t valid, addr, len;
};

handle read_handle(const obx_road_inputs* in) {
  handle h{0, 0, 0};
  if (in == nullptr || in->u[18] == nullptr) return h;
  const int32_t wd = in->width[18];
  auto word = [&](int i) -> uint32_t {
    // A word beyond the input's width or with a null pointer reads as 0, so an absent handle is
    // simply not valid.
    if (i >= wd || in->u[18][i] == nullptr) return 0;
    return *static_cast<const uint32_t*>(in->u[18][i]);
  };
  h.valid = word(0);
  h.addr = word(1);
  h.len = word(3);
  return h;
}

// ---- segments -------------------------------------------------------------

double spline_t_of_s(const obx_road_segment* g, double s) {
  // i is kept at most two below the end so that i + 1 stays inside the table; t is then
  // interpolated linearly in s. Example: lut_s 10 and 12 with lut_t 0.2 and 0.25 give t = 0.225 at
  // s = 11.
  int32_t i = find_index(s, g->lut_s, OBX_ROAD_SPLINE_LUT, 0);
  if (i == OBX_ROAD_SPLINE_LUT - 1) i = OBX_ROAD_SPLINE_LUT - 2;
  return g->lut_t[i] +
         (g->lut_t[i + 1] - g->lut_t[i]) * (s - g->lut_s[i]) / (g->lut_s[i + 1] - g->lut_s[i]);
}

double spline_curvature(const obx_road_segment* g, double t) {
  // Signed curvature of the cubic (x(t), y(t)) from its first and second derivatives: (x'y'' −
  // x''y') / (x'² + y'²)^1.5.
  const double xd = g->bx + 2.0 * g->cx * t + 3.0 * g->dx * t * t;
  const double yd = g->by + 2.0 * g->cy * t + 3.0 * g->dy * t * t;
  const double xdd = 2.0 * g->cx + 6.0 * g->dx * t;
  const double ydd = 2.0 * g->cy + 6.0 * g->dy * t;
  return (xd * ydd - xdd * yd) / std::pow(xd * xd + yd * yd, 1.5);
}

// Reads the segment at the read position; returns 0 or 1 after a report.
int read_segment(load_ctx& c, int32_t i) {
  obx_road_load_state& ls = c.id->load;
  const int32_t p = ls.pos;
  // The marker both identifies the segment type and is range-checked before it indexes kLen.
  const int32_t marker = el_int(c, p);
  if (c.bad || marker < OBX_ROAD_MARK_STRAIGHT || marker > OBX_ROAD_MARK_SPLINE)
    return fail(kTxtSegType, OBX_ROAD_CODE_FORMAT);
  obx_road_segment* g = &c.r->seg[i];
  g->type = marker - 11111;
  // Element counts per type, matching the advance of the read position in the switch below, so the
  // whole segment must fit before any of it is read.
  static constexpr int32_t kLen[5] = {0, 6, 7, 8, 12};
  if (kLen[g->type] > c.len - p) return fail(kTxtSegType, OBX_ROAD_CODE_FORMAT);
  g->L = el(c, p + 1);
  // Not-a-number fails this test too: a segment must have a real length.
  if (!(g->L >= 1e-14)) return fail(kTxtSegZero, OBX_ROAD_CODE_FORMAT);
  g->x0 = el(c, p + 2);
  g->y0 = el(c, p + 3);
  // The segment's start position is taken from the vector rather than summed; only the total
  // length accumulates.
  c.r->seg_s[i] = el(c, p + 4);
  g->psi0 = el(c, p + 5);
  g->cos_psi0 = std::cos(g->psi0);
  g->sin_psi0 = std::sin(g->psi0);
  c.r->length += g->L;
  switch (g->type) {
    case OBX_ROAD_SEG_STRAIGHT: ls.pos += 6; break;
    case OBX_ROAD_SEG_ARC:
      g->kappa = el(c, p + 6);
      ls.pos += 7;
      break;
    case OBX_ROAD_SEG_CLOTHOID: {
      g->kappa = el(c, p + 6);
      // c is the curvature's rate of change over the segment. Example: start curvature 0, end
      // curvature 0.01 and length 100 give c = 0.0001.
      g->c = (el(c, p + 7) - g->kappa) / g->L;
      // A rate this close to zero is a constant curvature, and the segment is stored as an arc.
      if (std::fabs(g->c) >= 1e-14) {
        // s_shift is the distance from the point of zero curvature to the segment start and theta0
        // the heading reached there; these, A and the Fresnel integrals C0 and S0 at the start are
        // stored in the segment.
        g->s_shift = g->kappa / g->c;
        const double theta0 = g->c * g->s_shift * g->s_shift / 2.0;
        g->cos_theta0 = std::cos(theta0);
        g->sin_theta0 = std::sin(theta0);
        g->A = std::sqrt(std::fabs(g->c) * 0.318309886183791);
        FresnelIntegral(g->A * g->s_shift, &g->C0, &g->S0);
      } else {
        g->type = OBX_ROAD_SEG_ARC;
      }
      ls.pos += 8;
      break;
    }
    case OBX_ROAD_SEG_SPLINE: {
      // The constant terms are zero, so the cubic starts at the origin of its own coordinates.
      g->ax = 0.0;
      g->ay = 0.0;
      g->bx = el(c, p + 6);
      g->cx = el(c, p + 7);
      g->dx = el(c, p + 8);
      g->by = el(c, p + 9);
      g->cy = el(c, p + 10);
      g->dy = el(c, p + 11);
      g->lut_t = alloc<double>(OBX_ROAD_SPLINE_LUT, kTxtMemLutT);
      // On a failed allocation the segment keeps what was set so far; free_road releases whichever
      // tables exist.
      if (g->lut_t == nullptr) return 1;
      g->lut_s = alloc<double>(OBX_ROAD_SPLINE_LUT, kTxtMemLutS);
      if (g->lut_s == nullptr) return 1;
      // The tables must be filled before spline_t_of_s reads them below.
      calc_spline_lut(g);
      double k[7];
      // Curvature at seven points evenly spaced in arc length: 0, L/6, ..., L.
      for (int n = 0; n < 7; ++n) k[n] = spline_curvature(g, spline_t_of_s(g, g->L * n / 6.0));
      g->kappa = k[0];
      g->kappa_end = k[6];
      // Simpson's rule over each third gives the integral of curvature in u = s/L up to u = 1/3,
      // 2/3 and 1.
      const double I1 = (k[0] + 4.0 * k[1] + k[2]) / 18.0;
      const double I2 = I1 + (k[2] + 4.0 * k[3] + k[4]) / 18.0;
      const double I3 = I2 + (k[4] + 4.0 * k[5] + k[6]) / 18.0;
      // Coefficients of th_a·u + th_b·u² + th_c·u³, the cubic through (0, 0), (1/3, I1), (2/3, I2)
      // and (1, I3); for instance th_a + th_b + th_c reduces to I3.
      g->th_a = 9.0 * I1 - 4.5 * I2 + I3;
      g->th_b = -22.5 * I1 + 18.0 * I2 - 4.5 * I3;
      g->th_c = 13.5 * I1 - 13.5 * I2 + 4.5 * I3;
      ls.pos += 12;
      break;
    }
  }
  // Any read past the vector during the segment is reported with the segment-type text.
  return c.bad ? fail(kTxtSegType, OBX_ROAD_CODE_FORMAT) : 0;
}

// ---- lanes ----------------------------------------------------------------

int read_lane_section(load_ctx& c, int32_t i) {
  obx_road_load_state& ls = c.id->load;
  obx_road* r = c.r;
  const int32_t p = ls.pos;
  const int32_t nl = el_int(c, p);
  const int32_t nr = el_int(c, p + 1);
  // A section needs its 4 header elements plus three arrays of nl + 1 and three of nr + 1
  // elements, counted in 64 bits. Example: nl = 2 and nr = 1 need 4 + 9 + 6 = 19 elements.
  if (c.bad || nl < 0 || nr < 0 || nl > OBX_ROAD_MAX_COUNT || nr > OBX_ROAD_MAX_COUNT ||
      4 + 3 * (static_cast<int64_t>(nl) + 1) + 3 * (static_cast<int64_t>(nr) + 1) > left(c))
    return fail(kTxtLanesMarker, OBX_ROAD_CODE_FORMAT);
  obx_road_lane_section* L = &r->lane[i];
  L->n_left = nl;
  L->n_right = nr;
  L->transition = el(c, p + 2);
  L->extra_width = el(c, p + 3);
  // The first section's predecessor is the last section on a closed road and the section itself on
  // an open one; Calc_Lane_Info and Calc_Road_Width blend with it during a transition.
  L->prev = i > 0 ? i - 1 : (r->closed ? r->n_l - 1 : 0);
  ls.pos += 4;
  // Index 0 of every array is the centre lane, so each side holds its lane count plus one.
  const uint32_t ul = static_cast<uint32_t>(nl) + 1, ur = static_cast<uint32_t>(nr) + 1;
  if (!(L->d_r = alloc<double>(ur, OBX_ROAD_MEM_LANES("d_r")))) return 1;
  if (!(L->d_l = alloc<double>(ul, OBX_ROAD_MEM_LANES("d_l")))) return 1;
  if (!(L->d_center_r = alloc<double>(ur, OBX_ROAD_MEM_LANES("d_center_r")))) return 1;
  if (!(L->d_center_l = alloc<double>(ul, OBX_ROAD_MEM_LANES("d_center_l")))) return 1;
  if (!(L->lanewidth_r = alloc<double>(ur, OBX_ROAD_MEM_LANES("lanewidth_r")))) return 1;
  if (!(L->lanewidth_l = alloc<double>(ul, OBX_ROAD_MEM_LANES("lanewidth_l")))) return 1;
  if (!(L->linewidth_r = alloc<double>(ur, OBX_ROAD_MEM_LANES("linewidth_r")))) return 1;
  if (!(L->linewidth_l = alloc<double>(ul, OBX_ROAD_MEM_LANES("linewidth_l")))) return 1;
  if (!(L->linetype_r = alloc<int32_t>(ur, OBX_ROAD_MEM_LANES("linetype_r")))) return 1;
  if (!(L->linetype_l = alloc<int32_t>(ul, OBX_ROAD_MEM_LANES("linetype_l")))) return 1;
  // Per side: nl + 1 boundary offsets, then nl + 1 line widths, then nl + 1 line types; the right
  // side follows in the same layout.
  int32_t q = ls.pos;
  for (int32_t j = 0; j <= nl; ++j) {
    L->d_l[j] = el(c, q + j);
    L->linewidth_l[j] = el(c, q + nl + 1 + j);
    L->linetype_l[j] = el_int(c, q + 2 * nl + 2 + j);
  }
  q += 3 * (nl + 1);
  for (int32_t j = 0; j <= nr; ++j) {
    L->d_r[j] = el(c, q + j);
    L->linewidth_r[j] = el(c, q + nr + 1 + j);
    L->linetype_r[j] = el_int(c, q + 2 * nr + 2 + j);
  }
  q += 3 * (nr + 1);
  ls.pos = q;
  if (c.bad) return fail(kTxtLanesMarker, OBX_ROAD_CODE_FORMAT);
  // The centre lane lies between d_l[0] and d_r[0] and is stored at index 0 of both sides, so
  // lookups from either side agree. Example: 1.75 and −1.75 give centre 0 and width 3.5.
  L->d_center_l[0] = L->d_center_r[0] = (L->d_l[0] + L->d_r[0]) / 2.0;
  L->lanewidth_l[0] = L->lanewidth_r[0] = L->d_l[0] - L->d_r[0];
  for (int32_t j = 1; j <= nl; ++j) {
    L->d_center_l[j] = (L->d_l[j] + L->d_l[j - 1]) / 2.0;
    L->lanewidth_l[j] = L->d_l[j] - L->d_l[j - 1];
  }
  for (int32_t j = 1; j <= nr; ++j) {
    L->d_center_r[j] = (L->d_r[j] + L->d_r[j - 1]) / 2.0;
    // Right widths are inner minus outer boundary, positive as long as the offsets decrease
    // outward.
    L->lanewidth_r[j] = L->d_r[j - 1] - L->d_r[j];
  }
  return 0;
}

// ---- maps -------------------------------------------------------------------

// Allocates one group's extent arrays and its own array of n items.
template <class T>
int alloc_group(obx_road_extent* e, T** items, int32_t n, const group_texts& t) {
  // The count is set first, so free_road and free_maps see it even if an allocation below fails.
  e->n = n;
  const uint32_t un = static_cast<uint32_t>(n);
  if (!(e->s0 = alloc<double>(un, t.mem[0], t.mem_kind[0]))) return 1;
  if (!(e->se = alloc<double>(un, t.mem[1], t.mem_kind[1]))) return 1;
  if (!(e->d0 = alloc<double>(un, t.mem[2], t.mem_kind[2]))) return 1;
  if (!(e->de = alloc<double>(un, t.mem[3], t.mem_kind[3]))) return 1;
  if (!(*items = alloc<T>(un, t.mem[4], t.mem_kind[4]))) return 1;
  return 0;
}

// Friction or custom height maps (steps 17 and 21) by sub-steps. Returns 0
// with *ended set when the call ends, 0 with *ended clear when the group is
// done, 1 after a report.
int read_maps(load_ctx& c, obx_road_extent* e, obx_road_map* maps, int32_t marker,
              const char* marker_text, const map_texts& mt, bool* ended) {
  obx_road_load_state& ls = c.id->load;
  *ended = false;
  // Each item passes through sub-steps 0 (header), 1 (s coordinates), 2 (d coordinates), 3 (grid
  // values) and a closing sub-step; item, substep and index live in the load state, so a later
  // call resumes mid-array.
  while (ls.item < e->n) {
    obx_road_map* m = &maps[ls.item];
    switch (ls.substep) {
      case 0: {
        const int32_t p = ls.pos;
        // Item layout: marker, s0, d0, ns, nd, then ns s values, nd d values and ns · nd grid
        // values.
        if (el_int(c, p) != marker || c.bad) return fail(marker_text, OBX_ROAD_CODE_FORMAT);
        const double s0 = el(c, p + 1), d0 = el(c, p + 2);
        const int32_t ns = el_int(c, p + 3), nd = el_int(c, p + 4);
        // A grid needs two points to interpolate between; the values must fit
        // in what is left of the vector.
        if (c.bad || ns < 2 || nd < 2 || ns > OBX_ROAD_MAX_COUNT || nd > OBX_ROAD_MAX_COUNT ||
            static_cast<int64_t>(ns) * nd > OBX_ROAD_MAX_COUNT ||
            5 + static_cast<int64_t>(ns) + nd + static_cast<int64_t>(ns) * nd > left(c))
          return fail(marker_text, OBX_ROAD_CODE_FORMAT);
        e->s0[ls.item] = s0;
        e->d0[ls.item] = d0;
        m->n_s = ns;
        m->n_d = nd;
        if (!(m->s = alloc<double>(static_cast<uint32_t>(ns), mt.s))) return 1;
        if (!(m->d = alloc<double>(static_cast<uint32_t>(nd), mt.d))) return 1;
        // The product fits, as ns · nd was checked against OBX_ROAD_MAX_COUNT above.
        if (!(m->v = alloc<double>(static_cast<uint32_t>(ns) * static_cast<uint32_t>(nd), mt.v)))
          return 1;
        ls.pos += 5;
        // The portion count starts at the first coordinate after the header.
        ls.mark = ls.pos;
        ls.index = 0;
        ls.substep = 1;
        break;
      }
      case 1:
      case 2:
      case 3: {
        double* dst = ls.substep == 1 ? m->s : ls.substep == 2 ? m->d : m->v;
        const int32_t n = ls.substep == 1 ? m->n_s : ls.substep == 2 ? m->n_d : m->n_s * m->n_d;
        while (ls.index < n) {
          dst[ls.index] = el(c, ls.pos);
          if (c.bad) return fail(marker_text, OBX_ROAD_CODE_FORMAT);
          ++ls.pos;
          ++ls.index;
          // The call ends once more than P1 elements were read since the mark. Example: P1 = 100
          // returns after the 101st element, with pos and index kept so the next call continues in
          // the same array.
          if (ls.pos - ls.mark > c.p.P1) {
            ls.mark = ls.pos;
            *ended = true;
            return 0;
          }
        }
        ls.index = 0;
        ++ls.substep;
        break;
      }
      default:
        // The map's far corner is its origin plus its last grid coordinate. Example: s0 = 50 and a
        // last s of 20 give se = 70.
        e->se[ls.item] = e->s0[ls.item] + m->s[m->n_s - 1];
        e->de[ls.item] = e->d0[ls.item] + m->d[m->n_d - 1];
        ls.substep = 0;
        ++ls.item;
        break;
    }
  }
  return 0;
}

// After an area or shape map: end the call when more than P1 elements were
// read since the mark.
bool portion_spent(load_ctx& c) {
  obx_road_load_state& ls = c.id->load;
  // Checked after a whole item, so a call may read up to one item more than P1 elements.
  if (ls.pos - ls.mark > c.p.P1) {
    ls.mark = ls.pos;
    return true;
  }
  return false;
}

// (Re)allocates n arrays of count + 1 reals each (room for the point the
// loader may append); returns 1 after a report.
int prepare_profile_arrays(double** a, int n, int32_t count, const char* const* texts) {
  for (int k = 0; k < n; ++k) {
    // Arrays already present are released and nulled first, so after a failing allocation the
    // caller's list holds only fresh arrays or null.
    free_privat(a[k]);
    a[k] = nullptr;
  }
  for (int k = 0; k < n; ++k)
    if (!(a[k] = alloc<double>(static_cast<uint32_t>(count) + 1, texts[k]))) return 1;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------

obx_road* new_road() {
  obx_road* r = static_cast<obx_road*>(memory_allocate_privat(1, sizeof(obx_road)));
  if (r == nullptr) {
    InfoPrint(1, kTxtMemRoad, OBX_ROAD_CODE_ALLOC, 0);
    return nullptr;
  }
  // Defaults for the friction value and tyre set until the general block sets them in step 1.
  r->mu_default = 1.0;
  r->tyre_default = 1;
  return r;
}

namespace {
void free_extent(obx_road_extent* e) {
  free_privat(e->s0);
  free_privat(e->se);
  free_privat(e->d0);
  free_privat(e->de);
}
void free_maps(obx_road_map* maps, int32_t n) {
  // Null maps are skipped; otherwise n is the count stored in the group's extent.
  if (maps == nullptr) return;
  for (int32_t i = 0; i < n; ++i) {
    free_privat(maps[i].s);
    free_privat(maps[i].d);
    free_privat(maps[i].v);
  }
  free_privat(maps);
}
}  // namespace

void free_road(obx_road* r) {
  if (r == nullptr) return;
  // The counts are set before their arrays are allocated, and the arrays
  // are zero-filled, so a partly loaded road frees cleanly.
  if (r->seg != nullptr) {
    // Spline tables hang off the segments, so they are released before the segment array.
    for (int32_t i = 0; i < r->n_seg; ++i) {
      free_privat(r->seg[i].lut_t);
      free_privat(r->seg[i].lut_s);
    }
  }
  free_privat(r->seg);
  free_privat(r->seg_s);
  free_privat(r->h_s);
  free_privat(r->h_z);
  free_privat(r->h_slopes);
  free_privat(r->h_zsmooth);
  free_privat(r->q_s);
  free_privat(r->q_q);
  free_privat(r->q_slopes);
  if (r->lane != nullptr) {
    // Each section's arrays are released before the section array itself.
    for (int32_t i = 0; i < r->n_l; ++i) {
      obx_road_lane_section* L = &r->lane[i];
      free_privat(L->d_l);
      free_privat(L->d_r);
      free_privat(L->d_center_r);
      free_privat(L->d_center_l);
      free_privat(L->lanewidth_r);
      free_privat(L->lanewidth_l);
      free_privat(L->linewidth_l);
      free_privat(L->linewidth_r);
      free_privat(L->linetype_l);
      free_privat(L->linetype_r);
    }
  }
  free_privat(r->lane);
  free_privat(r->lane_s);
  free_extent(&r->fric);
  free_maps(r->fric_map, r->fric.n);
  free_extent(&r->tyre);
  free_privat(r->tyre_set);
  free_extent(&r->sine);
  free_privat(r->sine_shape);
  free_extent(&r->trap);
  free_privat(r->trap_shape);
  free_extent(&r->cust);
  free_maps(r->cust_map, r->cust.n);
  free_privat(r->env_s);
  free_privat(r->env);
  free_privat(r);
}

void calc_spline_lut(obx_road_segment* g) {
  g->lut_t[0] = 0.0;
  g->lut_s[0] = 0.0;
  double t = 0.0, sum = 0.0;
  int k = 1;
  // t advances in steps of 0.01, and arc length grows by the speed at the start of each step times
  // 0.01.
  for (int j = 1; j <= 99; ++j) {
    const double xd = g->bx + 2.0 * g->cx * t + 3.0 * g->dx * t * t;
    const double yd = g->by + 2.0 * g->cy * t + 3.0 * g->dy * t * t;
    // The added 1e-18 keeps lut_s strictly increasing even where the speed is zero, so
    // spline_t_of_s never divides by a zero gap.
    sum += std::sqrt(xd * xd + yd * yd) * 0.01 + 1e-18;
    t += 0.01;
    // Every fifth step is stored: entries 1 to 19 at t = 0.05, 0.10, ..., 0.95.
    if (j % 5 == 0) {
      g->lut_t[k] = t;
      g->lut_s[k] = sum;
      ++k;
    }
  }
  // The last entry is pinned to t = 1 and the segment's stated length, so s = L maps exactly to
  // the end of the curve.
  g->lut_t[OBX_ROAD_SPLINE_LUT - 1] = 1.0;
  g->lut_s[OBX_ROAD_SPLINE_LUT - 1] = g->L;
}

void reset_vector_idx_structure(obx_road_vector_idx* x, const obx_road_idata* id) {
  // Zeroing every hint array makes the next lookups start from index 0 of the new road's arrays;
  // missing arrays are skipped.
  if (x == nullptr || id == nullptr) return;
  auto clear = [](int32_t* a, int32_t n) {
    if (a == nullptr) return;
    for (int32_t i = 0; i < n; ++i) a[i] = 0;
  };
  clear(x->CP_xy_idx, id->n_cp);
  clear(x->CP_z_idx, id->n_cp);
  clear(x->CP_q_idx, id->n_cp);
  clear(x->CP_l_idx, id->n_cp);
  clear(x->CP_e_idx, id->n_cp);
  clear(x->Pre_xy_idx, OBX_ROAD_N_PREVIEW);
  clear(x->Pre_l_idx, OBX_ROAD_N_PREVIEW);
  clear(x->Fell_xy_idx, id->n_f);
  clear(x->Fell_z_idx, id->n_f);
  clear(x->Fell_q_idx, id->n_f);
  clear(x->Fell_l_idx, id->n_f);
  clear(x->Fell_e_idx, id->n_f);
  clear(x->LaneSens_xy_idx, id->n_ls);
  clear(x->LaneSens_z_idx, id->n_ls);
  clear(x->LaneSens_q_idx, id->n_ls);
  clear(x->LaneSens_l_idx, id->n_ls);
}

int obx_road_load(obx_road_work* w, const obx_road_portions& portions) {
  // Each call does one part of the load and returns 0 while it goes on or 1 after a report;
  // ls.step says which part comes next.
  if (w == nullptr || w->idata == nullptr) return 1;
  obx_road_idata* id = w->idata;
  obx_road_load_state& ls = id->load;
  // The handle is read on every call, so a change during loading can be noticed.
  const handle h = read_handle(w->in);
  load_ctx c{w, id, w->road, nullptr, 0, portions, false};

  // From step 2 on, the handle must stay valid and give the same address and length as when
  // loading began.
  if (ls.step > 1) {
    if (h.valid == 0) return fail(kTxtNotAccessible, OBX_ROAD_CODE_COMM);
    // A different length at the same address is a different vector as well.
    if (h.addr != id->data_addr || h.len != id->data_len)
      return fail(kTxtPtrOverwritten, OBX_ROAD_CODE_COMM);
  }
  if (ls.step > 0) {
    // Once loading has started, the vector is reached through the stored address and length, not
    // through this call's handle.
    c.v = brd_ptr<const obx_road_real4>(id->data_addr);
    c.len = id->data_len;
  }
  if (ls.step > 1) {
    if (c.r == nullptr) return fail(kTxtMemOverwritten, OBX_ROAD_CODE_COMM);
    // Element 0 must still equal the identity stored in step 0; any other value means the vector's
    // memory changed under the loader.
    const int32_t ident = el_int(c, 0);
    if (c.bad || ident != c.r->id) return fail(kTxtMemOverwritten, OBX_ROAD_CODE_COMM);
  }
  if (ls.step > 0 && c.r == nullptr) return fail(kTxtMemOverwritten, OBX_ROAD_CODE_COMM);

  // Steps that break fall through to the next step in the same call; steps that return end the
  // call, which bounds each call's work.
  for (;;) {
    obx_road* r = c.r;
    switch (ls.step) {
      case 0: {
        // Without a valid handle there is nothing to load, and the loader waits in step 0.
        if (h.valid == 0) return 0;
        // Output 21 is 1 while loading and is cleared when loading finishes in step 26 or is
        // abandoned in step 1.
        set_out(w->out, 21, 0, 1.0);
        id->data_addr = h.addr;
        id->data_len = h.len;
        if (h.addr == 0) return fail(kTxtNullPtr, OBX_ROAD_CODE_COMM);
        id->laps = 0;
        // Any previous road is freed before a new empty one takes its place.
        free_road(w->road);
        w->road = c.r = r = new_road();
        if (r == nullptr) return 1;
        c.v = brd_ptr<const obx_road_real4>(h.addr);
        // A length above OBX_ROAD_MAX_LEN becomes 0, so every read fails and the header is
        // reported.
        c.len = h.len <= OBX_ROAD_MAX_LEN ? h.len : 0;
        // The load state restarts from zero before the header is read.
        ls = obx_road_load_state{};
        // Header layout: identity at 0, number of general values at 2, then the counts of
        // segments, height points, lateral points, lane sections, the five map groups and
        // environment sections at 3 to 12; element 13 is read only to check that the header
        // reaches that far.
        r->id = el_int(c, 0);
        r->n_general = el_int(c, 2);
        r->n_seg = el_int(c, 3);
        r->n_h = el_int(c, 4);
        r->n_q = el_int(c, 5);
        r->n_l = el_int(c, 6);
        r->fric.n = el_int(c, 7);
        r->tyre.n = el_int(c, 8);
        r->sine.n = el_int(c, 9);
        r->trap.n = el_int(c, 10);
        r->cust.n = el_int(c, 11);
        r->n_env = el_int(c, 12);
        (void)el(c, 13);
        if (c.bad) {
          // Nothing of a truncated header counts: keep the road's counts
          // from describing arrays that were never made.
          r->n_seg = r->n_h = r->n_q = r->n_l = r->n_env = 0;
          r->fric.n = r->tyre.n = r->sine.n = r->trap.n = r->cust.n = 0;
          return fail(kTxtNumGeneral, OBX_ROAD_CODE_FORMAT);
        }
        ls.pos = OBX_ROAD_HEADER_LEN;
        ls.step = 1;
        break;
      }
      case 1: {
        // A handle that vanished before the general block cancels loading without a report; the
        // road stays allocated and the next valid handle starts over.
        if (h.valid == 0) {
          set_out(w->out, 21, 0, 0.0);
          ls.step = 0;
          return 0;
        }
        if (r->n_general != OBX_ROAD_N_GENERAL) return fail(kTxtNumGeneral, OBX_ROAD_CODE_FORMAT);
        const int32_t p = ls.pos;
        // Block layout: marker, default friction, default tyre set, closed flag, then the general
        // values, which are also published on output 20.
        if (el_int(c, p) != OBX_ROAD_MARK_GENERAL || c.bad || OBX_ROAD_GENERAL_LEN > left(c))
          return fail(kTxtGeneralMarker, OBX_ROAD_CODE_FORMAT);
        r->mu_default = el(c, p + 1);
        r->tyre_default = el_int(c, p + 2);
        r->closed = el_int(c, p + 3);
        for (int k = 0; k < OBX_ROAD_N_GENERAL_OUT; ++k) {
          r->general[k] = el(c, p + 4 + k);
          set_out(w->out, 20, k, r->general[k]);
        }
        ls.pos += OBX_ROAD_GENERAL_LEN;
        ls.step = 2;
        break;
      }
      case 2: {
        const int32_t n = r->n_seg;
        // At least one segment is needed; the count is zeroed before reporting, so free_road finds
        // no array that it would describe.
        if (n < 1) {
          r->n_seg = 0;
          return fail(kTxtLengthNull, OBX_ROAD_CODE_FORMAT);
        }
        // Each segment needs at least six elements, the size of a straight one.
        if (!count_ok(c, n, 1, 6, 0)) {
          r->n_seg = 0;
          return fail(kTxtSegType, OBX_ROAD_CODE_FORMAT);
        }
        if (!(r->seg_s = alloc<double>(static_cast<uint32_t>(n), kTxtMemSegS))) return 1;
        if (!(r->seg = alloc<obx_road_segment>(static_cast<uint32_t>(n), kTxtMemSeg))) return 1;
        ls.index = 0;
        ls.step = 3;
        ls.mark = ls.pos;
        // The allocation ends this call; segments are read from the next one.
        return 0;
      }
      case 3: {
        // All segments are read: step 4 follows on the next call.
        if (ls.index >= r->n_seg) {
          ls.step = 4;
          ls.mark = ls.pos;
          return 0;
        }
        int32_t read = 0;
        // do-while: at least one segment is read per call even when P0 is zero or negative.
        do {
          if (read_segment(c, ls.index) != 0) return 1;
          ++ls.index;
          ++read;
        } while (ls.index < r->n_seg && read < c.p.P0);
        ls.mark = ls.pos;
        return 0;
      }
      case 4: {
        ls.index = 0;
        id->laps = 0;
        // The negated test also refuses a not-a-number length.
        if (!(r->length > 0.0) || r->n_seg <= 0) return fail(kTxtLengthNull, OBX_ROAD_CODE_FORMAT);
        ls.step = 5;
        ls.mark = ls.pos;
        return 0;
      }
      case 5: {
        const int32_t p = ls.pos;
        if (el_int(c, p) != OBX_ROAD_MARK_HEIGHT || c.bad)
          return fail(kTxtHeightMarker, OBX_ROAD_CODE_FORMAT);
        const int32_t interp = el_int(c, p + 1);
        // The interpolation kind must be 0, 1 or 2.
        if (c.bad || interp < 0 || interp > 2) return fail(kTxtHeightInterp, OBX_ROAD_CODE_FORMAT);
        const int32_t n = r->n_h;
        // Kind 1 carries a third value (zsmooth) per point; the marker and the kind take two
        // elements.
        if (!count_ok(c, n, 1, interp == 1 ? 3 : 2, 2)) {
          r->n_h = 0;
          return fail(kTxtHeightMarker, OBX_ROAD_CODE_FORMAT);
        }
        r->h_interp = interp;
        // The pointers go through a local list and are written back even on failure, so the road
        // never keeps a released pointer.
        double* arrays[3] = {r->h_s, r->h_z, r->h_slopes};
        static constexpr const char* kTexts[3] = {
            OBX_ROAD_MEM_HEIGHT("s"), OBX_ROAD_MEM_HEIGHT("z"), OBX_ROAD_MEM_HEIGHT("slopes")};
        const int rc = prepare_profile_arrays(arrays, 3, n, kTexts);
        r->h_s = arrays[0];
        r->h_z = arrays[1];
        r->h_slopes = arrays[2];
        if (rc != 0) return 1;
        if (interp == 1) {
          double* zs[1] = {r->h_zsmooth};
          static constexpr const char* kZs[1] = {OBX_ROAD_MEM_HEIGHT("zsmooth")};
          const int rz = prepare_profile_arrays(zs, 1, n, kZs);
          r->h_zsmooth = zs[0];
          if (rz != 0) return 1;
        }
        ls.pos += 2;
        ls.index = 0;
        ls.step = 6;
        break;
      }
      case 6: {
        const int32_t n = r->n_h;
        if (ls.index < n) {
          // Layout: n positions, then n heights; P1 / 2 pairs per call keep each call near P1
          // elements. pos stays at the block start until all pairs are read, and index locates
          // both arrays.
          for (int32_t k = 0; ls.index < n && k < c.p.P1 / 2; ++k, ++ls.index) {
            r->h_s[ls.index] = el(c, ls.pos + ls.index);
            r->h_z[ls.index] = el(c, ls.pos + n + ls.index);
          }
          if (c.bad) return fail(kTxtHeightMarker, OBX_ROAD_CODE_FORMAT);
          ls.mark = ls.pos;
          return 0;
        }
        ls.pos += 2 * n;
        ls.index = 0;
        ls.step = 7;
        break;
      }
      case 7: {
        const int32_t n = r->n_h;
        // Only kind 1 has the zsmooth array, which follows the heights.
        if (r->h_interp == 1 && ls.index < n) {
          for (int32_t k = 0; ls.index < n && k < c.p.P1; ++k, ++ls.index)
            r->h_zsmooth[ls.index] = el(c, ls.pos + ls.index);
          if (c.bad) return fail(kTxtHeightMarker, OBX_ROAD_CODE_FORMAT);
          ls.mark = ls.pos;
          return 0;
        }
        if (r->h_interp == 1) ls.pos += n;
        ls.index = 0;
        ls.step = 8;
        break;
      }
      case 8: {
        const int32_t n = r->n_h;
        const double last = r->h_s[n - 1];
        // Written so that a not-a-number position fails as well.
        if (!(last <= r->length + 0.1)) return fail(kTxtHeightLast, OBX_ROAD_CODE_FORMAT);
        // The first point must lie within 1e-6 of the road's start.
        if (!(std::fabs(r->h_s[0]) <= 1e-6)) return fail(kTxtHeightFirst, OBX_ROAD_CODE_FORMAT);
        // A closed road whose profile reaches its end must meet itself: first and last heights
        // within 0.001.
        if (r->closed && last >= r->length) {
          if (!(std::fabs(r->h_z[0] - r->h_z[n - 1]) <= 0.001))
            return fail(kTxtHeightClosed, OBX_ROAD_CODE_FORMAT);
          if (r->h_interp == 1 && !(std::fabs(r->h_zsmooth[0] - r->h_zsmooth[n - 1]) <= 0.001))
            return fail(kTxtHeightClosedSmooth, OBX_ROAD_CODE_FORMAT);
        }
        // A profile ending short of the road gets one more point at the road's end, in the slot
        // left by prepare_profile_arrays; its height repeats the first point on a closed road and
        // the last on an open one, and output 22 index 4 flags it. Example: length 500 and last
        // point 480 append a point at 500, and n_h grows by one.
        if (last < r->length) {
          set_out(w->out, 22, 4, 1.0);
          r->h_s[n] = r->length;
          r->h_z[n] = r->closed ? r->h_z[0] : r->h_z[n - 1];
          // The appended zsmooth value is zero.
          if (r->h_interp == 1) r->h_zsmooth[n] = 0.0;
          r->n_h = n + 1;
        }
        ls.index = 0;
        ls.step = 9;
        break;
      }
      case 9:
      case 12: {
        const bool height = ls.step == 9;
        const int32_t n = height ? r->n_h : r->n_q;
        const double* s = height ? r->h_s : r->q_s;
        const double* v = height ? r->h_z : r->q_q;
        double* sl = height ? r->h_slopes : r->q_slopes;
        if (ls.index < n - 1) {
          // Slopes between neighbours, up to P2 per call. Example: positions 0 and 10 with values
          // 1 and 2 give 0.1.
          for (int32_t k = 0; ls.index < n - 1 && k < c.p.P2; ++k, ++ls.index) {
            const int32_t i = ls.index;
            sl[i] = (v[i] - v[i + 1]) / (s[i] - s[i + 1]);
          }
          ls.mark = ls.pos;
          return 0;
        }
        // The last point's slope repeats the first one on a closed road and is 0 otherwise,
        // including for a single point.
        sl[n - 1] = (n > 1 && r->closed) ? sl[0] : 0.0;
        ls.index = 0;
        ls.step = height ? 10 : 13;
        break;
      }
      case 10: {
        const int32_t p = ls.pos;
        if (el_int(c, p) != OBX_ROAD_MARK_LATERAL || c.bad)
          return fail(kTxtLatMarker, OBX_ROAD_CODE_FORMAT);
        const int32_t n = r->n_q;
        // Layout: marker, then n positions and n lateral values, two elements per point.
        if (!count_ok(c, n, 1, 2, 1)) {
          r->n_q = 0;
          return fail(kTxtLatMarker, OBX_ROAD_CODE_FORMAT);
        }
        double* arrays[3] = {r->q_s, r->q_q, r->q_slopes};
        static constexpr const char* kTexts[3] = {OBX_ROAD_MEM_LAT("s"), OBX_ROAD_MEM_LAT("q"),
                                                  OBX_ROAD_MEM_LAT("slopes")};
        const int rc = prepare_profile_arrays(arrays, 3, n, kTexts);
        r->q_s = arrays[0];
        r->q_q = arrays[1];
        r->q_slopes = arrays[2];
        if (rc != 0) return 1;
        ls.pos += 1;
        ls.index = 0;
        ls.step = 11;
        break;
      }
      case 11: {
        const int32_t n = r->n_q;
        if (ls.index < n) {
          for (int32_t k = 0; ls.index < n && k < c.p.P1 / 2; ++k, ++ls.index) {
            r->q_s[ls.index] = el(c, ls.pos + ls.index);
            r->q_q[ls.index] = el(c, ls.pos + n + ls.index);
          }
          if (c.bad) return fail(kTxtLatMarker, OBX_ROAD_CODE_FORMAT);
          ls.mark = ls.pos;
          return 0;
        }
        ls.pos += 2 * n;
        // Same checks and appended end point as the height profile, flagged on output 22 index 5.
        const double last = r->q_s[n - 1];
        if (!(last <= r->length + 0.1)) return fail(kTxtLatLast, OBX_ROAD_CODE_FORMAT);
        if (!(std::fabs(r->q_s[0]) <= 1e-6)) return fail(kTxtLatFirst, OBX_ROAD_CODE_FORMAT);
        if (r->closed && last >= r->length && !(std::fabs(r->q_q[0] - r->q_q[n - 1]) <= 0.001))
          return fail(kTxtLatClosed, OBX_ROAD_CODE_FORMAT);
        if (last < r->length) {
          set_out(w->out, 22, 5, 1.0);
          r->q_s[n] = r->length;
          r->q_q[n] = r->closed ? r->q_q[0] : r->q_q[n - 1];
          r->n_q = n + 1;
        }
        ls.index = 0;
        ls.step = 12;
        break;
      }
      case 13: {
        if (el_int(c, ls.pos) != OBX_ROAD_MARK_LANES || c.bad)
          return fail(kTxtLanesMarker, OBX_ROAD_CODE_FORMAT);
        const int32_t n = r->n_l;
        // A lane section takes at least ten elements (no lanes beside the
        // centre lane) and its start one more.
        if (!count_ok(c, n, 1, 11, 1)) {
          r->n_l = 0;
          return fail(kTxtLanesMarker, OBX_ROAD_CODE_FORMAT);
        }
        if (!(r->lane_s = alloc<double>(static_cast<uint32_t>(n), OBX_ROAD_MEM_LANES("s"))))
          return 1;
        if (!(r->lane = alloc<obx_road_lane_section>(static_cast<uint32_t>(n),
                                                     OBX_ROAD_MEM_LANES("section"))))
          return 1;
        ls.pos += 1;
        ls.index = 0;
        ls.step = 14;
        break;
      }
      case 14: {
        const int32_t n = r->n_l;
        // Section start positions, up to P1 per call, are read before the sections themselves.
        if (ls.index < n) {
          for (int32_t k = 0; ls.index < n && k < c.p.P1; ++k, ++ls.index)
            r->lane_s[ls.index] = el(c, ls.pos + ls.index);
          if (c.bad) return fail(kTxtLanesMarker, OBX_ROAD_CODE_FORMAT);
          ls.mark = ls.pos;
          return 0;
        }
        ls.pos += n;
        ls.index = 0;
        ls.step = 15;
        break;
      }
      case 15: {
        if (ls.index < r->n_l) {
          int32_t read = 0;
          // At least one section per call, at most P0.
          do {
            if (read_lane_section(c, ls.index) != 0) return 1;
            ++ls.index;
            ++read;
          } while (ls.index < r->n_l && read < c.p.P0);
          ls.mark = ls.pos;
          return 0;
        }
        ls.index = 0;
        ls.step = 16;
        break;
      }
      case 16: {
        struct group {
          obx_road_extent* e;
          int32_t min_len;
          const group_texts* t;
        };
        // Minimum elements per item; for tyre, sine and trapezoid items these match the fixed
        // sizes read in steps 18 to 20.
        const group g[5] = {{&r->fric, 9, &kFricTexts},
                            {&r->tyre, 6, &kTyreTexts},
                            {&r->sine, 8, &kSineTexts},
                            {&r->trap, 9, &kTrapTexts},
                            {&r->cust, 9, &kCustTexts}};
        // Check every count before the first allocation, so that a refused
        // vector leaves no count describing arrays that were never made.
        for (const group& k : g) {
          // A count of zero skips the group; any other count, a negative one included, must pass
          // count_ok.
          if (k.e->n != 0 && !count_ok(c, k.e->n, 1, k.min_len, 0)) {
            for (const group& z : g) z.e->n = 0;
            return fail(k.t->marker, OBX_ROAD_CODE_FORMAT);
          }
        }
        int rc = 0;
        // The groups are allocated in order, and the first failure stops the rest.
        if (rc == 0 && r->fric.n > 0) rc = alloc_group(&r->fric, &r->fric_map, r->fric.n, kFricTexts);
        if (rc == 0 && r->tyre.n > 0) rc = alloc_group(&r->tyre, &r->tyre_set, r->tyre.n, kTyreTexts);
        if (rc == 0 && r->sine.n > 0)
          rc = alloc_group(&r->sine, &r->sine_shape, r->sine.n, kSineTexts);
        if (rc == 0 && r->trap.n > 0)
          rc = alloc_group(&r->trap, &r->trap_shape, r->trap.n, kTrapTexts);
        if (rc == 0 && r->cust.n > 0) rc = alloc_group(&r->cust, &r->cust_map, r->cust.n, kCustTexts);
        if (rc != 0) return 1;
        ls.item = 0;
        ls.substep = 0;
        ls.index = 0;
        ls.mark = ls.pos;
        ls.step = 17;
        return 0;
      }
      case 17:
      case 21: {
        // Friction maps follow step 16 and custom maps follow the trapezoids of step 20; both
        // share read_maps.
        const bool fric = ls.step == 17;
        bool ended = false;
        const int rc = fric ? read_maps(c, &r->fric, r->fric_map, OBX_ROAD_MARK_FRICTION,
                                        kTxtFricMarker, kFricMapTexts, &ended)
                            : read_maps(c, &r->cust, r->cust_map, OBX_ROAD_MARK_CUSTOM,
                                        kTxtCustMarker, kCustMapTexts, &ended);
        if (rc != 0) return 1;
        // The portion was spent mid-group; the next call resumes in the same step.
        if (ended) return 0;
        ls.item = 0;
        ls.index = 0;
        ls.substep = 0;
        ls.step = fric ? 18 : 22;
        break;
      }
      case 18:
        while (ls.item < r->tyre.n) {
          const int32_t p = ls.pos, i = ls.item;
          // Item layout: marker, s0, d0, length along s, width across d, tyre set; the ends are
          // origin plus extent.
          if (el_int(c, p) != OBX_ROAD_MARK_TYRE || c.bad)
            return fail(kTxtTyreMarker, OBX_ROAD_CODE_FORMAT);
          r->tyre.s0[i] = el(c, p + 1);
          r->tyre.d0[i] = el(c, p + 2);
          r->tyre.se[i] = r->tyre.s0[i] + el(c, p + 3);
          r->tyre.de[i] = r->tyre.d0[i] + el(c, p + 4);
          r->tyre_set[i] = el_int(c, p + 5);
          if (c.bad) return fail(kTxtTyreMarker, OBX_ROAD_CODE_FORMAT);
          ls.pos += 6;
          ++ls.item;
          if (portion_spent(c)) return 0;
        }
        ls.item = 0;
        ls.step = 19;
        break;
      case 19:
        while (ls.item < r->sine.n) {
          const int32_t p = ls.pos, i = ls.item;
          if (el_int(c, p) != OBX_ROAD_MARK_SINE || c.bad)
            return fail(kTxtSineMarker, OBX_ROAD_CODE_FORMAT);
          r->sine.s0[i] = el(c, p + 1);
          r->sine.d0[i] = el(c, p + 2);
          r->sine.de[i] = r->sine.d0[i] + el(c, p + 3);
          obx_road_sine_shape* sh = &r->sine_shape[i];
          sh->wavelength = el(c, p + 4);
          sh->amplitude = el(c, p + 5);
          sh->gap = el(c, p + 6);
          sh->number = el(c, p + 7);
          if (c.bad) return fail(kTxtSineMarker, OBX_ROAD_CODE_FORMAT);
          // The negated test refuses zero, negative and not-a-number counts of waves.
          if (!(sh->number >= 1.0)) return fail(kTxtSineZero, OBX_ROAD_CODE_FORMAT);
          // The end covers the waves and the gaps between them. Example: s0 = 10, 3 waves of
          // length 2 and gaps of 1 give 10 + 6 + 2 = 18.
          r->sine.se[i] = r->sine.s0[i] + sh->number * sh->wavelength + (sh->number - 1.0) * sh->gap;
          ls.pos += 8;
          ++ls.item;
          if (portion_spent(c)) return 0;
        }
        ls.item = 0;
        ls.step = 20;
        break;
      case 20:
        while (ls.item < r->trap.n) {
          const int32_t p = ls.pos, i = ls.item;
          if (el_int(c, p) != OBX_ROAD_MARK_TRAPEZOID || c.bad)
            return fail(kTxtTrapMarker, OBX_ROAD_CODE_FORMAT);
          r->trap.s0[i] = el(c, p + 1);
          r->trap.d0[i] = el(c, p + 2);
          r->trap.de[i] = r->trap.d0[i] + el(c, p + 3);
          obx_road_trapezoid_shape* sh = &r->trap_shape[i];
          sh->base = el(c, p + 4);
          sh->height = el(c, p + 5);
          sh->gap = el(c, p + 6);
          sh->number = el(c, p + 7);
          // The ramp is stored as the tangent of element 8.
          sh->tan_ramp = std::tan(el(c, p + 8));
          if (c.bad) return fail(kTxtTrapMarker, OBX_ROAD_CODE_FORMAT);
          if (!(sh->number >= 1.0)) return fail(kTxtTrapZero, OBX_ROAD_CODE_FORMAT);
          // As for the sine waves, with the base length in place of the wavelength.
          r->trap.se[i] = r->trap.s0[i] + sh->number * sh->base + (sh->number - 1.0) * sh->gap;
          ls.pos += 9;
          ++ls.item;
          if (portion_spent(c)) return 0;
        }
        ls.item = 0;
        ls.step = 21;
        break;
      case 22: {
        if (el_int(c, ls.pos) != OBX_ROAD_MARK_ENV || c.bad)
          return fail(kTxtEnvMarker, OBX_ROAD_CODE_FORMAT);
        const int32_t n = r->n_env;
        // Layout: marker, n start positions, then sections of two or three elements, so at least
        // three elements per section with its start.
        if (!count_ok(c, n, 1, 3, 1)) {
          r->n_env = 0;
          return fail(kTxtEnvMarker, OBX_ROAD_CODE_FORMAT);
        }
        if (!(r->env_s = alloc<double>(static_cast<uint32_t>(n), OBX_ROAD_MEM_ENV("s")))) return 1;
        if (!(r->env = alloc<obx_road_env_section>(static_cast<uint32_t>(n),
                                                   OBX_ROAD_MEM_ENV("section"))))
          return 1;
        ls.pos += 1;
        ls.index = 0;
        ls.step = 23;
        ls.mark = ls.pos;
        return 0;
      }
      case 23: {
        const int32_t n = r->n_env;
        if (ls.index < n) {
          for (int32_t k = 0; ls.index < n && k < c.p.P1; ++k, ++ls.index)
            r->env_s[ls.index] = el(c, ls.pos + ls.index);
          if (c.bad) return fail(kTxtEnvMarker, OBX_ROAD_CODE_FORMAT);
          ls.mark = ls.pos;
          return 0;
        }
        ls.pos += n;
        ls.index = 0;
        ls.step = 24;
        break;
      }
      case 24: {
        if (ls.index < r->n_env) {
          int32_t read = 0;
          do {
            const int32_t p = ls.pos;
            obx_road_env_section* e = &r->env[ls.index];
            e->type = el_int(c, p);
            e->width = el(c, p + 1);
            // Only type 2 carries a height; other types take two elements and get height 0.
            if (e->type == 2) {
              e->height = el(c, p + 2);
              ls.pos += 3;
            } else {
              e->height = 0.0;
              ls.pos += 2;
            }
            if (c.bad) return fail(kTxtEnvMarker, OBX_ROAD_CODE_FORMAT);
            ++ls.index;
            ++read;
          } while (ls.index < r->n_env && read < c.p.P0);
          ls.mark = ls.pos;
          return 0;
        }
        ls.index = 0;
        ls.step = 25;
        break;
      }
      case 25:
        // The end marker has the same value as the general block's marker.
        if (el_int(c, ls.pos) != OBX_ROAD_MARK_GENERAL || c.bad)
          return fail(kTxtEndMarker, OBX_ROAD_CODE_FORMAT);
        ls.pos += 1;
        ls.step = 26;
        ls.mark = ls.pos;
        return 0;
      case 26:
        // Step 26 runs in a call of its own: the hints are cleared, loaded is set, output 21
        // returns to 0 and the loader goes back to step 0.
        reset_vector_idx_structure(id->vector_idx, id);
        ls.step = 0;
        id->loaded = 1;
        set_out(w->out, 21, 0, 0.0);
        return 0;
      default:
        // A load step outside 0..26 cannot come from this loader; start over.
        ls = obx_road_load_state{};
        return 0;
    }
  }
}

obx_road_portions obx_road_portions_of(const SimStruct* S) {
  auto first = [&](int i) -> int32_t {
    const real4_t* d = blk_param_data(S, i);
    // First value of block parameter i as an integer, or 0 when the parameter is missing or empty.
    return (d != nullptr && blk_param_count(S, i) >= 1) ? obx_road_to_int(d[0]) : 0;
  };
  const int32_t p1 = first(1);
  // Parameter 2 plus 2 without overflowing at the top of the range.
  return {first(0), p1 > INT32_MAX - 2 ? INT32_MAX : p1 + 2, first(2)};
}

int Load_Road(SimStruct* S, obx_road_work* work) {
  // One loading step per call, with portion sizes taken from the block's parameters 0 to 2.
  return obx_road_load(work, obx_road_portions_of(S));
}
