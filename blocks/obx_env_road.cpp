// Road block (registration obx_env_road): its ports, its structures and the
// state machine that loads a road, places the vehicle on it and then, every
// output step, evaluates tracking, lanes and preview path, fellows, surface,
// friction and lane sensors.
//
// Pointer work vector (board addresses): 0 unused, 1 output-signal
// structure, 2 input-signal structure, 3 internal data structure, 4 road.
#include <cmath>
#include <cstdint>

#include "blocks/obx_blocks.h"
#include "blocks/obx_env_road.h"
#include "blocks/simstruc.h"

namespace {

// Five pointer slots, each holding a board address; slot 0 is zeroed at start and never read here.
constexpr int kPWork = 5;
enum { PW_OUT = 1, PW_IN = 2, PW_IDATA = 3, PW_ROAD = 4 };

// A negative width is passed to blk_declare_input as it stands; code that later reads a port's
// actual width turns any non-positive width into 0 through width_or_zero.
constexpr int32_t kInWidth[OBX_ROAD_N_IN] = {1,  2,  -1, 2,  1,  16, 16, 16, 1, 1,
                                             -1, -1, -1, -1, -1, -1, -1, 1,  4};
constexpr int32_t kOutWidth[OBX_ROAD_N_OUT] = {6,  1,  2,  1,  1,  1,  1,  12, -1, -1, -1, -1,
                                               -1, -1, -1, 16, 16, 16, -1, -1, 10, 1,  10};
constexpr uint32_t kOptions = 0x4020;

const char kErrRWork[] = "obx_env_road: RWork initialization did not work correctly";
const char kErrIWork[] = "obx_env_road: IWork initialization did not work correctly";
const char kErrPWork[] = "obx_env_road: PWork initialization did not work correctly";
const char kErrPWorkSize[] =
    "obx_env_road: Inconsistent size of PWork vector.  Please check if your mex file is up to date.";
// Portions below these stall loading for ever (no progress per call).
const char kErrParams[] =
    "obx_env_road: S-function parameters out of range. Segments and slopes per loading call must "
    "be at least 1, vector elements per loading call at least 0.";

const char kTxtMemSignals[] =
    "obx_env_road (%d): Memory for output signal pointers cannot be allocated\nMemory mangement "
    "problem.\n";
const char kTxtMemIdata[] =
    "obx_env_road (%d): Memory for internal data structure cannot be allocated\nMemory mangement "
    "problem.\n";
const char kTxtMemVectorIdx[] =
    "obx_env_road (%d): Memory for internal data structure vector_idx cannot be allocated\nMemory "
    "mangement problem.\n";
#define OBX_ROAD_MEM_IDATA(name)                                                                 \
  "obx_env_road (%d): Memory for (" name ") in internal data structure cannot be allocated\nMemory " \
  "mangement problem.\n"

// ---- structures -------------------------------------------------------------

template <class T>
T* alloc_array(int32_t n, const char* text) {
  // At least one element: an array of a count of 0 is never indexed, and a
  // non-null pointer keeps "missing" meaning "allocation failed".
  const uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 1u;
  // A zero or negative count still gets one element, so a null result here always means the
  // allocation failed; the failure is only reported, and the caller decides what to free.
  T* p = static_cast<T*>(memory_allocate_privat(count, sizeof(T)));
  if (p == nullptr) InfoPrint(1, text, OBX_ROAD_CODE_ALLOC, 0);
  return p;
}

// Turns the negative widths of the width tables into 0, so that loops and element counts built on
// a width never run negative.
int32_t width_or_zero(int32_t w) { return w > 0 ? w : 0; }

// Both counts are checked as well as the arrays: when mdlInitializeSizes returned early on a wrong
// parameter count, the ports were never declared and nothing may be read from them.
bool ports_declared(const SimStruct* S) {
  return S->sizes.numInputPorts == OBX_ROAD_N_IN && S->sizes.numOutputPorts == OBX_ROAD_N_OUT &&
         S->inputPorts != nullptr && S->outputPorts != nullptr;
}

// ---- methods ------------------------------------------------------------------

void mdlInitializeSizes(SimStruct* S) {
  S->sizes.numRWork = 0;
  S->sizes.numIWork = 0;
  S->sizes.numPWork = kPWork;
  S->sizes.numContStates = 0;
  S->sizes.numDiscStates = 0;
  S->sizes.numSFcnParams = 3;
  // On a wrong parameter count the block keeps no ports; the structures made at start then hold no
  // signal links, and every port access through them is refused.
  if (S->numParamsGiven != S->sizes.numSFcnParams) return;
  S->sizes.numInputPorts = OBX_ROAD_N_IN;
  for (int p = 0; p < OBX_ROAD_N_IN; ++p) {
    blk_declare_input(S, p, kInWidth[p]);
    // Input 18 is the only unsigned-integer port, four words wide; every other input and every
    // output is double.
    S->inputPorts[p].dataType = p == 18 ? SS_UINT32 : SS_DOUBLE;
  }
  S->sizes.numOutputPorts = OBX_ROAD_N_OUT;
  for (int p = 0; p < OBX_ROAD_N_OUT; ++p) {
    blk_declare_output(S, p, kOutWidth[p]);
    S->outputPorts[p].dataType = SS_DOUBLE;
  }
  S->sizes.numSampleTimes = 1;
  S->sizes.numModes = 0;
  S->sizes.numNonsampledZCs = 0;
  S->sizes.flags = kOptions;

  const obx_road_portions p = obx_road_portions_of(S);
  bool given = true;
  for (int i = 0; i < 3; ++i) given = given && blk_param_count(S, i) >= 1;
  // The parameter error is raised only after every port is declared, so a wrong portion value
  // reports an error instead of leaving the block half-sized.
  if (!given || p.P0 < 1 || p.P1 < 2 || p.P2 < 1) blk_set_error(S, kErrParams);
}

void mdlInitializeSampleTimes(SimStruct* S) { blk_inherited_sample_time(S, 1.0); }

void mdlStart(SimStruct* S) {
  if (S->rwork == nullptr) {
    blk_set_error(S, kErrRWork);
    return;
  }
  if (S->iwork == nullptr) {
    blk_set_error(S, kErrIWork);
    return;
  }
  if (S->pwork == nullptr) {
    blk_set_error(S, kErrPWork);
    return;
  }
  if (S->sizes.numPWork != kPWork) {
    blk_set_error(S, kErrPWorkSize);
    return;
  }
  // All work vectors are zeroed first, so a structure that cannot be made leaves its PWork slot at
  // 0 instead of a stale address.
  for (int32_t i = 0; i < S->sizes.numRWork; ++i) S->rwork[i] = 0.0;
  for (int32_t i = 0; i < S->sizes.numIWork; ++i) S->iwork[i] = 0;
  for (int32_t i = 0; i < kPWork; ++i) S->pwork[i] = 0;
  int32_t n_cp = 0, n_f = 0, n_ls = 0;
  // The sizes come from the widths the ports actually have: input 2 holds x/y pairs, so a width of
  // 7 gives n_cp = 3. Without declared ports all three stay 0, and alloc_array still makes
  // one-element arrays.
  if (ports_declared(S)) {
    n_cp = width_or_zero(S->inputPorts[2].width) / 2;
    n_f = width_or_zero(S->inputPorts[10].width);
    n_ls = width_or_zero(S->inputPorts[16].width);
  }
  S->pwork[PW_ROAD] = brd_addr(new_road());
  S->pwork[PW_OUT] = brd_addr(new_output_signal_structure(S));
  S->pwork[PW_IN] = brd_addr(new_input_signal_structure(S));
  S->pwork[PW_IDATA] = brd_addr(new_internal_data_structure(S, n_cp, n_f, n_ls));
}

// The typed pointers are rebuilt from the stored board addresses on every call; nothing is cached
// between steps, so the road slot that Load_Road replaces is picked up on the next call.
obx_road_work work_of(const SimStruct* S) {
  return {brd_ptr<obx_road_outputs>(S->pwork[PW_OUT]), brd_ptr<obx_road_inputs>(S->pwork[PW_IN]),
          brd_ptr<obx_road_idata>(S->pwork[PW_IDATA]), brd_ptr<obx_road>(S->pwork[PW_ROAD])};
}

void mdlOutputs(SimStruct* S, int_T) {
  if (S->pwork == nullptr || S->sizes.numPWork != kPWork) return;
  obx_road_work w = work_of(S);
  obx_road_idata* id = w.idata;
  const obx_road_outputs* o = w.out;
  if (id == nullptr || w.in == nullptr) {
    // A structure could not be made at start: the block cannot work and
    // says so on its state output.
    obx_road_out_set(o, 1, 0, OBX_ROAD_ERROR);
    return;
  }
  // The command is read once per step, and the same value drives both the transition and the
  // prev_command comparison at the end.
  const int32_t c = obx_road_to_int(obx_road_in(w.in, 0, 0));
  const int32_t before = id->state;
  const int32_t state = Calc_Road_State(S, &w, c);
  id->state = state;
  // Load progress is cleared on entry into the error state only, so a load that failed part-way
  // does not resume from its old position after STOP.
  if (state == OBX_ROAD_ERROR && before != OBX_ROAD_ERROR) id->load = obx_road_load_state{};
  // The initialisation borrows the loader's step word; a load requested
  // between its two steps must not resume from that word.
  if (state == OBX_ROAD_LOADING && before == OBX_ROAD_INITIALISING) id->load = obx_road_load_state{};

  switch (state) {
    case OBX_ROAD_IDLE:
      obx_road_out_set(o, 1, 0, 0.0);
      obx_road_out_set(o, 21, 0, 0.0);
      break;
    case OBX_ROAD_LOADING:
      obx_road_out_set(o, 1, 0, 1.0);
      id->error = Load_Road(S, &w);
      // Load_Road may put a different road into w.road; writing it back keeps PWork naming the
      // road that mdlTerminate must free.
      S->pwork[PW_ROAD] = brd_addr(w.road);  // a new load replaces the road
      break;
    case OBX_ROAD_INITIALISING:
      obx_road_out_set(o, 1, 0, 2.0);
      obx_road_out_set(o, 21, 0, 0.0);
      id->error = Init_Road(S, &w);
      break;
    case OBX_ROAD_READY: obx_road_out_set(o, 1, 0, 3.0); break;
    case OBX_ROAD_RUNNING:
      obx_road_out_set(o, 1, 0, 4.0);
      obx_road_out_set(o, 21, 0, 0.0);
      // Until the road is completely loaded, the running state reports 4 but evaluates nothing.
      if (!obx_road_ready(w.road)) break;
      Calc_s0(S, &w);
      Eval_Road_HorizontalProfile(S, &w);
      Eval_Road_HeightProfile(S, &w);
      Eval_Road_Friction(S, &w);
      // Lane sensors are evaluated only while input 17 is nonzero; the other evaluations run on
      // every running step.
      if (obx_road_in(w.in, 17, 0) != 0.0) EvalLaneSensor(S, &w);
      break;
    default:
      // This case is reached in the error state. Clearing the error word matters: once STOP leads
      // back to idle, the idle case would otherwise see error != 0 and return to the error state
      // at once.
      id->error = id->loaded = id->initialised = 0;
      obx_road_out_set(o, 1, 0, 5.0);
      obx_road_out_set(o, 21, 0, 0.0);
      break;
  }
  // Stored after the transition, so the next step compares against this one. A LOAD command held
  // high starts only one load, because idle requires c != p.
  id->prev_command = c;
  // Output 2 reports 0 length and 0 closed whenever no road exists, including after an allocation
  // failure.
  obx_road_out_set(o, 2, 0, w.road != nullptr ? w.road->length : 0.0);
  obx_road_out_set(o, 2, 1, w.road != nullptr ? w.road->closed : 0.0);
}

void mdlTerminate(SimStruct* S) {
  if (S->pwork == nullptr || S->sizes.numPWork != kPWork) return;
  obx_road_work w = work_of(S);
  // All four structures are released and the slots cleared, so no PWork entry still names freed
  // memory after termination.
  free_privat(w.out);
  free_privat(w.in);
  free_internal_data_structure(w.idata);
  free_road(w.road);
  for (int i = 0; i < kPWork; ++i) S->pwork[i] = 0;
}

}  // namespace

