// A small model for block tests: one model record with one child block,
// set up the way a generated model sets up its children, and driven only
// through the child's method slots.
//
//   BlockRig rig;
//   rig.params({rig_param(3, 1, {0, 1, 2}), ...});
//   rig.setup(obx_1d_lookup, 1, 2);          // registration, sizes, sample times
//   rig.compile({3}, {3, 3});                // widths for ports declared -1
//   rig.bind_work();                         // work vectors of the declared counts
//   rig.start(); rig.init();
//   rig.in(0)[0] = 0.75; rig.outputs();      // values in, outputs out
//
// Parameter vectors live in a static arena (below 4 GB, as the model's
// parameter record does) and start at 4 mod 8, as groups of the board
// records may.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "blocks/simstruc.h"
#include "rt/kvmsg.h"
#include "rt/tests/kit/runtime_kit.h"

namespace blkrig {

constexpr int kMaxPorts = 24;
constexpr int kMaxWidth = 1100;
constexpr int kMaxParams = 20;
constexpr int kMaxWork = 200;

inline real4_t* rig_param_room(double rows, double cols, size_t room);

// Copies a parameter vector {rows, cols, data...} into the static arena and
// returns it; data shorter than rows x cols is allowed (shape tests).
inline real4_t* rig_param(double rows, double cols, std::initializer_list<double> data)
{
  real4_t* p = rig_param_room(rows, cols, data.size());
  size_t k = 2;
  for (double d : data) {
    p[k++] = d;
  }
  return p;
}

// Reserves a vector of room data elements (zero) in the arena.
inline real4_t* rig_param_room(double rows, double cols, size_t room)
{
  alignas(8) static unsigned char arena[1 << 20];
  static size_t used = 4;
  const size_t bytes = (2 + room) * sizeof(double);
  if (used + bytes > sizeof(arena)) {
    used = 4;  // recycled: tests keep no vector across many rigs
  }
  real4_t* p = reinterpret_cast<real4_t*>(arena + used);
  used += bytes;  // a multiple of 8: the next start stays at 4 mod 8
  p[0] = rows;
  p[1] = cols;
  for (size_t k = 0; k < room; ++k) {
    p[2 + k] = 0.0;
  }
  return p;
}

// A column vector of the given data.
inline real4_t* rig_vec(std::initializer_list<double> data)
{
  return rig_param(static_cast<double>(data.size()), 1.0, data);
}

inline real4_t* rig_scalar(double v)
{
  return rig_param(1.0, 1.0, {v});
}

struct BlockRig {
  ModelRecordT<1, 1> model{};
  SimStruct* S = nullptr;
  SimStructInputPort inPorts[kMaxPorts]{};
  SimStructOutputPort outPorts[kMaxPorts]{};
  const void* sigPtrs[kMaxPorts][kMaxWidth]{};
  double inVal[kMaxPorts][kMaxWidth]{};
  uint32_T inU32[kMaxPorts][kMaxWidth]{};
  double outVal[kMaxPorts][kMaxWidth]{};
  const real4_t* paramPtrs[kMaxParams]{};
  int numParams = 0;
  int32_T iwork[kMaxWork]{};
  double rwork[kMaxWork]{};
  board_addr_t pwork[kMaxWork]{};
  real_T sampleTime = 0.0;
  real_T offsetTime = 0.0;
  int32_T taskMap = 0;

  void params(std::initializer_list<double*> list)
  {
    numParams = 0;
    for (double* p : list) {
      paramPtrs[numParams++] = p;
    }
  }

  // Wires the record, registers the block and runs its size and sample-time
  // methods, as the model's initialise function does.
  void setup(SimStruct* (*registration)(SimStruct*), int nIn, int nOut)
  {
    std::memset(&model, 0, sizeof(model));
    ModelRecord& m = model.m;
    ssModelInfoInit(&m);
    m.stepSize = 0.001;
    m.children = model.childRecordPtrs;
    model.childRecordPtrs[0] = &model.childRecords[0];
    model.childLinks[0].sfcnInfo = m.infoBlock;
    S = &model.childRecords[0];
    S->blockName = "rig_child";
    S->blockPath = "rig/rig_child";
    S->root = S;
    S->sizes.simStructVer = SS_RECORD_VERSION_X86;
    S->sizes.numInputPorts = nIn;
    S->sizes.numOutputPorts = nOut;
    S->inputPorts = inPorts;
    S->outputPorts = outPorts;
    S->numParamsGiven = numParams;
    S->params = numParams > 0 ? paramPtrs : nullptr;
    S->mdlInfo = &model.childLinks[0];
    S->methodExtension = &model.childMethodLinks[0];
    model.childMethodLinks[0].next = &model.childMethodLinks2[0];
    S->sampleTimes = &sampleTime;
    S->offsetTimes = &offsetTime;
    S->taskMap = &taskMap;
    for (int p = 0; p < kMaxPorts; ++p) {
      inPorts[p].width = SS_DYNAMIC_WIDTH;
      outPorts[p].width = SS_DYNAMIC_WIDTH;
    }
    ASSERT_EQ(registration(S), S);
    ASSERT_NE(S->methods.mdlInitializeSizes, nullptr);
    S->methods.mdlInitializeSizes(S);
    ASSERT_NE(S->methods.mdlInitializeSampleTimes, nullptr);
    S->methods.mdlInitializeSampleTimes(S);
  }

