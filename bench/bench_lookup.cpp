// Cost per call of each look-up kind: the run-time kit's look-ups and the
// look-up blocks' output step (one element), on table sizes the models use.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "blocks/obx_blocks.h"
#include "rtkit/rtkit.h"

namespace {

// Writing each look-up result to this volatile global keeps the compiler from dropping calls whose
// results are otherwise unused.
volatile double g_sink;

// Runs f(0), f(1), … in batches that start at 1000 calls and grow fourfold. It returns the mean
// nanoseconds per call of the first batch that takes longer than 0.2 s. The shorter batches before
// it act as warm-up and are thrown away.
template <class F>
double ns_per_call(F&& f)
{
  using clock = std::chrono::steady_clock;
  long calls = 1000;
  for (;;) {
    const auto t0 = clock::now();
    for (long i = 0; i < calls; ++i) {
      f(i);
    }
    const double ns = std::chrono::duration<double, std::nano>(clock::now() - t0).count();
    // The bound on the batch size ends the loop even for a call too cheap to fill 200 ms.
    if (ns > 2e8 || calls > (1L << 28)) {
      return ns / static_cast<double>(calls);
    }
    calls *= 4;
  }
}

// Inputs sweep the table, a little beyond both ends.
inline double sweep(long i, double lo, double hi)
{
  // i % 1009 cycles f from 0 to 1 (i = 1008 gives exactly 1). With lo = 0 and hi = 0.24 the input
  // runs from -0.024 to 0.264, so both clamped ends are hit.
  const double f = static_cast<double>(i % 1009) / 1008.0;
  return lo - 0.1 * (hi - lo) + 1.2 * (hi - lo) * f;
}

// Parameter vectors (rows, columns, data) as the models store them.
double g_x25[2 + 25], g_y25[2 + 25], g_mode[3] = {1, 1, 1};
// Element 0 holds the row count, element 1 the column count, and the data starts at element 2;
// g_z900 is a 30 x 30 grid and g_z500 a 20 x 25 one.
double g_x30[2 + 30], g_z900[2 + 900];
double g_x20[2 + 20], g_z500[2 + 500], g_flag[3] = {1, 1, 2};

// Breakpoints: x25 runs 0 to 0.24 in steps of 0.01, x30 runs -15 to 14 (used for both axes), and
// x20 runs 0 to 95 in steps of 5. These match the sweep ranges in main.
void fill()
{
  g_x25[0] = 25, g_x25[1] = 1, g_y25[0] = 25, g_y25[1] = 1;
  for (int k = 0; k < 25; ++k) {
    g_x25[2 + k] = 0.01 * k;
    g_y25[2 + k] = std::sin(0.2 * k);
  }
  g_x30[0] = 30, g_x30[1] = 1, g_z900[0] = 30, g_z900[1] = 30;
  for (int k = 0; k < 30; ++k) {
    g_x30[2 + k] = k - 15.0;
  }
  for (int k = 0; k < 900; ++k) {
    g_z900[2 + k] = std::cos(0.01 * k);
  }
  g_x20[0] = 20, g_x20[1] = 1, g_z500[0] = 20, g_z500[1] = 25;
  for (int k = 0; k < 20; ++k) {
    g_x20[2 + k] = 5.0 * k;
  }
  for (int k = 0; k < 500; ++k) {
    g_z500[2 + k] = 1000.0 + k;
  }
}

// One child record wired like a model's, ports of width 1.
struct Child {
  ModelRecord model{};
  ChildInfoLink link{};
  SimStruct S{};
  SimStructInputPort in[3]{};
  SimStructOutputPort out[3]{};
  double inVal[3]{};
  // Each input port reads through an array of one pointer into inVal, so writing inVal[k] drives
  // input k and the result appears in outVal.
  const void* inPtr[3][1]{};
  double outVal[3]{};
  // Holds at most five parameter vectors; the constructor stores p in order with no bound check.
  const real4_t* params[5]{};
  real_T st = 0, off = 0;

