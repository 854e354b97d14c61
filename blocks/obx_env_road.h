// Road module (obx_env_road): the road's records, the portioned loader of the
// road data vector, the module's support routines, the centre line and the
// arc-length tracking.
//
// Everything here runs in the model's task (the 1 ms timer task for the
// loader and the tracking) unless a declaration says otherwise. Memory of the
// road comes from the board heap through memory_allocate_privat/free_privat,
// never from the C library.
//
// The road data vector arrives from the host or from the model's parameters
// through the road data handle (four 32-bit words: valid flag, board address
// of the vector, a word nobody reads, and the number of 64-bit elements the
// vector holds). The loader reads no element at or beyond that length.
#pragma once

#include <cstdint>

#include "rtkit/rtkit_types.h"

struct SimStruct;

// Reals of the vector and of the block's signals may sit at 4 mod 8 inside
// the model's records; reading them through this type keeps the compiler from
// assuming 8-byte alignment.
using obx_road_real4 = real4_t;

// ---------------------------------------------------------------------------
// Vector format: markers, sizes and report codes.

enum : int32_t {
  OBX_ROAD_MARK_GENERAL = 99999,  // start of the general block and end of the vector
  OBX_ROAD_MARK_STRAIGHT = 11112,
  OBX_ROAD_MARK_ARC = 11113,
  OBX_ROAD_MARK_CLOTHOID = 11114,
  OBX_ROAD_MARK_SPLINE = 11115,
  OBX_ROAD_MARK_HEIGHT = 22222,
  OBX_ROAD_MARK_LATERAL = 33333,
  OBX_ROAD_MARK_LANES = 44444,
  OBX_ROAD_MARK_FRICTION = 55556,
  OBX_ROAD_MARK_TYRE = 55557,
  OBX_ROAD_MARK_SINE = 55558,
  OBX_ROAD_MARK_TRAPEZOID = 55559,
  OBX_ROAD_MARK_CUSTOM = 55560,
  OBX_ROAD_MARK_ENV = 66666,
};

enum : int32_t {
  OBX_ROAD_SEG_STRAIGHT = 1,
  OBX_ROAD_SEG_ARC = 2,
  OBX_ROAD_SEG_CLOTHOID = 3,
  OBX_ROAD_SEG_SPLINE = 4,
};

constexpr int32_t OBX_ROAD_HEADER_LEN = 14;
constexpr int32_t OBX_ROAD_GENERAL_LEN = 20;
constexpr int32_t OBX_ROAD_N_GENERAL = 19;  // header element 2 must say this
constexpr int32_t OBX_ROAD_N_GENERAL_OUT = 10;
constexpr int32_t OBX_ROAD_SPLINE_LUT = 21;

// No count of a vector may exceed this (nor the elements left in the vector):
// it keeps a corrupted count from asking the board heap for gigabytes.
constexpr int32_t OBX_ROAD_MAX_COUNT = 1000000;
// Longest vector the loader accepts (elements).
constexpr uint32_t OBX_ROAD_MAX_LEN = 0x08000000u;

// Report codes passed with the message texts.
enum : int {
  OBX_ROAD_CODE_ALLOC = 101,
  OBX_ROAD_CODE_FORMAT = 201,
  OBX_ROAD_CODE_TRACK = 301,
  OBX_ROAD_CODE_JUMP = 401,
  OBX_ROAD_CODE_COMM = 601,
};

// ---------------------------------------------------------------------------
// Road structure and its records (board heap; not host-visible).

struct obx_road_segment {
  int32_t type;  // OBX_ROAD_SEG_*
  double L;
  double c;      // clothoid curvature rate
  double x0, y0;
  double kappa;  // arc: curvature; clothoid: start curvature; spline: at start
  double psi0, cos_psi0, sin_psi0;
  double ax, bx, cx, dx, ay, by, cy, dy;  // spline polynomial (ax = ay = 0)
  double th_a, th_b, th_c;                // spline heading change over u = s/L
  double kappa_end;                       // spline curvature at the end
  double* lut_t;  // spline: 21 parameter values
  double* lut_s;  // spline: 21 arc lengths
  double C0, S0;  // clothoid: Fresnel values at the start
  double s_shift;
  double cos_theta0, sin_theta0;
  double A;
};

