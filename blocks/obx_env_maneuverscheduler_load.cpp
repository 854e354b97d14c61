// Maneuver scheduler: chunked loading of a maneuver, table opening, and the
// state machine around the running maneuver (state 3 itself is in
// obx_env_maneuverscheduler_segment.cpp).
#include <cmath>

#include "blocks/obx_env_maneuverscheduler_int.h"
#include "rt/kvmsg.h"

namespace mnv {

namespace {

// Each of these texts is passed as the format itself to msg_info_printf, with one integer, the
// error code, in place of its %d.
const char* const kMsgRoadSettings =
    " obx_env_maneuverscheduler (%d): initialization failed, invalid road settings";
const char* const kMsgLateralDriver =
    " obx_env_maneuverscheduler (%d): initialization failed, invalid lateral driver";
const char* const kMsgLoadTimeout =
    " obx_env_maneuverscheduler (%d): initialization failed, load road timeout";
const char* const kMsgVersion =
    " obx_env_maneuverscheduler (%d): initialization failed, invalid maneuver version";

// Modes 19 to 22 and 24 back to their defaults.
void default_modes(int32_t* iw)
{
    iw[IW_LONG_MODE] = 1;
    iw[IW_CLUTCH_MODE] = 1;
    iw[IW_GEAR_MODE] = 1;
    iw[IW_LAT_MODE] = 1;
    iw[IW_VEL_ADAPT] = 1;
}

// Zeroes the 30 user signal outputs RW_USER..RW_USER+29, which end the real work vector at 88.
void clear_users(double* rw)
{
    for (int k = 0; k < 30; ++k) rw[RW_USER + k] = 0.0;
}

// Reads the general row and the start row once the segment matrix is in.
void read_general_rows(ctx& c)
{
    int32_t* iw = c.iw;
    double* rw = c.rw;
    // Row 0 is the general row and row 1 the start row; seg_row clamps the index, so with only one
    // loaded row both pointers name row 0.
    const double* g = seg_row(c, 0);
    const double* s = seg_row(c, 1);
    // Start elements 0 to 2 and 4 are cleared first, so only road mode 111 gives a start position;
    // elements 3 and 5 are set below in every case.
    rw[RW_START + 0] = rw[RW_START + 1] = rw[RW_START + 2] = rw[RW_START + 4] = 0.0;
    if (g[3] == 111.0) {
        iw[IW_ROAD_MODE] = 1;
        rw[RW_START + 0] = s[19];
        rw[RW_START + 1] = s[20];
        rw[RW_START + 2] = s[21];
        rw[RW_START + 4] = s[24];
    } else if (g[3] == 112.0) {
        iw[IW_ROAD_MODE] = 2;
    } else {
        iw[IW_ROAD_MODE] = 2;
        // The event is only read by the next call of step(), whose state switch leaves ST_LOADING
        // for ST_STOPPED on it.
        iw[IW_EVENT] = EV_LOAD_FAILED;
        InfoPrint_1int(kMsgRoadSettings, 901);
    }
    // Start element 3 is s[22], plus input 3 element 4 when s[23] is 202: s[22] = 5, s[23] = 202
    // and an input of 120 give 125, otherwise 5.
    rw[RW_START + 3] = s[22] + (s[23] == 202.0 ? in(c, 3, 4) : 0.0);
    rw[RW_START + 5] = s[25];
    if (g[4] == 121.0) {
        iw[IW_LAT_DRIVER] = 1;
    } else if (g[4] == 122.0) {
        iw[IW_LAT_DRIVER] = 2;
    } else {
        iw[IW_LAT_DRIVER] = 1;
        InfoPrint_1int(kMsgLateralDriver, 902);
    }
    // The nine reals g[5..13] become the three driver parameter sets that set_up later picks from.
    for (int k = 0; k < 9; ++k) rw[RW_DRIVER_SETS + k] = g[5 + k];
    if (g[1] != 3.0) {
        iw[IW_EVENT] = EV_LOAD_FAILED;
        InfoPrint_1int(kMsgVersion, 906);
    }
}

void work_stopped(ctx& c)
{
    int32_t* iw = c.iw;
    double* rw = c.rw;
    // Runs on every step in ST_STOPPED, so the start vector, modes and demands are rewritten each
    // time; the brake alone follows an input (7, element 1).
    iw[IW_STOPPED] = 1;
    iw[IW_LAT_RESET] = 0;
    rw[RW_START + 0] = 25.0;
    rw[RW_START + 1] = rw[RW_START + 2] = rw[RW_START + 4] = rw[RW_START + 5] = 0.0;
    rw[RW_START + 3] = in(c, 3, 4) + 0.01;
    default_modes(iw);
    rw[RW_ACC] = rw[RW_CLUTCH] = rw[RW_GEAR] = rw[RW_STEER] = rw[RW_VDES] = 0.0;
    rw[RW_FOLLOW_B] = 0.0;
    rw[RW_BRAKE] = in(c, 7, 1);
    clear_users(rw);
    iw[IW_SEGMENT] = 0;
    rw[RW_SEG_DIST] = rw[RW_SEG_TIME] = rw[RW_DIST2] = 0.0;
}

void work_loading(ctx& c)
{
    int32_t* iw = c.iw;
    default_modes(iw);
    iw[IW_SEGMENT] = 1;
    // IW_STEPS is 0 only on the step on which step() entered ST_LOADING; that step prepares the
    // load and later steps do the work.
    if (iw[IW_STEPS] == 0) {
        iw[IW_BUSY] = 1;
        iw[IW_ROAD_CMD] = 0;
        iw[IW_LAT_RESET] = 0;
        iw[IW_LOAD_PHASE] = 1;
        iw[IW_TAB_CURSOR] = 0;
        iw[IW_COPY] = 0;
        // Input 9 selects the maneuver; 0, 7 or NaN (to_int gives 0) all fall back to maneuver 1.
        int32_t m = to_int(in(c, 9, 0));
        if (m < 1 || m > kManeuvers) m = 1;
        iw[IW_MANEUVER] = m;
        // The shapes checked at set-up, not the counts the host may have
        // written into the parameters since.
        iw[IW_ROWS] = c.seg_rows[m - 1];
        iw[IW_TCOLS] = c.tab_cols[m - 1];
        // A maneuver whose shape was refused at set-up (reported there) is
        // never loaded.
        if (iw[IW_ROWS] == 0) iw[IW_EVENT] = EV_LOAD_FAILED;
    } else {
        // Later steps pass through the load phases: 1 copies segment rows a portion per step, 2
        // table columns, 3 chooses whether to wait for the road, 4 waits for it, 5 finishes.
        const int m = iw[IW_MANEUVER] - 1;
        bool phase5 = false;
        switch (iw[IW_LOAD_PHASE]) {
        case 1:
            if (read_segmentmatrix(c.seg_src[m], c.seg, kSegCols, c.seg_rows[m], c.portion,
                                   &iw[IW_COPY])) {
                iw[IW_LOAD_PHASE] = 2;
                iw[IW_COPY] = 0;
                // Called once the last row is in, so rows 0 and 1 are in the buffer; a failure it
                // reports reaches the state switch on the next step.
                read_general_rows(c);
            }
            break;
        case 2:
            if (read_tabledata(c.tab_src[m], c.tab, c.tab_cols[m], kTabRows, c.portion,
                               &iw[IW_COPY]))
                iw[IW_LOAD_PHASE] = 3;
            break;
        case 3:
            // With road the road is sent command 1 and phase 4 waits; without road phase 5 follows
            // in the same step.
            if (iw[IW_ROAD_MODE] == 1) {
                iw[IW_LOAD_PHASE] = 4;
                iw[IW_LAT_KIND] = 4;
                iw[IW_ROAD_CMD] = 1;
            } else {
                iw[IW_LOAD_PHASE] = 5;
                iw[IW_LAT_KIND] = 1;
                phase5 = true;
            }
            break;
        case 4:
            if (in(c, 1, 4) == 3.0) {
                iw[IW_LOAD_PHASE] = 5;
                phase5 = true;
            }
            break;
        case 5:
            phase5 = true;
            break;
        default:
            break;
        }
        if (phase5) {
            iw[IW_BUSY] = 0;
            if (iw[IW_ROAD_MODE] == 1) iw[IW_ROAD_CMD] = 3;
            iw[IW_SETUP] = 0;
            iw[IW_EVENT] = EV_LOADED;
        }
    }
    // Checked before the increment, so the call made with IW_STEPS at 2000 reports 903; its
    // EV_LOAD_FAILED also replaces an EV_LOADED set in that step.
    if (iw[IW_STEPS] > kStepLimit) {
        iw[IW_EVENT] = EV_LOAD_FAILED;
        InfoPrint_1int(kMsgLoadTimeout, 903);
    }
    iw[IW_STEPS] += 1;
}

void work_stopping(ctx& c)
{
    int32_t* iw = c.iw;
    double* rw = c.rw;
    const double dist = in(c, 0, 0);
    // Only the first step after entering ST_STOPPING records the start distance and enters stop
    // phase 1.
    if (iw[IW_STEPS] == 0) {
        rw[RW_DIST_START] = dist;
        iw[IW_STOP_PHASE] = 1;
    }
    rw[RW_SEG_DIST] = dist - rw[RW_DIST_START];
    // Refreshed each step, so phase 2 starts its steering ramp from the latest value of input 6
    // element 4.
    rw[RW_PREV + PV_STEER] = in(c, 6, 4);
    iw[IW_SEGMENT] = 0;
    iw[IW_LONG_MODE] = 1;
    rw[RW_ACC] = 0.0;
    rw[RW_VDES] = 0.0;
    const double brake = in(c, 7, 0);
    // The brake demand is at least 10: an input of 4 gives 10, one of 25 gives 25.
    rw[RW_BRAKE] = brake < 10.0 ? 10.0 : brake;
    // Phase 2 begins once |input 3 element 2|, the velocity run_segment also uses, drops below
    // 0.1.
    if (iw[IW_STOP_PHASE] == 1 && std::fabs(in(c, 3, 2)) < 0.1) {
        iw[IW_STOP_PHASE] = 2;
        rw[RW_STEER] = rw[RW_PREV + PV_STEER];
    }
    iw[IW_CLUTCH_MODE] = 3;
    iw[IW_GEAR_MODE] = 3;
    const double d = rw[RW_SEG_DIST];
    // With clutch_dist 20, d = 5 gives 25 and d of 20 or more gives 100; with clutch_dist 0 any d
    // of 0 or more gives 100.
    if (d >= c.clutch_dist)
        rw[RW_CLUTCH] = 100.0;
    else
        rw[RW_CLUTCH] = c.clutch_dist > 0.0 ? d / c.clutch_dist * 100.0 : 0.0;
    rw[RW_GEAR] = 0.0;
    if (iw[IW_STOP_PHASE] == 1) {
        iw[IW_LAT_MODE] = iw[IW_LAT_KIND] == 4 ? 2 : 3;
    } else if (iw[IW_STOP_PHASE] == 2) {
        iw[IW_LAT_MODE] = 1;
        const double r = std::fabs(in(c, 7, 5));
        // The rate is |input 7 element 5| truncated when above 30, else 30: 45.7 gives 45, 12
        // gives 30. With steer 10, rate 30 and RW_STEP 0.01, steer falls by 0.3 a step and reaches
        // 0, raising EV_STOPPED, after 34 steps.
        const double rate = r > 30.0 ? static_cast<double>(to_int(r)) : 30.0;
        const double delta = rate * rw[RW_STEP];
        double& steer = rw[RW_STEER];
        if (steer > 0.0) {
            steer -= delta;
            if (steer <= 0.0) {
                steer = 0.0;
                iw[IW_EVENT] = EV_STOPPED;
            }
        } else if (steer < 0.0) {
            steer += delta;
            if (steer >= 0.0) {
                steer = 0.0;
                iw[IW_EVENT] = EV_STOPPED;
            }
        } else {
            iw[IW_EVENT] = EV_STOPPED;
        }
    }
    iw[IW_STEPS] += 1;
}

void work_moving(ctx& c)
{
    int32_t* iw = c.iw;
    double* rw = c.rw;
    // Like work_stopped this rewrites the start vector and zeroes the demands on every step; start
    // elements 2 and 5 keep their values.
    rw[RW_START + 0] = 25.0;
    rw[RW_START + 1] = rw[RW_START + 4] = 0.0;
    rw[RW_START + 3] = in(c, 3, 4) + 0.01;
    default_modes(iw);
    iw[IW_LAT_DRIVER] = 1;
    rw[RW_CURV_OUT] = 0.01;
    rw[RW_DRIVER_P + 0] = rw[RW_DRIVER_P + 1] = rw[RW_DRIVER_P + 2] = 2.0;
    rw[RW_GEAR_SAT] = c.gear_sat;
    rw[RW_ACC] = rw[RW_BRAKE] = rw[RW_CLUTCH] = rw[RW_GEAR] = rw[RW_STEER] = rw[RW_VDES] = 0.0;
    if (iw[IW_STEPS] == 0) {
        iw[IW_ROAD_CMD] = 0;
        iw[IW_LAT_RESET] = 0;
        iw[IW_BUSY] = 1;
        // Input 1 element 1 equal to 2 selects the road wait of phase 4; anything else goes
        // straight to phase 5.
        if (in(c, 1, 1) == 2.0) {
            iw[IW_LAT_KIND] = 4;
            iw[IW_LOAD_PHASE] = 4;
        } else {
            iw[IW_LAT_KIND] = 1;
            iw[IW_LOAD_PHASE] = 5;
        }
    } else {
        if (iw[IW_LOAD_PHASE] == 4) {
            iw[IW_ROAD_CMD] = 1;
            // Phase 4 sends road command 1 until input 1 element 4 is 3; phase 5 then finishes in
            // the same step.
            if (in(c, 1, 4) == 3.0) iw[IW_LOAD_PHASE] = 5;
        }
        if (iw[IW_LOAD_PHASE] == 5) {
            iw[IW_BUSY] = 0;
            iw[IW_EVENT] = EV_AT_START;
            iw[IW_ROAD_CMD] = iw[IW_LAT_KIND] == 4 ? 3 : 0;
        }
    }
    // The same 2000-step limit as loading, but it raises EV_MOVE_FAILED and stops the road
    // command.
    if (iw[IW_STEPS] > kStepLimit) {
        iw[IW_EVENT] = EV_MOVE_FAILED;
        iw[IW_ROAD_CMD] = 0;
        InfoPrint_1int(kMsgLoadTimeout, 903);
    }
    iw[IW_STEPS] += 1;
}

void work_holding(ctx& c)
{
    int32_t* iw = c.iw;
    double* rw = c.rw;
    default_modes(iw);
    iw[IW_LAT_DRIVER] = 1;
    // While holding, every pedal, gear and steering demand is copied straight from input 4,
    // elements 0 to 4.
    rw[RW_ACC] = in(c, 4, 0);
    rw[RW_BRAKE] = in(c, 4, 1);
    rw[RW_CLUTCH] = in(c, 4, 2);
    rw[RW_GEAR] = in(c, 4, 3);
    rw[RW_STEER] = in(c, 4, 4);
    rw[RW_VDES] = 0.0;
    clear_users(rw);
}

}  // namespace

int32_t to_int(double v)
{
    // v == v is false only for NaN.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    // The conversion truncates toward zero: -3.7 gives -3, 3.7 gives 3.
    return static_cast<int32_t>(v);
}

double* seg_row(ctx& c, int32_t i)
{
    // With 40 loaded rows index 57 gives row 39; with none, rows - 1 is -1 and the next check
    // gives row 0.
    int32_t rows = c.iw[IW_ROWS];
    if (rows > kSegRowsMax) rows = kSegRowsMax;
    if (i >= rows) i = rows - 1;
    if (i < 0) i = 0;
    return c.seg + static_cast<int64_t>(i) * kSegCols;
}

int read_segmentmatrix(const real4_t* source, double* buffer, int32_t columns, int32_t rows,
                       int32_t portion, int32_t* progress)
{
    if (rows > kSegRowsMax) rows = kSegRowsMax;
    if (rows < 0) rows = 0;
    // Only matrices of exactly 151 columns are copied; otherwise nothing is copied and 0 is
    // returned.
    if (columns != kSegCols || portion < 0) return 0;
    // Progress counts reals and is turned into whole rows: a portion of 1000 copies 1000 / 151 = 6
    // rows per call, so progress 906 gives rows 6 to 11. A portion below 151 copies no row.
    int32_t first = *progress / columns;
    if (first < 0) first = 0;
    int32_t last = first + portion / columns;
    if (last > rows) last = rows;
    for (int32_t r = first; r < last; ++r)
        for (int32_t col = 0; col < columns; ++col)
            buffer[r * columns + col] = source[r + rows * col];
    if (last > first) *progress = columns * last;
    // Also 1 on a call made after the copy is complete, when first equals rows.
    return last == rows ? 1 : 0;
}

int read_tabledata(const real4_t* source, double* buffer, int32_t columns, int32_t /*rows*/,
                   int32_t portion, int32_t* progress)
{
    if (columns > kTabColsMax) columns = kTabColsMax;
    if (columns < 0) columns = 0;
    if (portion < 0) return 0;
    // Source columns are interleaved pairs, abscissa then value; progress counts two reals per
    // column, so a portion of 1000 copies 500 columns and 2000 columns take four calls.
    int32_t first = *progress / 2;
    if (first < 0) first = 0;
    int32_t last = first + portion / 2;
    if (last > columns) last = columns;
    for (int32_t j = first; j < last; ++j) {
        buffer[j] = source[2 * j];
        buffer[kTabColsMax + j] = source[2 * j + 1];
    }
    if (last > first) *progress = 2 * last;
    return last == columns ? 1 : 0;
}

int32_t table_init(int32_t signal_code, int32_t* table_state, int32_t* cursor, const double* x,
                   const double* y, int32_t segment, int32_t condition_kind, int32_t columns)
{
    if (columns > kTabColsMax) columns = kTabColsMax;
    // Tables lie one after another in the buffer: column c holds the start marker (y) and the
    // segment (x), c + 1 the condition kind (x) and signal code (y), c + 2 the count n (y), then n
    // data columns and an end marker. With c = 0 and n = 5 the data is in columns 3 to 7, the end
    // marker in 8, and the cursor becomes 9.
    const int64_t c = *cursor;
    // The state stays failed until every check passes; on codes 501 to 505 the indices are set but
    // table_value reads 0, and the cursor is left in place for the next table.
    table_state[0] = TS_FAILED;
    // The count itself lies at c + 2: check that much before reading it,
    // then the whole table before reading its markers.
    if (c < 0 || c + 4 > columns) {
        table_state[1] = table_state[2] = 0;
        return 506;
    }
    const double nreal = y[c + 2];
    const int32_t n = to_int(nreal);
    if (n < 1 || c + n + 4 > columns) {
        table_state[1] = table_state[2] = 0;
        return 506;
    }
    table_state[1] = static_cast<int32_t>(c + 3);
    table_state[2] = static_cast<int32_t>(c + n + 2);
    if (y[c] != kTableStart) return 501;
    if (y[c + n + 3] != kTableEnd) return 502;
    if (x[c] != segment || x[c + n + 3] != segment) return 503;
    if (x[c + 1] != condition_kind) return 504;
    if (y[c + 1] != signal_code) return 505;
    table_state[0] = TS_OPEN;
    *cursor = static_cast<int32_t>(c + n + 4);
    return 0;
}

void InfoPrint_noPar(const char* text)
{
    // The text is an argument of "%s", so any % in it is printed as it stands.
    msg_info_printf(0, 0, "%s", text);
}

void InfoPrint_1int(const char* text, int32_t a)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    msg_info_printf(0, 0, text, a);
#pragma GCC diagnostic pop
}