  Child(SimStruct* (*reg)(SimStruct*), std::initializer_list<const double*> p)
  {
    ssModelInfoInit(&model);
    link.sfcnInfo = model.infoBlock;
    S.mdlInfo = &link;
    S.root = &S;
    S.inputPorts = in;
    S.outputPorts = out;
    S.sampleTimes = &st;
    S.offsetTimes = &off;
    int n = 0;
    for (const double* q : p) {
      params[n++] = q;
    }
    // The parameters are bound before reg and the size methods run, so those methods can read
    // them.
    S.params = params;
    S.numParamsGiven = n;
    reg(&S);
    S.methods.mdlInitializeSizes(&S);
    S.methods.mdlInitializeSampleTimes(&S);
    // Widths and signal pointers are set after mdlInitializeSizes, so any width the block declared
    // there is overwritten with 1.
    for (int k = 0; k < 3; ++k) {
      in[k].width = 1;
      inPtr[k][0] = &inVal[k];
      in[k].signalPtrs = inPtr[k];
      out[k].width = 1;
      out[k].signal = &outVal[k];
    }
  }
};

}  // namespace

int main()
{
  fill();
  // The run-time kit's look-ups take the data itself, so these pointers skip the two size
  // elements.
  const real4_t* x25 = g_x25 + 2;
  const real4_t* y25 = g_y25 + 2;
  const real4_t* x30 = g_x30 + 2;
  const real4_t* z900 = g_z900 + 2;

  std::printf("look-up kind                          ns/call\n");
  std::printf("rt_Lookup (25 points)                 %7.1f\n",
              ns_per_call([&](long i) { g_sink = rt_Lookup(x25, 25, sweep(i, 0.0, 0.24), y25); }));
  std::printf("LookUp_real_T_real_T (25 points)      %7.1f\n", ns_per_call([&](long i) {
                real4_t out;
                // This one gets 24, one less than the 25 points rt_Lookup is given, along with the
                // output pointer first.
                LookUp_real_T_real_T(&out, y25, sweep(i, 0.0, 0.24), x25, 24);
                g_sink = out;
              }));
  std::printf("rt_Lookup2D_Normal (30 x 30)          %7.1f\n", ns_per_call([&](long i) {
                // The second axis sweeps with i * 7, so the two inputs take different positions in
                // the table instead of moving along its diagonal.
                g_sink = rt_Lookup2D_Normal(x30, 30, x30, 30, z900, sweep(i, -15, 14), sweep(i * 7, -15, 14));
              }));
  std::printf("Look2D_..._SAT (30 x 30)              %7.1f\n", ns_per_call([&](long i) {
                real4_t out;
                Look2D_real_T_real_T_real_T_SAT(&out, z900, sweep(i, -15, 14), x30, 29, sweep(i * 7, -15, 14), x30,
                                                29);
                g_sink = out;
              }));

  // The block receives whole parameter vectors, size elements included, unlike the kit calls
  // above.
  Child one(obx_1d_lookup, {g_x25, g_y25, g_mode});
  std::printf("obx_1d_lookup mdlOutputs (25 points)  %7.1f\n", ns_per_call([&](long i) {
                one.inVal[0] = sweep(i, 0.0, 0.24);
                one.S.methods.mdlOutputs(&one.S, 1);
                g_sink = one.outVal[1];
              }));
  Child two(obx_2d_lookup, {g_x30, g_x30, g_z900, g_mode});
  std::printf("obx_2d_lookup mdlOutputs (30 x 30)    %7.1f\n", ns_per_call([&](long i) {
                two.inVal[0] = sweep(i, -15, 14);
                two.inVal[1] = sweep(i * 7, -15, 14);
                two.S.methods.mdlOutputs(&two.S, 1);
                g_sink = two.outVal[2];
              }));
  // Input 0 sweeps x20's range and input 1 sweeps x25's; this block is stepped with 0 and read at
  // output 0.
  Child shift(obx_shifttable_lookup, {g_x20, g_x25, g_z500, g_mode, g_flag});
  std::printf("obx_shifttable_lookup mdlOutputs      %7.1f\n", ns_per_call([&](long i) {
                shift.inVal[0] = sweep(i, 0, 95);
                shift.inVal[1] = sweep(i * 7, 0.0, 0.24);
                shift.S.methods.mdlOutputs(&shift.S, 0);
                g_sink = shift.outVal[0];
              }));
  return 0;
}