// ---- structures ---------------------------------------------------------------

obx_road_outputs* new_output_signal_structure(SimStruct* S) {
  auto* o = static_cast<obx_road_outputs*>(memory_allocate_privat(1, sizeof(obx_road_outputs)));
  if (o == nullptr) {
    InfoPrint(1, kTxtMemSignals, OBX_ROAD_CODE_ALLOC, 0);
    return nullptr;
  }
  if (!ports_declared(S)) return o;  // no ports: every access is refused
  for (int p = 0; p < OBX_ROAD_N_OUT; ++p) {
    // Signal pointers and widths are cached once here; obx_road_out_set works only through these
    // copies afterwards.
    o->y[p] = static_cast<obx_road_real4*>(S->outputPorts[p].signal);
    o->width[p] = width_or_zero(S->outputPorts[p].width);
  }
  // Start values: elements 5 and 6 of output 7 (width 12) and every element of outputs 13 and 14
  // begin at 1.0, not 0.
  obx_road_out_set(o, 7, 5, 1.0);
  obx_road_out_set(o, 7, 6, 1.0);
  for (int32_t i = 0; i < o->width[13]; ++i) obx_road_out_set(o, 13, i, 1.0);
  for (int32_t i = 0; i < o->width[14]; ++i) obx_road_out_set(o, 14, i, 1.0);
  return o;
}