struct obx_road_lane_section {
  int32_t prev;  // index of the previous section
  int32_t n_right, n_left;
  double transition;
  double extra_width;
  double *d_l, *d_r, *d_center_r, *d_center_l;
  double *lanewidth_r, *lanewidth_l, *linewidth_l, *linewidth_r;
  int32_t *linetype_l, *linetype_r;
};

// Friction and custom height maps.
struct obx_road_map {
  int32_t n_s, n_d;
  double* s;
  double* d;
  double* v;  // n_s * n_d values, [i * n_d + k]
};

struct obx_road_sine_shape {
  double wavelength, amplitude, gap, number;
};

struct obx_road_trapezoid_shape {
  double base, height, tan_ramp, gap, number;
};

struct obx_road_env_section {
  int32_t type;
  double width, height;
};

// Extent arrays of one group of maps or areas.
struct obx_road_extent {
  int32_t n;
  double *s0, *se, *d0, *de;
};

struct obx_road {
  int32_t id;
  double length;
  int32_t closed;
  int32_t n_general;
  double mu_default;
  int32_t tyre_default;
  double general[OBX_ROAD_N_GENERAL_OUT];

  int32_t n_seg;
  double* seg_s;
  obx_road_segment* seg;

  int32_t n_h;
  int32_t h_interp;  // 0 linear, 1 rounded corners, 2 cubic
  double *h_s, *h_z, *h_slopes, *h_zsmooth;

  int32_t n_q;
  double *q_s, *q_q, *q_slopes;

  int32_t n_l;
  double* lane_s;
  obx_road_lane_section* lane;

  obx_road_extent fric;
  obx_road_map* fric_map;

  obx_road_extent tyre;
  int32_t* tyre_set;

  obx_road_extent sine;
  obx_road_sine_shape* sine_shape;

  obx_road_extent trap;
  obx_road_trapezoid_shape* trap_shape;

  obx_road_extent cust;
  obx_road_map* cust_map;

  int32_t n_env;
  double* env_s;
  obx_road_env_section* env;
};

// ---------------------------------------------------------------------------
// Block-side records the loader and the tracking work on.

constexpr int OBX_ROAD_N_IN = 19;
constexpr int OBX_ROAD_N_OUT = 23;
constexpr int OBX_ROAD_N_PREVIEW = 16;

// Output-signal structure: the element arrays of the 23 output ports, in port
// order, with their widths.
struct obx_road_outputs {
  obx_road_real4* y[OBX_ROAD_N_OUT];
  int32_t width[OBX_ROAD_N_OUT];
};

// Input-signal structure: the element-pointer arrays of the 19 input ports,
// in port order, with their widths. Port 18 points at unsigned 32-bit words,
// every other port at reals.
struct obx_road_inputs {
  const void* const* u[OBX_ROAD_N_IN];
  int32_t width[OBX_ROAD_N_IN];
};

// Search hints.
struct obx_road_vector_idx {
  int32_t *CP_xy_idx, *CP_z_idx, *CP_q_idx, *CP_l_idx, *CP_e_idx;  // n each
  int32_t *Pre_xy_idx, *Pre_l_idx;                                 // 16 each
  int32_t veh_z_idx, veh_q_idx, veh_e_idx;
  int32_t *Fell_xy_idx, *Fell_z_idx, *Fell_q_idx, *Fell_l_idx, *Fell_e_idx;  // n_f each
  int32_t *LaneSens_xy_idx, *LaneSens_z_idx, *LaneSens_q_idx, *LaneSens_l_idx;  // n_ls each
};

