// Maneuver scheduler: the running maneuver. Segment switching, segment
// set-up (modes, checks, messages, tables) and the demand signals of every
// step.
#include <cmath>

#include "blocks/obx_env_maneuverscheduler_int.h"

namespace mnv {

namespace {

// These formats take the code and then the segment number.
const char* const kMsgCondition =
    " obx_env_maneuverscheduler (%d): invalid condition mode in segment %d";
const char* const kMsgAdditional =
    " obx_env_maneuverscheduler (%d): invalid additional condition in segment %d";
const char* const kMsgRoadReset = " obx_env_maneuverscheduler (%d): reset failed, road timeout";
const char* const kMsgTrigger =
    " obx_env_maneuverscheduler (%d): invalid trigger number in segment %d ";
const char* const kMsgRoadMode = " obx_env_maneuverscheduler (%d): invalid road mode in segment %d";
const char* const kMsgStraight =
    " obx_env_maneuverscheduler (%d): straight not allowed in maneuver with road";
const char* const kMsgCircle =
    " obx_env_maneuverscheduler (%d): circle not allowed in maneuver with road";
const char* const kMsgAySettings =
    " obx_env_maneuverscheduler (%d): invalid ay_desired settings in segment %d";
const char* const kMsgFollowRoad =
    " obx_env_maneuverscheduler (%d): follow road not allowed in maneuver without road";
const char* const kMsgDriverType =
    " obx_env_maneuverscheduler (%d): invalid driver type in segment %d";
const char* const kMsgAdaptVelocity =
    " obx_env_maneuverscheduler (%d): invalid adapt velocity settings in segment %d";
const char* const kMsgLateralMode =
    " obx_env_maneuverscheduler (%d): invalid lateral mode in segment %d";
const char* const kMsgAccbrMode = " obx_env_maneuverscheduler (%d): invalid accbr mode in segment %d";
const char* const kMsgGearSat =
    " obx_env_maneuverscheduler (%d): invalid gear saturation settings in segment %d";
const char* const kMsgGearClutch =
    " obx_env_maneuverscheduler (%d): invalid gear/clutch mode in segment %d";
// Printed with the user signal number (1 to 30) and the segment; the code is only raised.
const char* const kMsgUserTable =
    " obx_env_maneuverscheduler : table initialization for user signal %d failed in segment nr %d";

// The nine demand-signal tables in their opening order.
struct table_spec {
    // The signal code that table_init compares with the table's y[c + 1].
    int32_t code;
    int ts;                  // IWork index of the table state
    const char* text;
};
// set_up opens tables in this array's order, so a segment's tables must lie in the buffer in this
// order: velocity (35) before steering (36), although their IWork slots run the other way.
constexpr table_spec kTables[9] = {
    {31, IW_TS_ACC,
     " obx_env_maneuverscheduler (%d): Table initialization for accelerator pedal failed in segment %d "},
    {32, IW_TS_BRAKE,
     " obx_env_maneuverscheduler (%d): Table initialization for brake pedal failed in segment %d "},
    {33, IW_TS_CLUTCH,
     " obx_env_maneuverscheduler (%d): Table initialization for clutch failed in segment %d "},
    {34, IW_TS_GEAR,
     " obx_env_maneuverscheduler (%d): Table initialization for gear failed in segment %d "},
    {35, IW_TS_VEL,
     " obx_env_maneuverscheduler (%d): Table initialization for velocity failed in segment %d "},
    {36, IW_TS_STEER,
     " obx_env_maneuverscheduler (%d): Table initialization for steering angle failed in segment %d "},
    {37, IW_TS_AY,
     " obx_env_maneuverscheduler (%d): Table initialization for lateral acceleration failed in segment %d "},
    {38, IW_TS_LANES,
     " obx_env_maneuverscheduler (%d): Table initialization for lanes failed in segment %d "},
    {39, IW_TS_OFFSET,
     " obx_env_maneuverscheduler (%d): Table initialization for lateral offset failed in segment %d "},
};

// Kinds 25 and 26 both read the table in stimulushandling.
bool is_table(double kind) { return kind == 25.0 || kind == 26.0; }

// Whether the segment row asks for table k of kTables.
bool wants_table(int k, const double* r)
{
    // Columns 6, 18 and 25 of a row hold the lateral, longitudinal and clutch/gear modes that
    // set_up interprets.
    const double lat = r[6], lon = r[18], gc = r[25];
    switch (k) {
    case 0: return lon == 703.0 && is_table(r[19]);
    // Mode 704 asks for a brake table only with kind 26.
    case 1: return (lon == 703.0 && is_table(r[20])) || (lon == 704.0 && r[20] == 26.0);
    case 2: return gc == 801.0 && is_table(r[27]);
    case 3: return gc == 801.0 && is_table(r[26]);
    case 4: return lon == 706.0 && is_table(r[19]);
    case 5: return lat == 602.0 && is_table(r[7]);
    // The lateral acceleration table is asked for by r[7] = 612 with kind 26 alone, whatever the
    // lateral mode.
    case 6: return r[7] == 612.0 && r[8] == 26.0;
    case 7: return (lat == 609.0 || lat == 610.0) && is_table(r[10]);
    case 8: return (lat == 609.0 || lat == 610.0) && is_table(r[14]);
    default: return false;
    }
}

// Both rows have kTabColsMax columns, so the value row starts 10000 reals after the abscissa row.
const double* abscissa(const ctx& c) { return c.tab; }
const double* values(const ctx& c) { return c.tab + kTabColsMax; }

// Moves to the next segment row; the index stays on the last loaded row.
void next_segment(ctx& c)
{
    int32_t rows = c.iw[IW_ROWS];
    if (rows > kSegRowsMax) rows = kSegRowsMax;
    // The index never passes the last loaded row: with 12 rows, segment 11 stays 11.
    if (c.iw[IW_SEGMENT] < rows - 1) c.iw[IW_SEGMENT] += 1;
    // Clearing IW_SETUP makes the next run_segment call set up the row again, even when the index
    // did not move.
    c.iw[IW_SETUP] = 0;
}

void set_up(ctx& c, double* r, double dist, double time, double v)
{
    int32_t* iw = c.iw;
    double* rw = c.rw;
    const int32_t seg = iw[IW_SEGMENT];

    // 1. Counting starts here.
    rw[RW_SEG_DIST] = rw[RW_SEG_TIME] = rw[RW_PROGRESS] = 0.0;
    // RW_DIST2_START is set only in segment 2, so RW_DIST2 counts from the first maneuver segment.
    rw[RW_DIST_START] = dist;
    rw[RW_TIME_START] = rw[RW_TIME_START2] = time;
    if (seg == 2) rw[RW_DIST2_START] = dist;

    // 2. Length of the segment.
    if (r[1] == 501.0) {
        rw[RW_DIST_LIMIT] = r[3];
        rw[RW_SEG_LEN] = r[3];
    } else if (r[1] == 502.0) {
        rw[RW_DIST_LIMIT] = 0.0;
        iw[IW_TIME_DIST] = 0;
        if (r[4] > 0.0) {
            iw[IW_TIME_DIST] = 1;
            rw[RW_DIST_LIMIT] = r[4];
        }
        rw[RW_TIME_LIMIT] = r[3];
        rw[RW_SEG_LEN] = r[3];
    }

    // 3. Set up; a bad trigger number falls back to trigger 1.
    iw[IW_SETUP] = 1;
    // A trigger number outside 1 to 10 (truncated, so 3.7 counts as 3) is written back into the
    // buffer as 1, so the end condition tests trigger 1.
    if (r[2] == 514.0) {
        const int32_t t = to_int(r[5]);
        if (t < 1 || t > 10) {
            InfoPrint_2int(kMsgTrigger, 608, seg);
            raise(c, 608);
            r[5] = 1.0;
        }
    }

    // 4. Defaults and the previous values.
    iw[IW_LAT_MODE] = 1;
    iw[IW_AY_FLAG] = 0;
    iw[IW_VEL_ADAPT] = 1;
    iw[IW_LANE_FLAG] = 1;
    rw[RW_FOLLOW_A] = rw[RW_FOLLOW_B] = 0.0;
    // The second of the three driver parameter sets is the default.
    for (int k = 0; k < 3; ++k) rw[RW_DRIVER_P + k] = rw[RW_DRIVER_SETS + 3 + k];
    rw[RW_CURV_OUT] = 0.01;
    // Every table is closed before the segment's tables are opened, so a table not reopened now
    // reads 0.
    for (int k = 0; k < 9; ++k) iw[kTables[k].ts] = TS_NONE;
    for (int k = 0; k < 30; ++k) iw[IW_TS_USER + 3 * k] = TS_NONE;
    // Kinds 22 and 24 use these values; they are taken once, at the segment start.
    rw[RW_PREV + PV_ACC] = in(c, 6, 0);
    rw[RW_PREV + PV_BRAKE] = in(c, 6, 1);
    rw[RW_PREV + PV_CLUTCH] = in(c, 6, 2);
    rw[RW_PREV + PV_GEAR] = in(c, 6, 3);
    rw[RW_PREV + PV_STEER] = in(c, 6, 4);
    // The previous velocity is input 3 element 2, not a value from input 6.
    rw[RW_PREV + PV_VEL] = v;
    rw[RW_PREV + PV_OFFSET] = in(c, 6, 5);
    rw[RW_PREV + PV_LANES] = in(c, 6, 6);

    // 5. Road mode of the maneuver.
    const bool with_road = iw[IW_ROAD_MODE] == 1;
    if (iw[IW_ROAD_MODE] == 1) {
        iw[IW_LAT_KIND] = 4;
        iw[IW_ROAD_CMD] = 3;
    } else {
        iw[IW_LAT_KIND] = 1;
        iw[IW_ROAD_CMD] = 0;
        if (iw[IW_ROAD_MODE] != 2) {
            InfoPrint_2int(kMsgRoadMode, 905, seg);
            raise(c, 905);
        }
    }

    // 6. Lateral mode.
    const double lat = r[6];
    // These open-loop steering modes have signals() compute the steering angle; the sine phase
    // restarts at 0.
    if (lat == 601.0 || lat == 602.0 || lat == 604.0 || lat == 605.0 || lat == 606.0) {
        iw[IW_LAT_MODE] = 1;
        rw[RW_SINE_PHASE] = 0.0;
        rw[RW_PATH_CURV] = rw[RW_PATH_KIND] = 0.0;
    } else if (lat == 603.0) {
        iw[IW_LAT_MODE] = 3;
        rw[RW_PATH_CURV] = rw[RW_PATH_KIND] = 0.0;
    } else if (lat == 607.0) {
        if (with_road) {
            InfoPrint_1int(kMsgStraight, 801);
            raise(c, 801);
        }
        iw[IW_LAT_KIND] = 2;
        iw[IW_LAT_MODE] = 2;
        // Path kind and curvature persist across segments, so consecutive straight segments ask
        // for no lateral reset.
        if (rw[RW_PATH_KIND] != 2.0) iw[IW_LAT_RESET] = 1;
        rw[RW_PATH_KIND] = 2.0;
        rw[RW_PATH_CURV] = 0.0;
    } else if (lat == 608.0) {
        if (with_road) {
            InfoPrint_1int(kMsgCircle, 802);
            raise(c, 802);
        }
        iw[IW_LAT_KIND] = 3;
        rw[RW_CURV_OUT] = r[9];
        // A reset is asked for when the kind or curvature changes: curvature 0.01 followed by 0.02
        // resets, 0.01 followed by 0.01 does not.
        if (rw[RW_PATH_KIND] != 3.0 || rw[RW_PATH_CURV] != r[9]) iw[IW_LAT_RESET] = 1;
        rw[RW_PATH_KIND] = 3.0;
        rw[RW_PATH_CURV] = r[9];
        iw[IW_LAT_MODE] = 2;
        // The velocity from a lateral acceleration divides by the circle's
        // curvature: a circle of curvature 0 is refused like any other bad
        // setting rather than demanding an infinite velocity.
        if (r[7] == 612.0 && r[9] != 0.0) {
            iw[IW_AY_FLAG] = 1;
        } else if (r[7] != 611.0) {
            InfoPrint_2int(kMsgAySettings, 602, seg);
            raise(c, 602);
        }
    } else if (lat == 609.0 || lat == 610.0) {
        if (!with_road) {
            InfoPrint_1int(kMsgFollowRoad, 803);
            raise(c, 803);
        }
        iw[IW_LAT_MODE] = 2;
        // Code 641 in r[13] clears the lane flag; r[17] equal to 650 leaves RW_FOLLOW_A at 0.
        if (r[13] == 641.0) iw[IW_LANE_FLAG] = 0;
        rw[RW_PATH_KIND] = rw[RW_PATH_CURV] = 0.0;
        if (r[17] != 650.0) rw[RW_FOLLOW_A] = r[17];
        rw[RW_LANES] = 0.0;
        // Code 640 fixes the lanes from r[11]; signals() then skips the lane signal.
        if (r[10] == 640.0) {
            rw[RW_LANES] = r[11];
            rw[RW_FOLLOW_B] = r[12];
        }
        // Mode 610 takes the driver parameters straight from r[7..9]; mode 609 uses r[7] = 621 for
        // adaptation 1, or 622 with r[8] = 631, 632 or 633 for sets one to three.
        if (lat == 610.0) {
            iw[IW_VEL_ADAPT] = 2;
            for (int k = 0; k < 3; ++k) rw[RW_DRIVER_P + k] = r[7 + k];
        } else if (r[7] == 621.0) {
            iw[IW_VEL_ADAPT] = 1;
        } else if (r[7] == 622.0) {
            iw[IW_VEL_ADAPT] = 2;
            int set = -1;
            if (r[8] == 631.0) set = 0;
            else if (r[8] == 632.0) set = 1;
            else if (r[8] == 633.0) set = 2;
            if (set >= 0) {
                for (int k = 0; k < 3; ++k) rw[RW_DRIVER_P + k] = rw[RW_DRIVER_SETS + 3 * set + k];
            } else {
                InfoPrint_2int(kMsgDriverType, 604, seg);
                raise(c, 604);
            }
        } else {
            InfoPrint_2int(kMsgAdaptVelocity, 605, seg);
            raise(c, 605);
        }
    } else {
        InfoPrint_2int(kMsgLateralMode, 704, seg);
        raise(c, 704);
    }

    // 7. Longitudinal mode.
    const double lon = r[18];
    iw[IW_LONG_MODE] = 1;
    if (lon == 705.0) {
        iw[IW_LONG_MODE] = 2;
        // The target is given in km/h: 36 gives 10. The ramp runs upward when the target is at
        // least the current velocity.
        const double target = r[21] * kKmhToMs;
        rw[RW_RAMP_V] = v;
        rw[RW_RAMP_TARGET] = target;
        iw[IW_RAMP_DIR] = target >= v ? 1 : 2;
    } else if (lon == 706.0 || iw[IW_AY_FLAG] == 1) {
        iw[IW_LONG_MODE] = 2;
    } else if (lon != 701.0 && lon != 703.0 && lon != 704.0) {
        InfoPrint_2int(kMsgAccbrMode, 703, seg);
        raise(c, 703);
    }

    // 8. Clutch and gear modes.
    iw[IW_CLUTCH_MODE] = iw[IW_GEAR_MODE] = 1;
    rw[RW_GEAR_SAT] = c.gear_sat;
    // Code 801 keeps mode 1, with clutch and gear signals of kinds r[27] and r[26]; 802 gives mode
    // 2 with saturation r[28] under r[26] = 812 or the parameter under 811; 803 gives the
    // distance-based clutch of mode 3.
    if (r[25] == 801.0) {
    } else if (r[25] == 802.0) {
        iw[IW_CLUTCH_MODE] = iw[IW_GEAR_MODE] = 2;
        if (r[26] == 812.0) {
            rw[RW_GEAR_SAT] = r[28];
        } else if (r[26] != 811.0) {
            InfoPrint_2int(kMsgGearSat, 606, seg);
            raise(c, 606);
        }
    } else if (r[25] == 803.0) {
        iw[IW_CLUTCH_MODE] = iw[IW_GEAR_MODE] = 3;
    } else {
        InfoPrint_2int(kMsgGearClutch, 702, seg);
        raise(c, 702);
    }

    // 9. Tables, in the order in which the maneuver's author laid them out.
    const int32_t kind = to_int(r[1]);
    // All tables share IW_TAB_CURSOR, which is reset only when loading starts, so each segment's
    // tables must follow the previous segment's in the buffer.
    for (int k = 0; k < 9; ++k) {
        if (!wants_table(k, r)) continue;
        const int32_t code = table_init(kTables[k].code, &iw[kTables[k].ts], &iw[IW_TAB_CURSOR],
                                        abscissa(c), values(c), seg, kind, iw[IW_TCOLS]);
        if (code != 0) {
            InfoPrint_2int(kTables[k].text, code, seg);
            raise(c, code);
        }
    }
    for (int k = 0; k < 30; ++k) {
        // A user signal of kind 25 in column 31 + 4k opens the table with code 41 + k: user signal
        // 3 (k = 2) reads column 39 and code 43.
        if (r[31 + 4 * k] != 25.0) continue;
        const int32_t code = table_init(41 + k, &iw[IW_TS_USER + 3 * k], &iw[IW_TAB_CURSOR],
                                        abscissa(c), values(c), seg, kind, iw[IW_TCOLS]);
        if (code != 0) {
            InfoPrint_2int(kMsgUserTable, k + 1, seg);
            raise(c, code);
        }
    }
}

void signals(ctx& c, const double* r)
{
    int32_t* iw = c.iw;
    double* rw = c.rw;
    // p is the progress clipped by run_segment and T the segment length, the scale of every ramp
    // and table.
    const double p = rw[RW_PROGRESS];
    const double T = rw[RW_SEG_LEN];
    const double* X = abscissa(c);
    const double* Y = values(c);
    const double* pv = rw + RW_PREV;

    // These demands are zeroed each step, so a signal the current modes do not produce outputs 0;
    // the lanes and lateral acceleration keep their values.
    rw[RW_ACC] = rw[RW_BRAKE] = rw[RW_CLUTCH] = rw[RW_GEAR] = rw[RW_STEER] = 0.0;
    rw[RW_VDES] = rw[RW_LAT_OFFSET] = 0.0;

    // 1. Steering angle.
    if (iw[IW_LAT_MODE] == 1) {
        const double lat = r[6];
        if (lat == 601.0) {
            rw[RW_STEER] = 0.0;
        } else if (lat == 602.0) {
            // The steering kind is r[7], its two constants r[9] and r[10], and its external values
            // element 4 of inputs 4 and 5.
            raise(c, stimulushandling(36, &rw[RW_STEER], &iw[IW_TS_STEER], to_int(r[7]), r[9], r[10],
                                      in(c, 4, 4), in(c, 5, 4), pv[PV_STEER], p, T, X, Y));
        } else if (lat == 604.0) {
            rw[RW_STEER] = pulsesteer(p, r[9], r[10], r[11], r[12], r[13]);
        } else if (lat == 605.0) {
            rw[RW_STEER] = stepsteer(p, r[9], r[10], r[11]);
        } else if (lat == 606.0) {
            rw[RW_STEER] = sinesteer(p, T, rw[RW_STEP], r[9], r[10], r[11], r[12], &rw[RW_SINE_PHASE]);
        } else {
            // An unknown lateral mode leaves the default lateral mode 1 from set_up, so 704 is
            // raised again on every step.
            raise(c, 704);
        }
    }

    // 2. Lateral offset and lanes along the road.
    if (iw[IW_LAT_MODE] == 2 && iw[IW_ROAD_MODE] == 1) {
        // Offset and lanes are produced only in lateral mode 2 on a maneuver with road.
        raise(c, stimulushandling(39, &rw[RW_LAT_OFFSET], &iw[IW_TS_OFFSET], to_int(r[14]), r[15],
                                  r[16], in(c, 4, 6), in(c, 5, 6), pv[PV_OFFSET], p, T, X, Y));
        if (r[10] != 640.0)
            raise(c, stimulushandling(38, &rw[RW_LANES], &iw[IW_TS_LANES], to_int(r[10]), r[11],
                                      r[12], in(c, 4, 7), in(c, 5, 7), pv[PV_LANES], p, T, X, Y));
    }

    // 3. Pedals.
    if (iw[IW_LONG_MODE] == 1) {
        const double lon = r[18];
        if (lon == 701.0) {
            rw[RW_ACC] = 0.0;
            // Mode 701 takes the brake from input 7 element 3, and the clutch at 1078 from element
            // 4.
            rw[RW_BRAKE] = in(c, 7, 3);
        } else if (lon == 703.0 || lon == 704.0) {
            raise(c, stimulushandling(31, &rw[RW_ACC], &iw[IW_TS_ACC], to_int(r[19]), r[21], r[22],
                                      in(c, 4, 0), in(c, 5, 0), pv[PV_ACC], p, T, X, Y));
            // Brake kind 30 passes input 7 element 2 straight through.
            if (r[20] == 30.0)
                rw[RW_BRAKE] = in(c, 7, 2);
            else
                raise(c, stimulushandling(32, &rw[RW_BRAKE], &iw[IW_TS_BRAKE], to_int(r[20]), r[23],
                                          r[24], in(c, 4, 1), in(c, 5, 1), pv[PV_BRAKE], p, T, X, Y));
        } else {
            // Reached when set_up has already reported 703, so the code is raised on every step.
            raise(c, 703);
        }
    }

    // 4. Clutch.
    if (iw[IW_CLUTCH_MODE] == 1) {
        raise(c, stimulushandling(33, &rw[RW_CLUTCH], &iw[IW_TS_CLUTCH], to_int(r[27]), r[29], r[30],
                                  in(c, 4, 2), in(c, 5, 2), pv[PV_CLUTCH], p, T, X, Y));
    } else if (iw[IW_CLUTCH_MODE] == 3) {
        const double d = rw[RW_SEG_DIST];
        if (d >= c.clutch_dist)
            rw[RW_CLUTCH] = 100.0;
        else
            rw[RW_CLUTCH] = c.clutch_dist > 0.0 ? d / c.clutch_dist * 100.0 : 0.0;
    }
    // Mode 701 overrides whatever clutch the clutch mode gave.
    if (r[18] == 701.0) rw[RW_CLUTCH] = in(c, 7, 4);

    // 5. Gear.
    if (iw[IW_GEAR_MODE] == 1)
        raise(c, stimulushandling(34, &rw[RW_GEAR], &iw[IW_TS_GEAR], to_int(r[26]), r[28], 0.0,
                                  in(c, 4, 3), in(c, 5, 3), pv[PV_GEAR], p, T, X, Y));

    // 6. Desired velocity.
    if (iw[IW_LONG_MODE] == 2) {
        if (iw[IW_AY_FLAG] == 1) {
            const double kind = r[8];
            // With ay = 4 and curvature 0.01 the velocity is sqrt(400) = 20; set_up refuses
            // curvature 0.
            if (kind == 21.0 || kind == 23.0 || kind == 26.0) {
                double ay = 0.0;
                if (stimulushandling(37, &ay, &iw[IW_TS_AY], to_int(kind), r[10], r[11], 0.0, 0.0, 0.0,
                                     p, T, X, Y) != 0)
                    ay = 1.0;
                rw[RW_AY_DES] = ay;
                rw[RW_VDES] = std::sqrt(std::fabs(ay / rw[RW_PATH_CURV]));
            } else {
                raise(c, 603);
                rw[RW_VDES] = 0.0;
            }
        } else if (r[18] == 705.0) {
            // The demand is the value before this step's change. r[22] applies while |vr| grows,
            // r[23] while it shrinks: vr 5 toward 10 with r[22] = 2 and a step of 0.01 gives 5.02
            // next.
            rw[RW_VDES] = rw[RW_RAMP_V];
            double& vr = rw[RW_RAMP_V];
            const double target = rw[RW_RAMP_TARGET];
            if (iw[IW_RAMP_DIR] == 1) {
                const double rate = vr < 0.0 ? r[23] : r[22];
                vr += rate * rw[RW_STEP];
                if (vr > target) vr = target;
            } else {
                const double rate = vr < 0.0 ? r[22] : r[23];
                vr -= rate * rw[RW_STEP];
                if (vr < target) vr = target;
            }
        } else if (r[18] == 706.0) {
            double kmh = 0.0;
            // The velocity signal works in km/h: external and previous values are scaled by 3.6
            // and the result converted back.
            raise(c, stimulushandling(35, &kmh, &iw[IW_TS_VEL], to_int(r[19]), r[21], r[22],
                                      in(c, 4, 5) * 3.6, in(c, 5, 5) * 3.6, pv[PV_VEL] * 3.6, p, T,
                                      X, Y));
            rw[RW_VDES] = kmh * kKmhToMs;
        } else {
            raise(c, 703);
        }
    }

    // 7. User signals.
    for (int k = 0; k < 30; ++k)
        raise(c, usersignal(&rw[RW_USER + k], r + 31 + 4 * k, p, T, &iw[IW_TS_USER + 3 * k], X, Y));
}

// Road reset segment; true when the step's work is done.
void road_reset(ctx& c, const double* r)
{
    int32_t* iw = c.iw;
    double* rw = c.rw;
    // Clearing the path makes a following straight or circle segment ask for a lateral reset.
    rw[RW_PATH_CURV] = rw[RW_PATH_KIND] = 0.0;
    rw[RW_START + 3] = r[22] + (r[23] == 202.0 ? in(c, 3, 4) : 0.0);
    bool advance = false;
    // IW_STEPS is 0 here because the segment switch, or step() when entering ST_RUNNING, reset it.
    if (iw[IW_STEPS] == 0) {
        iw[IW_BUSY] = 1;
        iw[IW_ROAD_CMD] = 2;
        rw[RW_START + 5] = r[25];
        if (iw[IW_ROAD_MODE] == 1) {
            iw[IW_LAT_KIND] = 4;
            rw[RW_START + 0] = r[19];
            rw[RW_START + 1] = r[20];
            rw[RW_START + 2] = r[21];
            rw[RW_START + 4] = r[24];
        } else {
            iw[IW_LAT_KIND] = 1;
            rw[RW_START + 0] = rw[RW_START + 1] = rw[RW_START + 2] = rw[RW_START + 4] = 0.0;
        }
    } else if (iw[IW_ROAD_MODE] != 1) {
        iw[IW_BUSY] = 0;
        iw[IW_ROAD_CMD] = 0;
        advance = true;
    } else {
        iw[IW_ROAD_CMD] = 2;
        if (in(c, 1, 4) == 3.0) {
            iw[IW_BUSY] = 0;
            iw[IW_ROAD_CMD] = 3;
            advance = true;
        } else if (iw[IW_STEPS] > kStepLimit) {
            iw[IW_EVENT] = EV_RESET_FAILED;
            iw[IW_ROAD_CMD] = 0;
            InfoPrint_1int(kMsgRoadReset, 904);
        }
    }
    iw[IW_STEPS] += 1;
    if (advance) {
        next_segment(c);
        // Reset after the increment, so the next segment starts its own count at 0.
        iw[IW_STEPS] = 0;
    }
}

}  // namespace

void run_segment(ctx& c)
{
    int32_t* iw = c.iw;
    double* rw = c.rw;

    // 1. Inputs of this step.
    const double dist = in(c, 0, 0);
    const double time = in(c, 3, 0);
    const double v = in(c, 3, 2);
    const double ay = std::fabs(in(c, 3, 3));
    // The lateral reset lasts one step: set_up sets it and the next step clears it.
    iw[IW_LAT_RESET] = 0;
    rw[RW_DIST_NOW] = dist;
    rw[RW_TIME_NOW] = rw[RW_TIME_NOW2] = time;

    // 2. End condition of the current segment.
    double* r = seg_row(c, iw[IW_SEGMENT]);
    // The end condition is tested only once set_up has run, so each row is set up on its first
    // step and tested from its second.
    if (iw[IW_SETUP] == 1) {
        const int32_t seg = iw[IW_SEGMENT];
        rw[RW_SEG_DIST] = dist - rw[RW_DIST_START];
        rw[RW_SEG_TIME] = time - rw[RW_TIME_START];
        rw[RW_DIST2] = dist - rw[RW_DIST2_START];
        double progress = 0.0;
        bool main = false;
        if (r[1] == 501.0) {
            progress = rw[RW_SEG_DIST];
            main = rw[RW_SEG_DIST] - rw[RW_DIST_LIMIT] >= -1e-15;
        } else if (r[1] == 502.0) {
            progress = rw[RW_SEG_TIME];
            main = rw[RW_SEG_TIME] - rw[RW_TIME_LIMIT] >= -1e-15 ||
                   (iw[IW_TIME_DIST] == 1 && rw[RW_SEG_DIST] - rw[RW_DIST_LIMIT] >= -1e-15);
        } else {
            InfoPrint_2int(kMsgCondition, 705, seg);
            raise(c, 705);
        }
        // With length 50 a segment distance of 52 gives progress 50.
        if (progress > rw[RW_SEG_LEN]) progress = rw[RW_SEG_LEN];
        rw[RW_PROGRESS] = progress;

        bool ends = main;
        const double add = r[2];
        if (add == 0.0) {
        } else if (add == 510.0) {
            // 510 and 511 compare the velocity with r[5] in km/h, 512 and 513 compare |ay| with
            // r[5], and 514 tests input 2 element t - 1 for 1.
            ends = main || v >= r[5] * kKmhToMs;
        } else if (add == 511.0) {
            ends = main || v <= r[5] * kKmhToMs;
        } else if (add == 512.0) {
            ends = main || ay >= r[5];
        } else if (add == 513.0) {
            ends = main || ay <= r[5];
        } else if (add == 514.0) {
            const int32_t t = to_int(r[5]);
            ends = main || (t >= 1 && t <= 10 && in(c, 2, t - 1) == 1.0);
        } else if (add == 520.0) {
            // Code 520 ignores the main condition too, so the segment runs until a stop.
            ends = false;
        } else {
            InfoPrint_2int(kMsgAdditional, 601, seg);
            raise(c, 601);
        }
        if (ends) {
            next_segment(c);
            iw[IW_STEPS] = 0;
            // The new row is set up and produces its signals in this same step, since IW_SETUP is
            // now 0.
            r = seg_row(c, iw[IW_SEGMENT]);
        }
    }

    // 3. End of the maneuver.
    if (r[0] == 999.0) {
        iw[IW_EVENT] = EV_END;
        iw[IW_SEGMENT] = 0;
        rw[RW_SEG_TIME] = rw[RW_SEG_DIST] = 0.0;
        return;
    }

    // 4. Road reset segment: all demands keep their values meanwhile.
    if (r[18] == 902.0) {
        road_reset(c, r);
        return;
    }

    // 5. and 6.
    if (iw[IW_SETUP] != 1) set_up(c, r, dist, time, v);
    signals(c, r);
}

// ---- Signal kinds ----------------------------------------------------------------

double table_value(int32_t* ts, double p, const double* x, const double* y, bool round_down)
{
    // The state holds three values: the table state, the current data column and the last data
    // column.
    if (ts[0] != TS_OPEN) return 0.0;
    int32_t cur = ts[1];
    const int32_t last = ts[2];
    // The indices live in the host-visible work vector: a table is only read
    // inside the buffer.
    if (cur < 0 || last < cur || last >= kTabColsMax) return 0.0;
    while (cur < last && p >= x[cur + 1]) ++cur;
    ts[1] = cur;
    double value;
    // Past the last abscissa the last value holds; before the first one the first interval's line
    // is extended.
    if (cur == last || p > x[last] || round_down)
        value = y[cur];
    else
        value = y[cur] + (p - x[cur]) / (x[cur + 1] - x[cur]) * (y[cur + 1] - y[cur]);
    // For the gear the value is the floor of the current column's value, with no interpolation.
    return round_down ? std::floor(value) : value;
}

namespace {

double ramp(double a, double b, double p, double T)
{
    // With a = 0, b = 10, T = 12 and p = 3 this gives 2.5; a length of 0 or less gives a at p = 0
    // and b beyond it.
    if (p > T) return b;
    const double f = T > 0.0 ? p / T : 0.0;
    return a + f * (b - a);
}

}  // namespace

int32_t stimulushandling(int32_t code, double* out, int32_t* ts, int32_t kind, double a, double b,
                         double c, double e, double g, double p, double T, const double* x,
                         const double* y)
{
    // Kinds: 21 constant a, 22 the previous value, 27 and 28 the external values, 23 a ramp from a
    // to b, 24 a ramp from the previous value to b, 25 and 26 the table. For the gear, kinds 23
    // and 24 give the floor of their start value instead of a ramp.
    const bool gear = code == 34;
    switch (kind) {
    case 21: *out = a; return 0;
    case 22: *out = g; return 0;
    case 27: *out = c; return 0;
    case 28: *out = e; return 0;
    case 23: *out = gear ? std::floor(a) : ramp(a, b, p, T); return 0;
    case 24: *out = gear ? std::floor(g) : ramp(g, b, p, T); return 0;
    case 25:
    case 26: *out = table_value(ts, p, x, y, gear); return 0;
    // Any other kind outputs 0 and returns 607.
    default: *out = 0.0; return 607;
    }
}

int32_t usersignal(double* out, const double* col, double p, double T, int32_t* ts, const double* x,
                   const double* y)
{
    // Kind 29 gives col[1] while col[2] <= p < col[3]: 29, 5, 2, 4 gives 5 from p = 2 to just
    // below 4.
    const double kind = col[0];
    if (kind == 0.0) {
        *out = 0.0;
    } else if (kind == 21.0) {
        *out = col[1];
    } else if (kind == 23.0) {
        *out = ramp(col[1], col[2], p, T);
    } else if (kind == 25.0) {
        *out = table_value(ts, p, x, y, false);
    } else if (kind == 29.0) {
        *out = (p >= col[2] && p < col[3]) ? col[1] : 0.0;
    } else {
        *out = 0.0;
        // An unknown kind is raised again on every step it is read.
        return 701;
    }
    return 0;
}

double stepsteer(double p, double amp, double t1, double t2)
{
    // The angle rises linearly from 0 at t1 to amp at t2: amp 10, t1 1, t2 3 and p 2 give 5.
    if (p <= t1) return 0.0;
    if (p < t2) return amp * (p - t1) / (t2 - t1);
    return amp;
}

double pulsesteer(double p, double amp, double t1, double t2, double t3, double t4)
{
    // The same rise, held at amp until t3, then back down to 0 by t4.
    if (p <= t1) return 0.0;
    if (p < t2) return amp * (p - t1) / (t2 - t1);
    if (p <= t3) return amp;
    if (p < t4) return amp * (t4 - p) / (t4 - t3);
    return 0.0;
}

double sinesteer(double p, double T, double step, double a0, double a1, double f0, double f1,
                 double* phase)
{
    // Amplitude and frequency move linearly from a0, f0 to a1, f1 over the segment. The output
    // uses the phase before this step's advance of 2π · freq · step (0.0628 at freq 1 and step
    // 0.01), so the first output is 0; set_up resets the phase to 0.
    const double f = (T > 0.0 && p <= T) ? p / T : 1.0;
    const double amp = a0 + f * (a1 - a0);
    const double freq = f0 + f * (f1 - f0);
    const double out = std::sin(*phase) * amp;
    *phase += step * freq * 6.28318530717958;
    return out;
}

}  // namespace mnv