obx_road_inputs* new_input_signal_structure(SimStruct* S) {
  auto* in = static_cast<obx_road_inputs*>(memory_allocate_privat(1, sizeof(obx_road_inputs)));
  if (in == nullptr) {
    InfoPrint(1, kTxtMemSignals, OBX_ROAD_CODE_ALLOC, 0);
    return nullptr;
  }
  if (!ports_declared(S)) return in;
  for (int p = 0; p < OBX_ROAD_N_IN; ++p) {
    // Each input keeps its array of signal pointers, one per element, as given by the port.
    in->u[p] = S->inputPorts[p].signalPtrs;
    in->width[p] = width_or_zero(S->inputPorts[p].width);
  }
  return in;
}

obx_road_vector_idx* new_vector_idx_structure(int32_t n_cp, int32_t n_f, int32_t n_ls) {
  auto* x = static_cast<obx_road_vector_idx*>(memory_allocate_privat(1, sizeof(obx_road_vector_idx)));
  if (x == nullptr) {
    InfoPrint(1, kTxtMemVectorIdx, OBX_ROAD_CODE_ALLOC, 0);
    return nullptr;
  }
  struct entry {
    int32_t** a;
    int32_t n;
    const char* text;
  };
// The macro stringizes the field name into its allocation message, so each failure names the array
// that could not be made.
#define OBX_ROAD_IDX(f, n) {&x->f, n, OBX_ROAD_MEM_IDATA("vector_idx->" #f)}
  // Preview arrays have the fixed preview length; the others take the counts from the port widths.
  // The per-vehicle indices veh_z_idx, veh_q_idx and veh_e_idx are plain fields of the structure
  // and are not in this list.
  const entry list[] = {OBX_ROAD_IDX(CP_xy_idx, n_cp),       OBX_ROAD_IDX(CP_z_idx, n_cp),
                        OBX_ROAD_IDX(CP_q_idx, n_cp),        OBX_ROAD_IDX(CP_l_idx, n_cp),
                        OBX_ROAD_IDX(CP_e_idx, n_cp),        OBX_ROAD_IDX(Pre_xy_idx, OBX_ROAD_N_PREVIEW),
                        OBX_ROAD_IDX(Pre_l_idx, OBX_ROAD_N_PREVIEW), OBX_ROAD_IDX(Fell_xy_idx, n_f),
                        OBX_ROAD_IDX(Fell_z_idx, n_f),       OBX_ROAD_IDX(Fell_q_idx, n_f),
                        OBX_ROAD_IDX(Fell_l_idx, n_f),       OBX_ROAD_IDX(Fell_e_idx, n_f),
                        OBX_ROAD_IDX(LaneSens_xy_idx, n_ls), OBX_ROAD_IDX(LaneSens_z_idx, n_ls),
                        OBX_ROAD_IDX(LaneSens_q_idx, n_ls),  OBX_ROAD_IDX(LaneSens_l_idx, n_ls)};
#undef OBX_ROAD_IDX
  for (const entry& e : list) {
    *e.a = alloc_array<int32_t>(e.n, e.text);
    // On the first failure the partly filled structure is handed to free_vector_idx_structure and
    // null is returned; the caller then treats the whole internal data as failed.
    if (*e.a == nullptr) {
      free_vector_idx_structure(x);
      return nullptr;
    }
  }
  return x;
}