// Loader state: survives between loading calls.
struct obx_road_load_state {
  int32_t step;      // 0 .. 26
  int32_t index;     // within the current step
  int32_t pos;       // read position (element index)
  int32_t mark;      // read position at the last return or map header
  int32_t item;      // current map or area
  int32_t substep;   // 0 .. 4 for friction and custom maps
};

// Internal data structure of one road block.
struct obx_road_idata {
  int32_t state;
  int32_t prev_command;
  int32_t loaded;
  int32_t initialised;
  int32_t error;
  double* CP_psi;  // n_cp
  obx_road_vector_idx* vector_idx;
  double lc_v_lat;
  double lc_lane;
  double lc_pos;
  double lc_dir;
  int32_t* target_lane_reached;  // 16
  double *d_fellow, *v_lat_fellow, *laneidx_fellow, *d_prev_vlat_fellow;  // n_f
  int32_t* lane_reached_fellow;                                          // n_f
  double* sign_v_lat_fellow;                                             // n_f
  obx_road_load_state load;
  double step_size;
  int32_t laps;
  double prev_x, prev_y;
  uint32_t data_addr;  // road data address saved when loading started
  uint32_t data_len;   // and the vector's length in elements
  // Counts the arrays above were made for.
  int32_t n_cp, n_f, n_ls;
};

// Portions of work per loading call (from the block's three parameters).
struct obx_road_portions {
  int32_t P0;  // segments, lane sections, environment sections
  int32_t P1;  // vector elements (parameter 2 plus 2)
  int32_t P2;  // slopes
};

// The pointer work vector's entries 1 to 4, as native pointers.
struct obx_road_work {
  obx_road_outputs* out;
  obx_road_inputs* in;
  obx_road_idata* idata;
  obx_road* road;
};

// ---------------------------------------------------------------------------
// Support routines.

// Either context. Posts text on message submodule 0, number 0: kind 0 without
// argument, 1 with a, 2 with a and b; any other kind posts nothing.
void InfoPrint(int kind, const char* text, int a, int b);

// Either context; takes the interrupt lock around the board heap. Zero-filled
// count * size bytes, or null.
void* memory_allocate_privat(uint32_t count, uint32_t size);
// Either context; takes the interrupt lock. Ignores null.
void free_privat(void* block);

// Either context, no lock. Interval of x in the increasing array values[0..n);
// returns 0 .. n-1 (0 for n below 1, without reading).
int32_t find_index(double x, const double* values, int32_t n, int32_t hint);

// Either context, no lock (posts a message if the asymptotic series fails).
void FresnelIntegral(double x, double* C, double* S);

// Real to signed 32-bit integer toward zero; not-a-number and values outside
// the range give INT32_MIN or INT32_MAX instead of undefined behaviour.
int32_t obx_road_to_int(double v);

// ---------------------------------------------------------------------------
// Road structure and loader.

// Timer task. New zero-filled road (defaults set), or null after a 101 report.
obx_road* new_road();
// Timer task or terminate. Frees the road and all it owns; ignores null.
void free_road(obx_road* road);
// Fills a spline segment's two tables (they must be allocated).
void calc_spline_lut(obx_road_segment* seg);

// Timer task. One loading call: returns 0 while loading proceeds or has
// finished (idata->loaded set), 1 after a reported failure. May replace
// work->road (a new load frees the old one).
int obx_road_load(obx_road_work* work, const obx_road_portions& portions);

// Portions from the block's three parameters (data element 0 of each,
// converted toward zero; P1 is parameter 2 plus 2). A missing parameter
// counts as 0. Any context.
obx_road_portions obx_road_portions_of(const SimStruct* S);

// Timer task. The block's loading call: obx_road_load with the portions of
// S's parameters.
int Load_Road(SimStruct* S, obx_road_work* work);

// Resets every entry of every hint array (the vehicle's three single hints
// stay). Null-safe.
void reset_vector_idx_structure(obx_road_vector_idx* idx, const obx_road_idata* idata);

