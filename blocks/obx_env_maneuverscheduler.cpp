// Maneuver scheduler block: registration, sizes and parameter shapes, work
// vectors, buffers and the port copy around one step of the state machine.
#include "blocks/obx_env_maneuverscheduler.h"

#include <cstring>

#include "blocks/obx_env_maneuverscheduler_int.h"
#include "platform/board_addr.h"
#include "rt/brdlib_int.h"
#include "rt/kvexit_hook.h"
#include "rt/kvmem.h"
#include "rt/kvmsg.h"

using namespace mnv;

namespace {

constexpr uint32_T kOptions = 32;
// The assertion ties the buffers to 15100 and 20000 doubles, the sizes of the 100 x 151 segment
// matrix and the 2 x 10000 table described for maneuver 1 below.
constexpr size_t kSegBufBytes = sizeof(double) * kSegBufReals;   // 120800
constexpr size_t kTabBufBytes = sizeof(double) * kTabBufReals;   // 160000
static_assert(kSegBufBytes == 120800 && kTabBufBytes == 160000);

// Maneuver m keeps its segment matrix in parameter 4 + 2m and its table in parameter 5 + 2m.
constexpr int kSegParam[kManeuvers] = {4, 6, 8, 10, 12, 14};
constexpr int kTabParam[kManeuvers] = {5, 7, 9, 11, 13, 15};

// Error texts indexed by maneuver, one set per check in mdlInitializeSizes.
const char* const kSegRowText[kManeuvers] = {
    "obx_env_maneuverscheduler: row dimension mismatch at maneuver1 segmentmatrix ",
    "obx_env_maneuverscheduler: row dimension mismatch at maneuver2 segmentmatrix ",
    "obx_env_maneuverscheduler: row dimension mismatch at maneuver3 segmentmatrix ",
    "obx_env_maneuverscheduler: row dimension mismatch at maneuver4 segmentmatrix ",
    "obx_env_maneuverscheduler: row dimension mismatch at maneuver5 segmentmatrix ",
    "obx_env_maneuverscheduler: row dimension mismatch at maneuver6 segmentmatrix ",
};
const char* const kSegColText[kManeuvers] = {
    "obx_env_maneuverscheduler: column dimension mismatch at maneuver1 segmentmatrix ",
    "obx_env_maneuverscheduler: column dimension mismatch at maneuver2 segmentmatrix ",
    "obx_env_maneuverscheduler: column dimension mismatch at maneuver3 segmentmatrix ",
    "obx_env_maneuverscheduler: column dimension mismatch at maneuver4 segmentmatrix ",
    "obx_env_maneuverscheduler: column dimension mismatch at maneuver5 segmentmatrix ",
    "obx_env_maneuverscheduler: column dimension mismatch at maneuver6 segmentmatrix ",
};
const char* const kTabRowText[kManeuvers] = {
    "obx_env_maneuverscheduler: row dimension mismatch at maneuver1 tabledata ",
    "obx_env_maneuverscheduler: row dimension mismatch at maneuver2 tabledata ",
    "obx_env_maneuverscheduler: row dimension mismatch at maneuver3 tabledata ",
    "obx_env_maneuverscheduler: row dimension mismatch at maneuver4 tabledata ",
    "obx_env_maneuverscheduler: row dimension mismatch at maneuver5 tabledata ",
    "obx_env_maneuverscheduler: row dimension mismatch at maneuver6 tabledata ",
};
const char* const kTabColText[kManeuvers] = {
    "obx_env_maneuverscheduler: column dimension mismatch at maneuver1 tabledata ",
    "obx_env_maneuverscheduler: column dimension mismatch at maneuver2 tabledata ",
    "obx_env_maneuverscheduler: column dimension mismatch at maneuver3 tabledata ",
    "obx_env_maneuverscheduler: column dimension mismatch at maneuver4 tabledata ",
    "obx_env_maneuverscheduler: column dimension mismatch at maneuver5 tabledata ",
    "obx_env_maneuverscheduler: column dimension mismatch at maneuver6 tabledata ",
};
// Reported by mdlInitializeConditions when a work vector's size or pointer does not match.
const char* const kRWorkText =
    "obx_env_maneuverscheduler: Inconsistent size of RWork vector.  Please check if your mex file is up to date.";
const char* const kIWorkText =
    "obx_env_maneuverscheduler: Inconsistent size of IWork vector.  Please check if your mex file is up to date.";
// Printed before the application is ended because a buffer could not be allocated.
const char* const kSegAllocText = "obx_env_maneuverscheduler: memory allocation for segment matrix failed";
const char* const kTabAllocText = "obx_env_maneuverscheduler: memory allocation for table data matrix failed";

// ---- Shapes taken at set-up ---------------------------------------------------
//
// The row and column counts inside the parameters are host-writable; the
// block copies by the shapes it accepted in mdlInitializeSizes, kept in the
// record's four set-up words. Maneuver 1's shape is fixed (100 x 151 and
// 2 x 10000), so only its acceptance is stored; maneuvers 2 to 6 keep their
// row count (10..100, one byte) and table column count (100..10000, 16 bits):
//   word 0: rows of maneuvers 2..5, one byte each
//   word 1: byte 0 rows of maneuver 6, byte 1 accepted flags (bit m-1),
//           bits 16..31 table columns of maneuver 2
//   word 2: table columns of maneuvers 3 and 4; word 3: of maneuvers 5 and 6
struct shapes {
    // rows[m] is the segment matrix row count and cols[m] the table column count of maneuver m; 0
    // in both marks a refused shape.
    int32_t rows[kManeuvers];
    int32_t cols[kManeuvers];
};

// Packs the shapes into the four set-up words; a maneuver's accepted flag is set only when its
// rows are above 0, e.g. rows[2] = 40 lands in bits 8..15 of word 0 and cols[1] = 500 in bits
// 16..31 of word 1.
void shapes_store(SimStruct* S, const shapes& sh)
{
    uint32_t w[4] = {0, 0, 0, 0};
    for (int m = 1; m <= 4; ++m) w[0] |= (uint32_t(sh.rows[m]) & 0xFFu) << (8 * (m - 1));
    w[1] = (uint32_t(sh.rows[5]) & 0xFFu) | (uint32_t(sh.cols[1]) & 0xFFFFu) << 16;
    for (int m = 0; m < kManeuvers; ++m)
        if (sh.rows[m] > 0) w[1] |= 1u << (8 + m);
    w[2] = (uint32_t(sh.cols[2]) & 0xFFFFu) | (uint32_t(sh.cols[3]) & 0xFFFFu) << 16;
    w[3] = (uint32_t(sh.cols[4]) & 0xFFFFu) | (uint32_t(sh.cols[5]) & 0xFFFFu) << 16;
    // Words with bit 31 set become negative int32 values; shapes_load casts them back to uint32_t,
    // so the bits survive the round trip.
    for (int k = 0; k < 4; ++k) S->sizes.blkBound[k] = static_cast<int32_T>(w[k]);
}

// Unpacks the set-up words; maneuver 1 gets the fixed maximum shape, and every maneuver passes
// through the flag and range test below.
shapes shapes_load(const SimStruct* S)
{
    uint32_t w[4];
    for (int k = 0; k < 4; ++k) w[k] = static_cast<uint32_t>(S->sizes.blkBound[k]);
    shapes sh{};
    sh.rows[0] = kSegRowsMax;
    sh.cols[0] = kTabColsMax;
    for (int m = 1; m <= 4; ++m) sh.rows[m] = int32_t((w[0] >> (8 * (m - 1))) & 0xFFu);
    sh.rows[5] = int32_t(w[1] & 0xFFu);
    sh.cols[1] = int32_t(w[1] >> 16);
    sh.cols[2] = int32_t(w[2] & 0xFFFFu);
    sh.cols[3] = int32_t(w[2] >> 16);
    sh.cols[4] = int32_t(w[3] & 0xFFFFu);
    sh.cols[5] = int32_t(w[3] >> 16);
    for (int m = 0; m < kManeuvers; ++m) {
        // A refused shape loads nothing: 0 rows and 0 columns. The bounds
        // are checked again, so a set-up word changed behind the block's
        // back cannot overrun the buffers.
        const bool ok = (w[1] >> (8 + m)) & 1u;
        if (!ok || sh.rows[m] < 2 || sh.rows[m] > kSegRowsMax || sh.cols[m] < 0 ||
            sh.cols[m] > kTabColsMax) {
            sh.rows[m] = 0;
            sh.cols[m] = 0;
        }
    }
    return sh;
}

// ---- Methods ------------------------------------------------------------------

void mdlInitializeSizes(SimStruct* S)
{
    // With a wrong parameter count the method returns before the shapes, ports or work vectors are
    // declared.
    S->sizes.numSFcnParams = kParams;
    if (S->numParamsGiven != kParams) return;

    shapes sh{};
    bool ok[kManeuvers];
    int32_t seg_rows[kManeuvers], seg_cols[kManeuvers], tab_rows[kManeuvers], tab_cols[kManeuvers];
    for (int m = 0; m < kManeuvers; ++m) {
        seg_rows[m] = blk_param_rows(S, kSegParam[m]);
        seg_cols[m] = blk_param_cols(S, kSegParam[m]);
        tab_rows[m] = blk_param_rows(S, kTabParam[m]);
        tab_cols[m] = blk_param_cols(S, kTabParam[m]);
        // A parameter that is missing or whose counts do not convert fails
        // the checks below like a wrong shape.
        ok[m] = blk_param_count(S, kSegParam[m]) >= 0 && blk_param_count(S, kTabParam[m]) >= 0;
    }
    // Each failed check posts its own text and refuses the maneuver, so one maneuver can post
    // several texts; maneuver 1 needs the exact maximum shape, maneuvers 2 to 6 a range.
    if (seg_rows[0] != kSegRowsMax) {
        blk_set_error(S, kSegRowText[0]);
        ok[0] = false;
    }
    for (int m = 1; m < kManeuvers; ++m)
        if (seg_rows[m] < 10 || seg_rows[m] > kSegRowsMax) {
            blk_set_error(S, kSegRowText[m]);
            ok[m] = false;
        }
    for (int m = 0; m < kManeuvers; ++m)
        if (seg_cols[m] != kSegCols) {
            blk_set_error(S, kSegColText[m]);
            ok[m] = false;
        }
    for (int m = 0; m < kManeuvers; ++m)
        if (tab_rows[m] != kTabRows) {
            blk_set_error(S, kTabRowText[m]);
            ok[m] = false;
        }
    if (tab_cols[0] != kTabColsMax) {
        blk_set_error(S, kTabColText[0]);
        ok[0] = false;
    }
    for (int m = 1; m < kManeuvers; ++m)
        if (tab_cols[m] < 100 || tab_cols[m] > kTabColsMax) {
            blk_set_error(S, kTabColText[m]);
            ok[m] = false;
        }
    // Refused maneuvers are stored as 0 rows and 0 columns, which also leaves their accepted flag
    // clear.
    for (int m = 0; m < kManeuvers; ++m) {
        sh.rows[m] = ok[m] ? seg_rows[m] : 0;
        sh.cols[m] = ok[m] ? tab_cols[m] : 0;
    }
    shapes_store(S, sh);

    S->sizes.numContStates = 0;
    S->sizes.numDiscStates = 0;
    S->sizes.numInputPorts = kInputs;
    for (int p = 0; p < kInputs; ++p) blk_declare_input(S, p, kInputWidth[p]);
    S->sizes.numOutputPorts = kOutputs;
    for (int p = 0; p < kOutputs; ++p) blk_declare_output(S, p, kOutputWidth[p]);
    S->sizes.numSampleTimes = 1;
    S->sizes.numIWork = kIWork;
    S->sizes.numRWork = kRWork;
    S->sizes.numPWork = kPWork;
    S->sizes.numModes = 0;
    S->sizes.numNonsampledZCs = 0;
    S->sizes.flags = kOptions;
}

void mdlInitializeSampleTimes(SimStruct* S)
{
    blk_inherited_sample_time(S, 1.0);
}

// The board heap under the interrupt lock; ends the application when the
// block's buffer cannot be had.
board_addr_t alloc_buffer(size_t bytes, const char* text)
{
    // The interrupt lock is held only around the heap call and the saved state is restored
    // afterwards.
    const uint32_t saved = brdlib_int_lock();
    void* p = brdlib_malloc(bytes);
    brdlib_int_unlock(saved);
    if (p == nullptr) {
        msg_error_printf(0, 0, "%s", text);
        // Should brdlib_exit return, the slot receives 0 and mdlOutputs skips every step.
        brdlib_exit(1);
        return 0;
    }
    return brd_addr(p);
}

// Frees under the interrupt lock and zeroes the slot, so the buffer-presence check in mdlOutputs
// then sees no buffer.
void free_buffer(board_addr_t* slot)
{
    void* p = brd_ptr<void>(*slot);
    const uint32_t saved = brdlib_int_lock();
    brdlib_free(p);
    brdlib_int_unlock(saved);
    *slot = 0;
}

void mdlInitializeConditions(SimStruct* S)
{
    // Both work vector checks run before anything is written or allocated; on a mismatch the
    // method returns with no buffers allocated.
    if (S->sizes.numRWork != kRWork || S->rwork == nullptr) {
        blk_set_error(S, kRWorkText);
        return;
    }
    if (S->sizes.numIWork != kIWork || S->iwork == nullptr) {
        blk_set_error(S, kIWorkText);
        return;
    }
    int32_t* iw = S->iwork;
    real4_t* rw = S->rwork;
    // Shape entries start at maneuver 1's maximum shape, with maneuver 1 active in the initial
    // state at segment 0.
    iw[IW_ROWS] = kSegRowsMax;
    iw[IW_COLS] = kSegCols;
    iw[IW_TROWS] = kTabRows;
    iw[IW_TCOLS] = kTabColsMax;
    iw[IW_MANEUVER] = 1;
    iw[IW_STATE] = ST_INITIAL;
    iw[IW_SEGMENT] = 0;
    iw[IW_EVENT] = 0;
    for (int k = IW_BUSY; k <= IW_STOPPED; ++k) iw[k] = 0;
    iw[IW_ROAD_MODE] = 2;
    iw[IW_LAT_DRIVER] = 1;
    for (int k = IW_LONG_MODE; k <= IW_VEL_ADAPT; ++k) iw[k] = 1;
    iw[IW_LANE_FLAG] = 1;
    iw[IW_TAB_CURSOR] = 0;
    rw[RW_STEP] = blk_step_size(S);
    rw[RW_DIST2] = 0.0;
    for (int k = RW_ACC; k <= RW_VDES; ++k) rw[k] = 0.0;
    rw[RW_DRIVER_P + 0] = rw[RW_DRIVER_P + 1] = rw[RW_DRIVER_P + 2] = 2.0;
    rw[RW_CURV_OUT] = 0.01;
    rw[RW_GEAR_SAT] = 1.0;
    rw[RW_FOLLOW_A] = rw[RW_FOLLOW_B] = 0.0;
    rw[RW_PATH_CURV] = 0.01;
    rw[RW_PATH_KIND] = 0.0;
    // The pwork slots hold board addresses of the two buffers; mdlOutputs steps only while both
    // are nonzero.
    S->pwork[0] = alloc_buffer(kSegBufBytes, kSegAllocText);
    S->pwork[1] = alloc_buffer(kTabBufBytes, kTabAllocText);
}

void mdlStart(SimStruct*) {}

// Gives 0.0 for a parameter with no data or no elements.
double scalar_param(const SimStruct* S, int i)
{
    const real4_t* d = blk_param_data(S, i);
    return d != nullptr && blk_param_count(S, i) >= 1 ? double(d[0]) : 0.0;
}

void mdlOutputs(SimStruct* S, int_T /*tid*/)
{
    if (S->pwork[0] == 0 || S->pwork[1] == 0) return;
    ctx c;
    c.iw = S->iwork;
    // The real work vector may sit at 4 mod 8 inside the model's work
    // record; the step works on an aligned copy.
    double rw[kRWork];
    // The step works on this aligned copy, and the copy back after it carries the real work values
    // into the next step.
    std::memcpy(rw, S->rwork, sizeof rw);
    c.rw = rw;
    c.seg = brd_ptr<double>(S->pwork[0]);
    c.tab = brd_ptr<double>(S->pwork[1]);
    // All inputs are flattened into c.in, port p starting at kInputOffset[p].
    for (int p = 0; p < kInputs; ++p) {
        const real4_t* const* u = blk_in_real(S, p);
        for (int e = 0; e < kInputWidth[p]; ++e) c.in[kInputOffset[p] + e] = *u[e];
    }
    c.clutch_dist = scalar_param(S, 1);
    c.gear_sat = scalar_param(S, 2);
    c.portion = to_int(scalar_param(S, 3));
    // Shapes are reloaded every step from the set-up words; a maneuver without segment or table
    // data gets 0 rows, and 0 rows always forces 0 table columns.
    const shapes sh = shapes_load(S);
    for (int m = 0; m < kManeuvers; ++m) {
        c.seg_src[m] = blk_param_data(S, kSegParam[m]);
        c.tab_src[m] = blk_param_data(S, kTabParam[m]);
        c.seg_rows[m] = c.seg_src[m] != nullptr && c.tab_src[m] != nullptr ? sh.rows[m] : 0;
        c.tab_cols[m] = c.seg_rows[m] != 0 ? sh.cols[m] : 0;
    }

    step(c);

    std::memcpy(S->rwork, rw, sizeof rw);
    const int32_t* iw = c.iw;
    real4_t* y0 = blk_out_real(S, 0);
    // Output 0 is the four integer work entries starting at IW_BUSY.
    for (int k = 0; k < 4; ++k) y0[k] = iw[IW_BUSY + k];
    real4_t* y1 = blk_out_real(S, 1);
    for (int k = 0; k < 6; ++k) y1[k] = rw[RW_START + k];
    real4_t* y2 = blk_out_real(S, 2);
    y2[0] = iw[IW_LONG_MODE];
    y2[1] = iw[IW_CLUTCH_MODE];
    y2[2] = iw[IW_GEAR_MODE];
    y2[3] = iw[IW_LAT_MODE];
    y2[4] = iw[IW_LAT_KIND];
    y2[5] = iw[IW_LAT_DRIVER];
    y2[6] = iw[IW_VEL_ADAPT];
    y2[7] = iw[IW_LANE_FLAG];
    real4_t* y3 = blk_out_real(S, 3);
    for (int k = 0; k < 6; ++k) y3[k] = rw[RW_ACC + k];
    y3[6] = rw[RW_LAT_OFFSET];
    y3[7] = rw[RW_LANES];
    real4_t* y4 = blk_out_real(S, 4);
    y4[0] = rw[RW_DRIVER_P + 0];
    // The second driver value is output with its sign inverted.
    y4[1] = -rw[RW_DRIVER_P + 1];
    y4[2] = rw[RW_DRIVER_P + 2];
    y4[3] = rw[RW_CURV_OUT];
    y4[4] = rw[RW_GEAR_SAT];
    y4[5] = rw[RW_FOLLOW_A];
    y4[6] = rw[RW_FOLLOW_B];
    real4_t* y5 = blk_out_real(S, 5);
    for (int k = 0; k < 30; ++k) y5[k] = rw[RW_USER + k];
    real4_t* y6 = blk_out_real(S, 6);
    y6[0] = iw[IW_SEGMENT];
    y6[1] = rw[RW_SEG_DIST];
    y6[2] = rw[RW_SEG_TIME];
    y6[3] = rw[RW_DIST2];
    y6[4] = iw[IW_STATE];
    y6[5] = iw[IW_EVENT];
    // c.err_max comes from the step; the last element is the constant 3.0.
    y6[6] = c.err_max;
    y6[7] = 3.0;
}

void mdlTerminate(SimStruct* S)
{
    // Without a pointer work vector there is nothing to free.
    if (S->pwork == nullptr) return;
    free_buffer(&S->pwork[0]);
    free_buffer(&S->pwork[1]);
}

}  // namespace

// Fills the six method slots of the record and returns it.
SimStruct* obx_env_maneuverscheduler(SimStruct* S)
{
    S->methods.mdlInitializeSizes = mdlInitializeSizes;
    S->methods.mdlInitializeSampleTimes = mdlInitializeSampleTimes;
    S->methods.mdlInitializeConditions = mdlInitializeConditions;
    S->methods.mdlStart = mdlStart;
    S->methods.mdlOutputs = mdlOutputs;
    S->methods.mdlTerminate = mdlTerminate;
    return S;
}