void free_vector_idx_structure(obx_road_vector_idx* x) {
  if (x == nullptr) return;
  int32_t* arrays[] = {x->CP_xy_idx,      x->CP_z_idx,       x->CP_q_idx,       x->CP_l_idx,
                       x->CP_e_idx,       x->Pre_xy_idx,     x->Pre_l_idx,      x->Fell_xy_idx,
                       x->Fell_z_idx,     x->Fell_q_idx,     x->Fell_l_idx,     x->Fell_e_idx,
                       x->LaneSens_xy_idx, x->LaneSens_z_idx, x->LaneSens_q_idx, x->LaneSens_l_idx};
  for (int32_t* a : arrays) free_privat(a);
  free_privat(x);
}

obx_road_idata* new_internal_data_structure(SimStruct* S, int32_t n_cp, int32_t n_f, int32_t n_ls) {
  auto* id = static_cast<obx_road_idata*>(memory_allocate_privat(1, sizeof(obx_road_idata)));
  if (id == nullptr) {
    InfoPrint(1, kTxtMemIdata, OBX_ROAD_CODE_ALLOC, 0);
    return nullptr;
  }
  id->n_cp = n_cp;
  id->n_f = n_f;
  id->n_ls = n_ls;
  // Each allocation runs only while all earlier ones succeeded (ok &&), and on any failure
  // free_internal_data_structure receives the partly built structure.
  bool ok = (id->CP_psi = alloc_array<double>(n_cp, OBX_ROAD_MEM_IDATA("CP_psi"))) != nullptr;
  ok = ok && (id->target_lane_reached = alloc_array<int32_t>(
                  OBX_ROAD_N_PREVIEW, OBX_ROAD_MEM_IDATA("target_lane_reached"))) != nullptr;
  ok = ok && (id->d_fellow = alloc_array<double>(n_f, OBX_ROAD_MEM_IDATA("d_fellow"))) != nullptr;
  ok = ok && (id->v_lat_fellow = alloc_array<double>(n_f, OBX_ROAD_MEM_IDATA("v_lat_fellow"))) != nullptr;
  ok = ok && (id->d_prev_vlat_fellow =
                  alloc_array<double>(n_f, OBX_ROAD_MEM_IDATA("d_prev_vlat_fellow"))) != nullptr;
  ok = ok && (id->sign_v_lat_fellow =
                  alloc_array<double>(n_f, OBX_ROAD_MEM_IDATA("sign_v_lat_fellow"))) != nullptr;
  ok = ok &&
       (id->laneidx_fellow = alloc_array<double>(n_f, OBX_ROAD_MEM_IDATA("laneidx_fellow"))) != nullptr;
  ok = ok && (id->lane_reached_fellow =
                  alloc_array<int32_t>(n_f, OBX_ROAD_MEM_IDATA("lane_reached_fellow"))) != nullptr;
  ok = ok && (id->vector_idx = new_vector_idx_structure(n_cp, n_f, n_ls)) != nullptr;
  if (!ok) {
    free_internal_data_structure(id);
    return nullptr;
  }
  // Every preview slot starts with its target lane counted as reached.
  for (int i = 0; i < OBX_ROAD_N_PREVIEW; ++i) id->target_lane_reached[i] = 1;
  id->step_size = blk_step_size(S);
  return id;
}