// ---------------------------------------------------------------------------
// Centre line and tracking.

// Angle into [0, 2 pi).
double obx_road_wrap_angle(double psi);

// Arc length onto the road (clamped when open, wrapped when closed).
double GetModified_S(double s, double L, int32_t closed);

// Point, heading and curvature at sigma from a clothoid's start, own frame.
void ClothoidSegment(const obx_road_segment* seg, double sigma, double* x_l, double* y_l,
                     double* psi, double* kappa);

// Centre line at s; *hint is the segment to try first and receives the
// segment found (also returned). The road must hold at least one segment.
int32_t obx_road_centerline(const obx_road* road, double s, int32_t* hint, double* x, double* y,
                            double* psi, double* kappa);

// Timer task. One tracking step of the vehicle's reference point and the
// contact points (outputs 3, 4, 5, 7[0], 8, 9, 10, 22[0..1]).
void obx_road_track(obx_road_work* work);
// The same as the block's tracking step (S is not read).
void Calc_s0(SimStruct* S, obx_road_work* work);

// ---------------------------------------------------------------------------
// Signal access shared by the evaluation steps. Every read and write is
// bounded by the port's compiled width: a missing port or an element beyond
// it reads 0.0 and is not written.

inline int32_t obx_road_in_width(const obx_road_inputs* in, int port) {
  if (in == nullptr || in->u[port] == nullptr || in->width[port] < 0) return 0;
  return in->width[port];
}
inline double obx_road_in(const obx_road_inputs* in, int port, int32_t i) {
  if (i < 0 || i >= obx_road_in_width(in, port) || in->u[port][i] == nullptr) return 0.0;
  return *static_cast<const obx_road_real4*>(in->u[port][i]);
}
inline double obx_road_out_get(const obx_road_outputs* o, int port, int32_t i) {
  if (o == nullptr || o->y[port] == nullptr || i < 0 || i >= o->width[port]) return 0.0;
  return o->y[port][i];
}
inline void obx_road_out_set(const obx_road_outputs* o, int port, int32_t i, double v) {
  if (o == nullptr || o->y[port] == nullptr || i < 0 || i >= o->width[port]) return;
  o->y[port][i] = v;
}

// Hint array entry i, or a scratch hint when the array is missing.
inline int32_t* obx_road_hint(int32_t* a, int32_t i, int32_t* scratch) {
  if (a == nullptr) {
    *scratch = 0;
    return scratch;
  }
  return &a[i];
}

// ---------------------------------------------------------------------------
// Lanes, preview path, lane changes and fellow vehicles. Timer task, no lock.
// The section index r must lie in 0 .. n_l - 1 (obx_road_lane_section gives
// one); the road must hold at least one lane section.

// Lane section at s (*hint tried first, receives the section found).
int32_t obx_road_find_section(const obx_road* road, double s, int32_t* hint);

// Left and right road edges at s in section r.
void Calc_Road_Width(const obx_road* road, double s, int32_t r, double* left, double* right);

// Lateral position d of lane value b in section r at s, its slope dd along s
// and the curvature terms ka (point 0) and kb (further points) of the path.
// clamp nonzero: no extrapolation beyond the outermost lane. A lane value
// that is not a number counts as the centre lane.
void Calc_Lane_Info(const obx_road* road, double s, int32_t r, double b, int32_t clamp, double* d,
                    double* dd, double* ka, double* kb);

// Real-valued lane index of the lateral position d in section r at s.
void Calc_LaneIdx(const obx_road* road, double s, int32_t r, double d, double* lane);

// Preview points, lane change and fellows of one running step.
void Eval_Road_HorizontalProfile(SimStruct* S, obx_road_work* work);

// ---------------------------------------------------------------------------
// Surface, ground, height maps, normal and friction. Timer task, no lock.

// True when the road holds every profile and section array the evaluation
// reads (a completed load). Any context.
bool obx_road_ready(const obx_road* road);

