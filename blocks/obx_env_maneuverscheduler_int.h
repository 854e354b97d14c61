// Maneuver scheduler: the block's private layout and the functions its two
// sources share (loading and state machine; segment execution and signals).
//
// The step functions are free of SimStruct: the registration module copies
// the input ports into an mnv_ctx, runs one step on it and writes the output
// ports from the work vectors. Tests drive the same functions through the
// block's method slots.
//
// Context of every function here: the model's thread (mdlOutputs runs in the
// timer task); no lock taken; nothing allocated.
#pragma once

#include <cstdint>

#include "rtkit/rtkit_types.h"

namespace mnv {

// ---- Sizes -----------------------------------------------------------------

constexpr int kParams = 16;
constexpr int kInputs = 10;
constexpr int kOutputs = 9;
constexpr int kIWork = 149;
constexpr int kRWork = 89;
constexpr int kPWork = 2;
constexpr int kManeuvers = 6;

constexpr int kSegCols = 151;          // columns of a segment matrix
constexpr int kSegRowsMax = 100;       // rows of the segment buffer
constexpr int kTabRows = 2;            // rows of a table data parameter
constexpr int kTabColsMax = 10000;     // columns of the table buffer
constexpr int kSegBufReals = kSegRowsMax * kSegCols;   // 15100
constexpr int kTabBufReals = kTabRows * kTabColsMax;   // 20000

constexpr int kInputWidth[kInputs] = {1, 5, 25, 5, 8, 8, 7, 6, 1, 1};
constexpr int kOutputWidth[kOutputs] = {4, 6, 8, 8, 7, 30, 8, 149, 89};

// Offsets of the input ports in the copied input vector.
constexpr int kInputOffset[kInputs] = {0, 1, 6, 31, 36, 44, 52, 59, 65, 66};
constexpr int kInputReals = 67;

// ---- Integer work vector ------------------------------------------------------

enum iw : int {
    IW_ROWS = 0, IW_COLS = 1, IW_TROWS = 2, IW_TCOLS = 3, IW_MANEUVER = 4,
    IW_STATE = 5, IW_SEGMENT = 6, IW_EVENT = 7, IW_SETUP = 8, IW_STEPS = 9,
    IW_TIME_DIST = 10, IW_LAST_START = 11, IW_RAMP_DIR = 12,
    IW_BUSY = 13, IW_ROAD_CMD = 14, IW_LAT_RESET = 15, IW_STOPPED = 16,
    IW_ROAD_MODE = 17, IW_LAT_DRIVER = 18,
    IW_LONG_MODE = 19, IW_CLUTCH_MODE = 20, IW_GEAR_MODE = 21, IW_LAT_MODE = 22,
    IW_LAT_KIND = 23, IW_VEL_ADAPT = 24, IW_AY_FLAG = 25, IW_LANE_FLAG = 26,
    IW_LOAD_PHASE = 27, IW_STOP_PHASE = 28, IW_COPY = 29,
    IW_TAB_CURSOR = 31,
    // table states, three integers each (state, current column, last column)
    IW_TS_ACC = 32, IW_TS_BRAKE = 35, IW_TS_CLUTCH = 38, IW_TS_GEAR = 41,
    IW_TS_STEER = 44, IW_TS_VEL = 47, IW_TS_AY = 50, IW_TS_LANES = 53,
    IW_TS_OFFSET = 56, IW_TS_USER = 59,
};

// ---- Real work vector ---------------------------------------------------------

enum rw : int {
    RW_STEP = 0, RW_DIST2 = 1, RW_DIST2_START = 2,
    RW_SEG_DIST = 3, RW_DIST_LIMIT = 4, RW_DIST_START = 5, RW_DIST_NOW = 6,
    RW_SEG_TIME = 7, RW_TIME_LIMIT = 8, RW_TIME_START = 9, RW_TIME_NOW = 10,
    RW_TIME_START2 = 11, RW_TIME_NOW2 = 12,
    RW_PROGRESS = 13, RW_SEG_LEN = 14,
    RW_DRIVER_SETS = 15,                       // 15..23, three sets of three
    RW_START = 24,                             // 24..29, output 1
    RW_ACC = 30, RW_BRAKE = 31, RW_CLUTCH = 32, RW_GEAR = 33, RW_STEER = 34,
    RW_VDES = 35, RW_AY_DES = 36, RW_LAT_OFFSET = 37, RW_LANES = 38,
    RW_PREV = 39,   // 39..46: acc, brake, clutch, gear, steer, velocity, offset, lanes
    RW_DRIVER_P = 47,                          // 47..49
    RW_CURV_OUT = 50, RW_GEAR_SAT = 51, RW_FOLLOW_A = 52, RW_FOLLOW_B = 53,
    RW_SINE_PHASE = 54, RW_RAMP_V = 55, RW_RAMP_TARGET = 56,
    RW_PATH_CURV = 57, RW_PATH_KIND = 58,
    RW_USER = 59,                              // 59..88
};

// Previous values at the segment start, from RW_PREV on.
constexpr int PV_ACC = 0, PV_BRAKE = 1, PV_CLUTCH = 2, PV_GEAR = 3, PV_STEER = 4, PV_VEL = 5,
              PV_OFFSET = 6, PV_LANES = 7;

// ---- States, events, codes -------------------------------------------------

enum state : int {
    ST_INITIAL = 1, ST_LOADING = 2, ST_RUNNING = 3, ST_STOPPING = 4,
    ST_STOPPED = 5, ST_MOVING = 6, ST_HOLDING = 7,
};

enum event : int {
    EV_LOADED = 1, EV_END = 2, EV_STOPPED = 3, EV_AT_START = 4,
    EV_LOAD_FAILED = 5, EV_MOVE_FAILED = 6, EV_RESET_FAILED = 7,
};

// Table states.
constexpr int32_t TS_NONE = 10, TS_OPEN = 11, TS_FAILED = 12;

// Markers of the table data.
constexpr double kTableStart = 99.99;
constexpr double kTableEnd = 99.999;

constexpr double kKmhToMs = 0.2777777777777778;
constexpr int kStepLimit = 1999;   // a wait ends after 2000 counted steps

// ---- Step context -------------------------------------------------------------

// What one step works on. The registration module fills it from the
// SimStruct; the shapes come from the set-up, never from the parameters.
struct ctx {
    int32_t* iw;            // kIWork elements
    double* rw;             // kRWork elements
    double* seg;            // segment buffer, kSegBufReals, row-major
    double* tab;            // table buffer, kTabBufReals: abscissa row, value row
    double in[kInputReals]; // this step's inputs, port after port
    double clutch_dist;     // parameter 1
    double gear_sat;        // parameter 2
    int32_t portion;        // parameter 3
    // Data (after the two counts) of each maneuver's parameters, and their
    // shapes as checked at set-up.
    const real4_t* seg_src[kManeuvers];
    const real4_t* tab_src[kManeuvers];
    int32_t seg_rows[kManeuvers];
    int32_t tab_cols[kManeuvers];
    int32_t err_max;        // highest code raised in this step
};

inline double in(const ctx& c, int port, int element)
{
    return c.in[kInputOffset[port] + element];
}

inline void raise(ctx& c, int32_t code)
{
    if (code > c.err_max) c.err_max = code;
}

// Conversion toward zero of a real to a 32-bit integer; values outside the
// range (and NaN) give the nearest limit (0 for NaN) instead of undefined
// behaviour.
int32_t to_int(double v);

// Segment row i of the buffer; the index is limited to the loaded rows.
double* seg_row(ctx& c, int32_t i);

// ---- Loading (obx_env_maneuverscheduler.cpp) ----------------------------------

// Copies the next whole rows of a column-major rows x columns matrix into the
// row-major buffer (at most portion reals); 1 when the last row is copied.
int read_segmentmatrix(const real4_t* source, double* buffer, int32_t columns, int32_t rows,
                       int32_t portion, int32_t* progress);
// Copies the next columns of a 2 x columns table data parameter into the two
// buffer rows; 1 when the last column is copied. rows is not used.
int read_tabledata(const real4_t* source, double* buffer, int32_t columns, int32_t rows,
                   int32_t portion, int32_t* progress);
// Checks and opens the next table for one signal; 0 or a code 501 to 506.
// No element outside [cursor, cursor + n + 4) of the rows is read, and that
// range is checked against the column count before any read.
int32_t table_init(int32_t signal_code, int32_t* table_state, int32_t* cursor, const double* x,
                   const double* y, int32_t segment, int32_t condition_kind, int32_t columns);

void InfoPrint_noPar(const char* text);
void InfoPrint_1int(const char* text, int32_t a);
void InfoPrint_2int(const char* text, int32_t a, int32_t b);

// One step of the state machine (the whole of mdlOutputs but the port copy).
void step(ctx& c);

// ---- Running (obx_env_maneuverscheduler_segment.cpp) ----------------------------

// The work of state 3 for one step.
void run_segment(ctx& c);

int32_t stimulushandling(int32_t signal_code, double* out, int32_t* table_state, int32_t kind,
                         double a, double b, double external1, double external2, double previous,
                         double progress, double length, const double* x, const double* y);
int32_t usersignal(double* out, const double* columns, double progress, double length,
                   int32_t* table_state, const double* x, const double* y);
double stepsteer(double progress, double amplitude, double t1, double t2);
double pulsesteer(double progress, double amplitude, double t1, double t2, double t3, double t4);
double sinesteer(double progress, double length, double step, double a0, double a1, double f0,
                 double f1, double* phase);

// Reads a table at the progress (forward-only cursor); 0 unless open.
double table_value(int32_t* table_state, double progress, const double* x, const double* y,
                   bool round_down);

}  // namespace mnv