void free_internal_data_structure(obx_road_idata* id) {
  if (id == nullptr) return;
  free_privat(id->CP_psi);
  free_privat(id->target_lane_reached);
  free_privat(id->d_fellow);
  free_privat(id->v_lat_fellow);
  free_privat(id->d_prev_vlat_fellow);
  free_privat(id->sign_v_lat_fellow);
  free_privat(id->laneidx_fellow);
  free_privat(id->lane_reached_fellow);
  free_vector_idx_structure(id->vector_idx);
  free_privat(id);
}

// ---- state machine and initialisation -------------------------------------------

int32_t Calc_Road_State(SimStruct*, obx_road_work* w, int32_t c) {
  obx_road_idata* id = w->idata;
  const int32_t p = id->prev_command;
  switch (id->state) {
    case OBX_ROAD_IDLE:
      if (id->error != 0) return OBX_ROAD_ERROR;
      if (c != p && c == OBX_ROAD_CMD_LOAD) {
        id->loaded = id->initialised = 0;
        return OBX_ROAD_LOADING;
      }
      return OBX_ROAD_IDLE;
    case OBX_ROAD_LOADING:
      if (id->error != 0) return OBX_ROAD_ERROR;
      if (c == OBX_ROAD_CMD_STOP) return OBX_ROAD_IDLE;
      if (id->loaded != 0) {
        id->initialised = 0;
        return OBX_ROAD_INITIALISING;
      }
      return OBX_ROAD_LOADING;
    case OBX_ROAD_INITIALISING:
      if (id->error != 0) return OBX_ROAD_ERROR;
      if (c != p && c == OBX_ROAD_CMD_LOAD) {
        id->loaded = 0;
        return OBX_ROAD_LOADING;
      }
      if (id->initialised != 0) return OBX_ROAD_READY;
      return OBX_ROAD_INITIALISING;
    case OBX_ROAD_READY:
      if (c == p) return OBX_ROAD_READY;
      if (c == OBX_ROAD_CMD_RUN) return OBX_ROAD_RUNNING;
      if (c == OBX_ROAD_CMD_INIT) {
        id->initialised = 0;
        return OBX_ROAD_INITIALISING;
      }
      if (c == OBX_ROAD_CMD_LOAD) {
        id->loaded = id->initialised = 0;
        return OBX_ROAD_LOADING;
      }
      return OBX_ROAD_READY;
    case OBX_ROAD_RUNNING:
      if (c == p) return OBX_ROAD_RUNNING;
      if (c == OBX_ROAD_CMD_INIT) {
        // INIT while running reinitialises on the loaded road; without a loaded road it starts a
        // full load.
        if (id->loaded != 0) {
          id->initialised = 0;
          return OBX_ROAD_INITIALISING;
        }
        id->loaded = id->initialised = 0;
        return OBX_ROAD_LOADING;
      }
      if (c == OBX_ROAD_CMD_LOAD) {
        id->loaded = id->initialised = 0;
        return OBX_ROAD_LOADING;
      }
      if (c == OBX_ROAD_CMD_STOP) return OBX_ROAD_READY;
      return OBX_ROAD_RUNNING;
    case OBX_ROAD_ERROR:
      if (c == OBX_ROAD_CMD_STOP) return OBX_ROAD_IDLE;
      return OBX_ROAD_ERROR;
    default:
      // A state word this machine never writes: start over.
      return OBX_ROAD_IDLE;
  }
}

