// The block framework: the instance record of one block (SimStruct), the
// model record that owns the blocks (ModelRecord), and the conventions every
// block of the library follows.
//
// The model owns one SimStruct per child block, fills its name, path, port
// records, parameter pointers, work-vector pointers and its model-information
// link, calls the block's registration function (which fills the method
// slots) and from then on reaches the block only through the slots:
//
//   registration, mdlInitializeSizes, mdlInitializeSampleTimes   (initialise)
//   mdlStart                                                       (model start)
//   mdlInitializeConditions                                        (initial conditions)
//   mdlOutputs(S, tid)                                             (every output step)
//   mdlTerminate                                                   (stop)
//
// Parameters: every parameter is a vector of reals: element 0 the row count,
// element 1 the column count, then rows x columns values column-major. The
// element count is both counts converted toward zero, multiplied.
//
// Configuration faults: a block stores a constant text in the model's error
// text (blk_set_error); a later fault replaces an earlier one. Run-time
// faults are posted as messages on submodule 0, number 0, never as error
// text.
//
// Neither record is host-visible; their layout is the agreement between the
// models and the block library of one build. Work vectors and the data the
// ports point to may lie in board records at 4 mod 8 (real4_t); the pointer
// work vector holds 32-bit board addresses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/board_addr.h"
#include "rtkit/rtkit_types.h"

struct SimStruct;
struct ModelRecord;

// ---- Data type identifiers of ports and work records ----------------------
enum : int32_T {
  SS_DOUBLE = 0,  // real (64-bit double)
  SS_UINT32 = 7,  // unsigned 32-bit integer
  SS_INT32 = 10,  // signed 32-bit integer (integer work)
  SS_POINTER = 11,  // pointer (pointer work)
};

// Width a block declares for a port whose width the model supplies.
constexpr int32_T SS_DYNAMIC_WIDTH = -1;

// Record version the x86 models write into every child record.
constexpr int32_T SS_RECORD_VERSION_X86 = 5120229;

// ---- The model's side: S-function information and per-child link ---------

struct ModelSolverInfo;

// Fifteen addresses every child reaches through its ChildInfoLink. The
// blocks use entry 1 (errorText) and entry 7 (stepSize).
struct SFunctionInfo {
  const char** errorText;  // 1
  int32_T* sampleTimeCount;  // 2
  real_T** taskTimes;  // 3: the address field, not the array
  real_T* startTime;  // 4
  real_T* endTime;  // 5
  real_T* lastOutputTime;  // 6
  real_T* stepSize;  // 7
  uint8_T* stopRequested;  // 8
  uint8_T* blockFlag2;  // 9: second byte of blockFlags
  uint8_T* blockFlag1;  // 10: first byte
  uint8_T* blockFlag3;  // 11: third byte
  int32_T** sampleHits;  // 12
  int32_T** perTaskHits;  // 13
  int32_T* simulationMode;  // 14
  ModelSolverInfo** solverInfo;  // 15
};
static_assert(sizeof(SFunctionInfo) == 15 * sizeof(void*));

// One per child: the child record's model-information link points here.
struct ChildInfoLink {
  SFunctionInfo* sfcnInfo;
  void* reserved[3];
};

// ---- SimStruct parts ------------------------------------------------------