void InfoPrint_2int(const char* text, int32_t a, int32_t b)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    msg_info_printf(0, 0, text, a, b);
#pragma GCC diagnostic pop
}

void step(ctx& c)
{
    int32_t* iw = c.iw;
    // Cleared each step so it holds only this step's highest code, the value output 6 reports.
    c.err_max = 0;
    // The inputs are truncated: a command of 1.9 counts as 1.
    const int32_t command = to_int(in(c, 1, 0));
    const int32_t start = to_int(in(c, 1, 2));
    const int32_t stop = to_int(in(c, 1, 3));
    const int32_t stop_request = to_int(in(c, 8, 0));
    // The event left by the previous step's work; it is cleared before this step's work runs, so
    // each event can cause at most one transition.
    const int32_t event = iw[IW_EVENT];

    switch (iw[IW_STATE]) {
    case ST_INITIAL:
        // From the initial state a move command wins; loading needs start 1 with no stop and no
        // stop request.
        if (command == 2) {
            iw[IW_STATE] = ST_MOVING;
            iw[IW_STEPS] = 0;
        } else if (start == 1 && stop == 0 && stop_request == 0) {
            iw[IW_STATE] = ST_LOADING;
            iw[IW_STEPS] = 0;
        } else {
            iw[IW_STATE] = ST_STOPPED;
            // The start input is remembered, so ST_STOPPED only loads on a rising edge of start.
            iw[IW_LAST_START] = start;
            iw[IW_BUSY] = 1;
        }
        break;
    case ST_STOPPED:
        if (command == 2) {
            iw[IW_STATE] = ST_MOVING;
            iw[IW_STOPPED] = 0;
            iw[IW_STEPS] = 0;
        }
        // Checked after the move command, so a start edge in the same step wins and loads.
        if (start == 1 && iw[IW_LAST_START] != 1 && stop == 0) {
            iw[IW_STATE] = ST_LOADING;
            iw[IW_STOPPED] = 0;
            iw[IW_STEPS] = 0;
        }
        iw[IW_LAST_START] = start;
        break;
    case ST_LOADING:
        if (event == EV_LOADED) {
            iw[IW_STATE] = ST_RUNNING;
            iw[IW_SEGMENT] = 2;
            // The first segment starts its own count: a road reset there
            // must see its first step, not the loading's step count.
            iw[IW_STEPS] = 0;
        } else if (event == EV_LOAD_FAILED || stop_request != 0) {
            iw[IW_STATE] = ST_STOPPED;
        }
        break;
    case ST_RUNNING:
        // IW_STEPS is reset because work_stopping initialises itself on its first step.
        if (event == EV_END || stop == 1 || stop_request != 0) {
            iw[IW_STATE] = ST_STOPPING;
            iw[IW_STEPS] = 0;
        } else if (event == EV_RESET_FAILED) {
            // A failed road reset goes straight to ST_STOPPED without the stopping ramp.
            iw[IW_STATE] = ST_STOPPED;
        }
        break;
    case ST_STOPPING:
        if (event == EV_STOPPED) {
            iw[IW_STATE] = ST_STOPPED;
            // Recording start here keeps a start input still held at 1 from reloading at once.
            iw[IW_LAST_START] = start;
            iw[IW_BUSY] = 0;
        }
        break;
    case ST_MOVING:
        if (event == EV_AT_START)
            iw[IW_STATE] = ST_HOLDING;
        else if (event == EV_MOVE_FAILED)
            iw[IW_STATE] = ST_STOPPED;
        break;
    case ST_HOLDING:
        // Holding is left only on command 1, and only through ST_STOPPING.
        if (command == 1) {
            iw[IW_STATE] = ST_STOPPING;
            iw[IW_STEPS] = 0;
        }
        break;
    default:
        break;
    }
    iw[IW_EVENT] = 0;

    // The work of the new state runs in the same step as the transition; ST_INITIAL has no work,
    // and step always leaves it on its first call.
    switch (iw[IW_STATE]) {
    case ST_STOPPED: work_stopped(c); break;
    case ST_LOADING: work_loading(c); break;
    case ST_RUNNING: run_segment(c); break;
    case ST_STOPPING: work_stopping(c); break;
    case ST_MOVING: work_moving(c); break;
    case ST_HOLDING: work_holding(c); break;
    default: break;
    }
}

}  // namespace mnv