// Runs over two calls, using the loader's step word. At step 0 it places the vehicle and writes
// its start outputs; at step 1 it sets initialised. The return value goes into id->error, so the 1
// returned for a road that is not ready sends the next transition to the error state.
int Init_Road(SimStruct*, obx_road_work* w) {
  obx_road_idata* id = w->idata;
  if (id->initialised != 0) return 0;
  obx_road* road = w->road;
  // Only a completely loaded road can be initialised on; anything else is a
  // fault of the block's own bookkeeping and ends in the error state.
  if (!obx_road_ready(road)) return 1;
  const obx_road_inputs* in = w->in;
  const obx_road_outputs* o = w->out;
  obx_road_vector_idx* vx = id->vector_idx;
  obx_road_vector_idx none{};
  // A missing index structure is replaced by an empty local one, so the hint lookups and
  // Calc_Height still get fields to point at.
  if (vx == nullptr) vx = &none;
  int32_t s1, s2;

  if (id->load.step == 0) {
    const double s_in = obx_road_in(in, 3, 0);
    const double d_in = obx_road_in(in, 3, 1);
    const double s0 = GetModified_S(s_in, road->length, road->closed);
    int32_t* xy_hint = obx_road_hint(vx->Pre_xy_idx, 0, &s1);
    *xy_hint = 0;
    double x, y, psi, kappa;
    obx_road_centerline(road, s0, xy_hint, &x, &y, &psi, &kappa);
    int32_t* l_hint = obx_road_hint(vx->Pre_l_idx, 0, &s2);
    *l_hint = 0;
    const int32_t sec = obx_road_find_section(road, s0, l_hint);
    const double lane = obx_road_in(in, 4, 0);
    double d_lane, dd, ka, kb;
    Calc_Lane_Info(road, s0, sec, lane, 1, &d_lane, &dd, &ka, &kb);
    // The lateral position is the input offset plus the centre offset of the chosen lane.
    const double d = d_in + d_lane;
    double z = 0.0, slope = 0.0, q = 0.0;
    int32_t off = 0;
    Calc_Height(road, s_in, d, &z, &slope, &q, &off, &vx->veh_z_idx, &vx->veh_q_idx, l_hint,
                &vx->veh_e_idx);
    double F = 1.0 - d * kappa;
    // Written as !(F >= 0.001) so that a NaN is clamped as well. Example: d = 2 and kappa = 0.6
    // give F = -0.2, which becomes 0.001 before it divides dd.
    if (!(F >= 0.001)) F = 0.001;
    // Offsets the centreline point by d along the left normal; with psi = 0 this gives px = x and
    // py = y + d.
    const double px = x - d * std::sin(psi), py = y + d * std::cos(psi);
    obx_road_out_set(o, 0, 0, px);
    obx_road_out_set(o, 0, 1, py);
    obx_road_out_set(o, 0, 2, z);
    obx_road_out_set(o, 0, 3, q);
    obx_road_out_set(o, 0, 4, -std::atan(slope));
    obx_road_out_set(o, 0, 5, psi + std::atan(dd / F));
    obx_road_out_set(o, 3, 0, s_in);
    obx_road_out_set(o, 5, 0, d);
    int32_t n_cp = obx_road_in_width(in, 2) / 2;
    // The count is capped at the number of arrays allocated at start, since the port width may
    // exceed it.
    if (n_cp > id->n_cp) n_cp = id->n_cp;
    for (int32_t i = 0; i < n_cp; ++i) {
      obx_road_out_set(o, 8, i, s_in);
      obx_road_out_set(o, 9, i, d_in);
    }
    // Lane, lateral position, lateral speed and previous position are seeded from the placement,
    // so the first running step starts from this pose.
    id->lc_lane = lane;
    id->lc_pos = d;
    id->lc_v_lat = obx_road_in(in, 8, 0);
    id->prev_x = px;
    id->prev_y = py;
    id->load.step = 1;
    return 0;
  }
  id->laps = 0;
  id->initialised = 1;
  // The step word is cleared because the loader shares it; a later load then starts from step 0.
  id->load.step = 0;
  return 0;
}

SimStruct* obx_env_road(SimStruct* S) {
  S->methods.mdlInitializeSizes = mdlInitializeSizes;
  S->methods.mdlInitializeSampleTimes = mdlInitializeSampleTimes;
  S->methods.mdlStart = mdlStart;
  S->methods.mdlOutputs = mdlOutputs;
  S->methods.mdlTerminate = mdlTerminate;
  return S;
}