// Declared and compiled sizes: 38 32-bit words; the comments give the word
// numbers. Words that the system does not use are reserved, except two runs
// the block library keeps for itself (see blkBound and blkState).
struct SimStructSizes {
  int32_T numContStates;  // 1
  int32_T numDiscStates;  // 2
  int32_T numOutputPorts;  // 3: model, then block
  int32_T numInputPorts;  // 4: model, then block
  int32_T reserved5[2];  // 5, 6
  int32_T numSampleTimes;  // 7
  int32_T numSFcnParams;  // 8: expected parameter count
  int32_T numIWork;  // 9
  int32_T numRWork;  // 10
  int32_T numPWork;  // 11
  int32_T reserved12[4];  // 12 to 15
  uint32_T checksums[4];  // 16 to 19: host plug-ins
  int32_T simStructVer;  // 20
  int32_T numNonsampledZCs;  // 21
  int32_T reserved22;  // 22
  int32_T numModes;  // 23
  uint32_T flags;  // 24: option flags
  // 25 to 28: parameter element counts a block takes at set-up; its run-time
  // methods never read beyond them, whatever the host writes into a row or
  // column count afterwards.
  int32_T blkBound[4];
  int32_T numDWork;  // 29: number of work records
  // 30 to 33: the block's run-time fault state (a report is posted once per
  // fault, not once per step).
  int32_T blkState[4];
  uint32_T modelRecord;  // 34: board address of the owning model record
  int32_T reserved35[4];  // 35 to 38
};
static_assert(sizeof(SimStructSizes) == 38 * 4);
static_assert(offsetof(SimStructSizes, simStructVer) == 19 * 4);
static_assert(offsetof(SimStructSizes, flags) == 23 * 4);
static_assert(offsetof(SimStructSizes, numDWork) == 28 * 4);
static_assert(offsetof(SimStructSizes, modelRecord) == 33 * 4);

struct SimStructInputPort {
  int32_T width;  // -1 declared: the model writes the compiled width
  int32_T directFeedThrough;  // 1 on every input of the library
  int32_T dataType;  // SS_DOUBLE or SS_UINT32
  int32_T complexSignal;  // 0
  const void* const* signalPtrs;  // one pointer per element
  int32_T connected;  // 1
  uint32_T attributes;  // the model's bit set; no block reads it
  real_T sampleTime;  // host only
  real_T offsetTime;  // host only
  int32_T* dims;  // the port's own width
  int32_T bufferDstPort;  // -1
  int32_T numDims;  // 1
};

struct SimStructOutputPort {
  int32_T width;
  int32_T dataType;
  int32_T complexSignal;
  void* signal;  // first of width consecutive elements
  int32_T connected;  // 0 for an output nothing reads (still written)
  uint32_T attributes;
  real_T sampleTime;  // host only
  real_T offsetTime;  // host only
  int32_T* dims;
  int32_T numDims;
};

struct SimStructWorkRecord {
  int32_T width;
  int32_T dataType;  // SS_DOUBLE, SS_INT32 or SS_POINTER
  int32_T complexSignal;
  void* data;  // same address as the matching work pointer
  const char* name;  // host only
  int32_T reserved;
};

typedef void (*SsMethod)(SimStruct* S);
typedef void (*SsOutputMethod)(SimStruct* S, int_T tid);

// The 24 method slots, by position. The blocks of this library fill slots
// 1, 8, 13, 14, 18 and 22; a slot a kind does not fill stays null and is
// never called.
struct SimStructMethods {
  SsMethod mdlInitializeSizes;  // 1
  void* slot2to7[6];
  SsMethod mdlInitializeSampleTimes;  // 8
  void* slot9to12[4];
  SsMethod mdlInitializeConditions;  // 13
  SsMethod mdlStart;  // 14
  SsMethod mdlCheckParameters;  // 15
  void* slot16;
  SsMethod mdlGetTimeOfNextVarHit;  // 17
  SsOutputMethod mdlOutputs;  // 18
  SsMethod mdlUpdate;  // 19
  SsMethod mdlDerivatives;  // 20
  SsMethod mdlZeroCrossings;  // 21
  SsMethod mdlTerminate;  // 22
  SsMethod mdlEnable;  // 23
  SsMethod mdlDisable;  // 24
};
static_assert(sizeof(SimStructMethods) == 24 * sizeof(void*));
static_assert(offsetof(SimStructMethods, mdlInitializeSampleTimes) == 7 * sizeof(void*));
static_assert(offsetof(SimStructMethods, mdlInitializeConditions) == 12 * sizeof(void*));
static_assert(offsetof(SimStructMethods, mdlStart) == 13 * sizeof(void*));
static_assert(offsetof(SimStructMethods, mdlOutputs) == 17 * sizeof(void*));
static_assert(offsetof(SimStructMethods, mdlTerminate) == 21 * sizeof(void*));

typedef void (*SsPortCountHook)(void* arg, int_T count);