// Height z, longitudinal slope, cross-slope angle q and off-road flag at
// (s, d); updates the four hints. May clear zsmooth[0] of an open road (the
// corner of the first point has no incoming line there).
void Calc_Height(obx_road* road, double s, double d, double* z, double* slope, double* q,
                 int32_t* off_road, int32_t* z_hint, int32_t* q_hint, int32_t* lane_hint,
                 int32_t* env_hint);

// Unit surface normal at (s, d) for heading psi and the height z0 there.
void Calc_NormalVector(obx_road* road, double s, double d, double psi, double z0, double n[3],
                       int32_t* z_hint, int32_t* q_hint, int32_t* lane_hint, int32_t* env_hint);

// Friction coefficient and tyre parameter set from the maps and areas; each
// result stays unchanged where nothing covers the point.
void Calc_Friction(const obx_road* road, double s, double d, double* mu, int32_t* tyre_set);

// Height, slopes and normals of the vehicle, the contact points and the
// fellows; then the friction of the vehicle and the contact points.
void Eval_Road_HeightProfile(SimStruct* S, obx_road_work* work);
void Eval_Road_Friction(SimStruct* S, obx_road_work* work);

// ---------------------------------------------------------------------------
// Lane sensors. Timer task, no lock.

// Warning codes of a lane sensor (diagnostics output 22).
enum : int32_t {
  OBX_ROAD_LS_BACKWARDS = 501,  // the offset line runs backwards at the start
  OBX_ROAD_LS_TOO_FAR = 502,    // the target lies more than five segments away
  OBX_ROAD_LS_NO_SETTLE = 503,  // the search did not settle in five rounds
};

// Length of the line at lateral offset d between segment positions a and b,
// and its derivative by b at x.
double LengthCurveOffset(const obx_road_segment* seg, double a, double b, double d);
double DerivativeLengthCurveOffset(const obx_road_segment* seg, double x, double d);

// The s at which the line at offset d, starting at s_v in segment j, has run
// the length D (negative: behind); *warn receives 0 or a warning code.
double CalcLaneSensorDistance(const obx_road* road, double s_v, int32_t j, double d, double D,
                              int32_t* warn);

// All lane sensors into output 19 and diagnostics output 22 elements 2, 3.
void EvalLaneSensor(SimStruct* S, obx_road_work* work);

// ---------------------------------------------------------------------------
// Block interface.

// Block states (output 1) and commands (input 0).
enum : int32_t {
  OBX_ROAD_IDLE = 0,
  OBX_ROAD_LOADING = 1,
  OBX_ROAD_INITIALISING = 2,
  OBX_ROAD_READY = 3,
  OBX_ROAD_RUNNING = 4,
  OBX_ROAD_ERROR = 5,
};
enum : int32_t {
  OBX_ROAD_CMD_STOP = 0,
  OBX_ROAD_CMD_LOAD = 1,
  OBX_ROAD_CMD_INIT = 2,
  OBX_ROAD_CMD_RUN = 3,
};

// Background (model start). The structures of the block; null after a 101
// report. n_cp contact points, n_f fellows, n_ls lane sensors.
obx_road_outputs* new_output_signal_structure(SimStruct* S);
obx_road_inputs* new_input_signal_structure(SimStruct* S);
obx_road_idata* new_internal_data_structure(SimStruct* S, int32_t n_cp, int32_t n_f, int32_t n_ls);
obx_road_vector_idx* new_vector_idx_structure(int32_t n_cp, int32_t n_f, int32_t n_ls);
// Background (stop). Null-safe.
void free_vector_idx_structure(obx_road_vector_idx* idx);
void free_internal_data_structure(obx_road_idata* idata);

// Timer task. Next block state for command c (updates the flags).
int32_t Calc_Road_State(SimStruct* S, obx_road_work* work, int32_t command);
// Timer task. The initialising step; returns 0.
int Init_Road(SimStruct* S, obx_road_work* work);