  // Gives the ports the block declared -1 their compiled widths, in port
  // order, and points every port at the rig's storage.
  void compile(std::initializer_list<int> inWidths = {}, std::initializer_list<int> outWidths = {})
  {
    auto iw = inWidths.begin();
    for (int p = 0; p < S->sizes.numInputPorts; ++p) {
      SimStructInputPort& port = inPorts[p];
      if (port.width == SS_DYNAMIC_WIDTH) {
        ASSERT_NE(iw, inWidths.end()) << "no width for input " << p;
        port.width = *iw++;
      }
      ASSERT_LE(port.width, kMaxWidth);
      for (int e = 0; e < port.width; ++e) {
        sigPtrs[p][e] = port.dataType == SS_UINT32 ? static_cast<const void*>(&inU32[p][e])
                                                   : static_cast<const void*>(&inVal[p][e]);
      }
      port.signalPtrs = sigPtrs[p];
      port.connected = 1;
      port.dims = &port.width;
      port.bufferDstPort = -1;
      port.numDims = 1;
    }
    auto ow = outWidths.begin();
    for (int p = 0; p < S->sizes.numOutputPorts; ++p) {
      SimStructOutputPort& port = outPorts[p];
      if (port.width == SS_DYNAMIC_WIDTH) {
        ASSERT_NE(ow, outWidths.end()) << "no width for output " << p;
        port.width = *ow++;
      }
      ASSERT_LE(port.width, kMaxWidth);
      port.signal = outVal[p];
      port.connected = 1;
      port.dims = &port.width;
      port.numDims = 1;
    }
  }

  // Binds work vectors of the declared counts (or of the given counts; a
  // negative count binds none), cleared as the model clears them.
  void bind_work(int nI = -2, int nR = -2, int nP = -2)
  {
    const int32_T i = nI == -2 ? S->sizes.numIWork : nI;
    const int32_T r = nR == -2 ? S->sizes.numRWork : nR;
    const int32_T p = nP == -2 ? S->sizes.numPWork : nP;
    std::memset(iwork, 0, sizeof(iwork));
    std::memset(rwork, 0, sizeof(rwork));
    std::memset(pwork, 0, sizeof(pwork));
    S->iwork = i >= 0 ? iwork : nullptr;
    S->rwork = r >= 0 ? rwork : nullptr;
    S->pwork = p >= 0 ? pwork : nullptr;
    S->sizes.numIWork = i >= 0 ? i : S->sizes.numIWork;
    S->sizes.numRWork = r >= 0 ? r : S->sizes.numRWork;
    S->sizes.numPWork = p >= 0 ? p : S->sizes.numPWork;
  }

  void start()
  {
    if (S->methods.mdlStart != nullptr) {
      S->methods.mdlStart(S);
    }
  }
  void init()
  {
    if (S->methods.mdlInitializeConditions != nullptr) {
      S->methods.mdlInitializeConditions(S);
    }
  }
  void outputs(int tid = 1) { S->methods.mdlOutputs(S, tid); }
  void terminate() { S->methods.mdlTerminate(S); }

  double* in(int p) { return inVal[p]; }
  uint32_T* in_u32(int p) { return inU32[p]; }
  double* out(int p) { return outVal[p]; }
  uint32_T* out_u32(int p) { return reinterpret_cast<uint32_T*>(outVal[p]); }
  const char* error() const { return model.m.errorText; }
};

// A rig on a board whose heap and message ring are up.
inline std::unique_ptr<BlockRig> make_rig()
{
  brdkit_runtime_up();
  return std::make_unique<BlockRig>();
}

// Number of messages posted so far and the text of the last one.
inline uint32_t message_count()
{
  return msg_descriptor->header.count;
}
inline std::string last_message()
{
  const uint32_t n = msg_descriptor->header.count;
  for (const msg_entry& e : msg_descriptor->entries) {
    if (n != 0 && e.sequence == n) {
      return std::string(e.text);
    }
  }
  return std::string();
}

}  // namespace blkrig