struct SimStruct {
  const char* blockName;  // 1
  const char* blockPath;  // 2
  SimStruct* parent;  // 3: null for a model's child
  SimStruct* root;  // 4: the record itself for a model's child
  const char* errorText;  // 5: host only (plug-ins report here)
  SimStructSizes sizes;  // 6
  SsPortCountHook inputPortCountHook;  // 7: host only
  void* inputPortCountArg;
  SsPortCountHook outputPortCountHook;  // 8: host only
  void* outputPortCountArg;
  SimStructInputPort* inputPorts;  // 9
  SimStructOutputPort* outputPorts;  // 10
  int32_T numParamsGiven;  // 11
  const real4_t* const* params;  // 12
  real_T* contStates;  // 13: host only
  real_T* dX;  // host only
  void* methodExtension;  // 14
  int32_T* iwork;  // 15
  real4_t* rwork;  // 16
  board_addr_t* pwork;  // 17: board addresses
  void* userData;  // 18: host only
  SimStructWorkRecord* workRecords;  // 19
  void* workRecordExtras;  // 20
  ChildInfoLink* mdlInfo;  // 21: model-information link
  void* hostModelInfo;  // 22: host only
  void (*workRecordCountHook)(SimStruct*, int_T);  // 23: host only
  real4_t* sampleTimes;  // 24
  real4_t* offsetTimes;  // 25
  int32_T* taskMap;  // 26
  SimStructMethods methods;  // 27
};

// First and second method-extension records of a child (nothing of the
// board reads them).
struct SimStructMethodExt2 {
  void* reserved[8];
};
struct SimStructMethodExt1 {
  void* reserved[7];
  SimStructMethodExt2* next;
};

// ---- ModelRecord -----------------------------------------------------------

struct ModelSolverInfo {
  ModelRecord* model;
  int32_T* stepKindPtr;
  void* solverData;
  const char* solverName;
  int32_T solverMode;
  real_T stepEndTime;
  real_T* stepSizePtr;
  real_T fixedStepSize;
  real_T** derivativesPtr;
  real_T** taskTimesPtr;
  int32_T* stateCountPtr;
  real_T** statesPtr;
  const char** errorTextPtr;
};

struct ModelSizes {
  int32_T stateCount;
  int32_T zeroCounts[2];
  int32_T sampleTimeCount;
  int32_T blockCount;
  int32_T blockOutputCount;
  int32_T parameterCount;
  int32_T childCount;
  int32_T furtherCount;
};

struct ModelRate {
  uint32_T clockTick;
  uint32_T clockTickHigh;
  real_T rateStep;
};

// The run-time record of one generated model. The child area (one SimStruct
// per child and what each points to) and the derivative buffer follow it in
// ModelRecordT; engine, blocks and shared model code see this part only.
struct ModelRecord {
  // head
  SimStruct** children;
  const char* errorText;  // null: no error
  int32_T simulationMode;
  // solver information
  ModelSolverInfo solverInfoData;
  // links
  ModelSolverInfo* solverInfo;
  SFunctionInfo* infoBlock;
  SFunctionInfo sfunctionInfo;
  // model data
  void* blockOutputs;
  void* parameters;
  real_T* states;
  real_T* derivatives;
  uint8_T blockFlags[3];
  void* integrationData;
  // sizes
  ModelSizes sizes;
  // timing
  real_T stepSize;
  ModelRate rate[3];
  uint8_T firstInit;
  uint8_T rateCounter[3];
  real_T startTime;
  real_T endTime;  // not above 0: none
  real_T lastOutputTime;
  int32_T stepKind;  // 1 major step, 0 minor step
  uint8_T stopRequested;
  real_T* sampleTimes;
  real_T* offsetTimes;
  int32_T* taskIds;
  int32_T* sampleHits;
  int32_T* perTaskHits;
  real_T* taskTimes;
  real_T sampleTimeArray[3];
  real_T offsetTimeArray[3];
  int32_T taskIdArray[3];
  int32_T sampleHitArray[3];
  real_T taskTimeArray[3];
  // work
  void* workRecord;
};

// A model record with its child area for N children and S continuous
// states. Each child's ports, signal-pointer arrays, parameter pointers and
// work records (its ChildBlock) are laid out by the model's generator.
template <int N, int S>
struct ModelRecordT {
  ModelRecord m;
  SimStruct childRecords[N];
  SimStruct* childRecordPtrs[N];
  ChildInfoLink childLinks[N];
  SimStructMethodExt1 childMethodLinks[N];
  SimStructMethodExt2 childMethodLinks2[N];
  real_T derivativeBuffer[S > 0 ? S : 1];
};

// Points the S-function information block of m at m's own fields and
// m.infoBlock at it. Either context; no lock.
void ssModelInfoInit(ModelRecord* m);

// ---- What a block may use of its record ----------------------------------

// The model's error text slot reached through the model-information link,
// or null when the record has no link (host plug-ins report through the root
// record's errorText instead). Either context; no lock.
const char** blk_error_slot(SimStruct* S);

// Reports a configuration fault: the model's error text := text (a constant
// text that begins with the block module's name and a colon). Either
// context; no lock.
void blk_set_error(SimStruct* S, const char* text);

// The model's fundamental step size (0.0 when the record has no link).
real_T blk_step_size(const SimStruct* S);

// Converts a real toward zero into *out; false (and *out = 0) for NaN or a
// value outside the 32-bit range.
bool blk_trunc_i32(real_T v, int32_T* out);

// Parameter vector i, or null when i is not below the given count or the
// model gave no parameter array.
const real4_t* blk_param(const SimStruct* S, int_T i);

// Element count of parameter i: rows x columns each converted toward zero;
// -1 for a missing parameter, a negative count, a count that does not
// convert, or a product beyond 2^31 - 1.
int32_T blk_param_count(const SimStruct* S, int_T i);

// Row and column counts of parameter i converted toward zero (0 when
// missing or not convertible).
int32_T blk_param_rows(const SimStruct* S, int_T i);
int32_T blk_param_cols(const SimStruct* S, int_T i);

// Data of parameter i (element 2 onward); null when missing.
inline const real4_t* blk_param_data(const SimStruct* S, int_T i)
{
  const real4_t* p = blk_param(S, i);
  return p != nullptr ? p + 2 : nullptr;
}

// Input port p's element pointers, as reals or as unsigned 32-bit words.
inline const real4_t* const* blk_in_real(const SimStruct* S, int_T p)
{
  return reinterpret_cast<const real4_t* const*>(S->inputPorts[p].signalPtrs);
}
inline const uint32_T* const* blk_in_u32(const SimStruct* S, int_T p)
{
  return reinterpret_cast<const uint32_T* const*>(S->inputPorts[p].signalPtrs);
}
inline int32_T blk_in_width(const SimStruct* S, int_T p)
{
  return S->inputPorts[p].width;
}

// Output port p's elements.
inline real4_t* blk_out_real(const SimStruct* S, int_T p)
{
  return static_cast<real4_t*>(S->outputPorts[p].signal);
}
inline uint32_T* blk_out_u32(const SimStruct* S, int_T p)
{
  return static_cast<uint32_T*>(S->outputPorts[p].signal);
}
inline int32_T blk_out_width(const SimStruct* S, int_T p)
{
  return S->outputPorts[p].width;
}

// Declares port p (width and direct feedthrough 1; data type real).
void blk_declare_input(SimStruct* S, int_T p, int32_T width);
void blk_declare_output(SimStruct* S, int_T p, int32_T width);

// Writes the one sample time -1.0 (inherited) with the given offset.
void blk_inherited_sample_time(SimStruct* S, real_T offset);

// Run-time faults of a block. blk_runtime_fault posts
// "<module> (<code>): <text>" with msg_info_printf on submodule 0, number 0
// the first time the fault code is seen after a healthy step, and remembers
// it; blk_runtime_ok marks the block healthy again. Interrupt context (the
// timer task); the message ring's own short lock.
void blk_runtime_fault(SimStruct* S, const char* module, int_T code, const char* text);
void blk_runtime_ok(SimStruct* S);
