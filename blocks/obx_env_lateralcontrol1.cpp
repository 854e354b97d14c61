// Lateral driver controller block: model-predictive preview steering on a
// linear single-track model.
//
// Each step it discretises the single-track model over one sub-step,
// predicts the lateral position of a reference point at ten preview points
// spread over the preview time, and picks the constant steering angle that
// best matches the desired positions in the weighted least-squares sense.
//
// Parameters (data element 0 of each): 0 series terms K, 1 discretisation
// switch (1 = series), 2 sub-step rule (1 = from the longest sub-step of
// parameter 3, else parameter 4 sub-steps), 3 longest sub-step (s),
// 4 sub-steps per preview interval, 5 reference point (2 = front axle).
#include <cmath>

#include "blocks/obx_blocks.h"

namespace {

const char kModule[] = "obx_env_lateralcontrol1";
constexpr int_T kFaultParam = 1;
constexpr int_T kFaultSteps = 2;
constexpr int kPoints = 10;

void mdlInitializeSizes(SimStruct* S)
{
  S->sizes.numSFcnParams = 6;
  if (S->numParamsGiven != S->sizes.numSFcnParams) {
    return;
  }
  S->sizes.numContStates = 0;
  S->sizes.numDiscStates = 0;
  S->sizes.numInputPorts = 8;
  const int32_T inWidths[8] = {1, 6, 1, 1, 1, 1, kPoints, kPoints};
  for (int_T p = 0; p < 8; ++p) {
    blk_declare_input(S, p, inWidths[p]);
  }
  S->sizes.numOutputPorts = 4;
  const int32_T outWidths[4] = {1, 5, kPoints, kPoints};
  for (int_T p = 0; p < 4; ++p) {
    blk_declare_output(S, p, outWidths[p]);
  }
  S->sizes.numSampleTimes = 1;
  S->sizes.numIWork = 0;
  S->sizes.numRWork = 0;
  S->sizes.numPWork = 0;
  S->sizes.numModes = 0;
  S->sizes.numNonsampledZCs = 0;
  S->sizes.flags = 32;
  // Every parameter is read at data element 0: each must hold one.
  int32_T least = INT32_MAX;
  for (int_T p = 0; p < 6; ++p) {
    const int32_T n = blk_param_count(S, p);
    least = n < least ? n : least;
  }
  S->sizes.blkBound[0] = least;
}

void mdlInitializeSampleTimes(SimStruct* S)
{
  blk_inherited_sample_time(S, 1.0);
}

void mdlEmpty(SimStruct* S)
{
  (void)S;
}

typedef real_T Mat4[4][4];

void mat_mul(const Mat4 a, const Mat4 b, Mat4 out)
{
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      real_T s = 0.0;
      for (int k = 0; k < 4; ++k) {
        s = s + a[r][k] * b[k][c];
      }
      out[r][c] = s;
    }
  }
}

inline real_T param0(const SimStruct* S, int_T p)
{
  return blk_param_data(S, p)[0];
}

void mdlOutputs(SimStruct* S, int_T tid)
{
  (void)tid;
  real4_t* steer = blk_out_real(S, 0);
  real4_t* info = blk_out_real(S, 1);

  const real_T enable = *blk_in_real(S, 0)[0];
  if (!(enable >= 1.0 || enable <= -1.0)) {  // converted toward zero it is 0 (NaN too)
    steer[0] = 0.0;
    info[0] = 0.0;
    info[1] = 0.0;
    info[2] = 0.0;
    return;
  }
  if (S->sizes.blkBound[0] < 1) {
    blk_runtime_fault(S, kModule, kFaultParam, "parameter without data, outputs held");
    return;
  }

  const real4_t* const* veh = blk_in_real(S, 1);
  const real_T lf = *veh[0];
  const real_T lr = *veh[1];
  const real_T J = *veh[2];
  const real_T m = *veh[3];
  const real_T Cf = 2.0 * *veh[4];
  const real_T Cr = 2.0 * *veh[5];
  const real_T Tp = *blk_in_real(S, 2)[0];
  const real_T v = *blk_in_real(S, 3)[0];
  const real_T vy = *blk_in_real(S, 4)[0];
  const real_T r = *blk_in_real(S, 5)[0];

  // Counts from host-writable parameters and inputs: refuse what would not
  // convert or would hold the timer task for longer than a step.
  int32_T K = 0;
  const bool kOk = blk_trunc_i32(param0(S, 0), &K) && K <= OBX_LAT_MAX_SERIES_TERMS;
  int32_T rule = 0;
  (void)blk_trunc_i32(param0(S, 2), &rule);
  const real_T Nreal = rule == 1 ? std::ceil(Tp / (10.0 * param0(S, 3))) : std::trunc(param0(S, 4));
  if (!kOk || !(Nreal >= 1.0 && Nreal <= OBX_LAT_MAX_SUBSTEPS)) {
    blk_runtime_fault(S, kModule, kFaultSteps, "series length or sub-step count out of range, outputs held");
    return;
  }
  blk_runtime_ok(S);
  const int32_T N = static_cast<int32_T>(Nreal);
  const real_T h = Tp / (10.0 * N);
  int32_T refMode = 0;
  (void)blk_trunc_i32(param0(S, 5), &refMode);
  const real_T d = refMode == 2 ? lf : 0.0;

  // Continuous model, state (y, vy, r, psi) in the vehicle's current frame.
  const real_T mv = m * v;
  const real_T Jv = J * v;
  const Mat4 A = {
      {0.0, 1.0, 0.0, v},
      {0.0, -(Cf + Cr) / mv, (lr * Cr - lf * Cf) / mv - v, 0.0},
      {0.0, (lr * Cr - lf * Cf) / Jv, -(lf * lf * Cf + lr * lr * Cr) / Jv, 0.0},
      {0.0, 0.0, 1.0, 0.0},
  };
  const real_T B[4] = {0.0, Cf / m, lf * Cf / J, 0.0};

  // S = h (I + Ah/2! + ... + (Ah)^K/(K+1)!), term by term.
  Mat4 Sd = {};
  int32_T disc = 0;
  (void)blk_trunc_i32(param0(S, 1), &disc);
  if (disc == 1) {
    Mat4 Ah;
    Mat4 term = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    Mat4 sum = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        Ah[a][b] = A[a][b] * h;
      }
    }
    for (int32_T j = 1; j <= K; ++j) {
      Mat4 next;
      mat_mul(term, Ah, next);
      for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
          term[a][b] = next[a][b] / (j + 1);
          sum[a][b] = sum[a][b] + term[a][b];
        }
      }
    }
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        Sd[a][b] = h * sum[a][b];
      }
    }
  }
  // Transition Phi = I + A S, input Gamma = S B (zero-order hold).
  Mat4 Phi;
  mat_mul(A, Sd, Phi);
  for (int a = 0; a < 4; ++a) {
    Phi[a][a] = Phi[a][a] + 1.0;
  }
  real_T Gamma[4];
  for (int a = 0; a < 4; ++a) {
    Gamma[a] = Sd[a][0] * B[0] + Sd[a][1] * B[1] + Sd[a][2] * B[2] + Sd[a][3] * B[3];
  }

  // Prediction: row c carries the reference point's output row through the
  // sub-steps, Sigma sums it for the held steering input.
  const real_T x0[4] = {0.0, vy, r, 0.0};
  real_T c[4] = {1.0, 0.0, 0.0, d};
  real_T sigma[4] = {0.0, 0.0, 0.0, 0.0};
  const real4_t* const* yd = blk_in_real(S, 6);
  const real4_t* const* w = blk_in_real(S, 7);
  real_T num = 0.0;
  real_T den = 0.0;
  for (int i = 0; i < kPoints; ++i) {
    for (int32_T n = 0; n < N; ++n) {
      real_T cn[4];
      for (int b = 0; b < 4; ++b) {
        sigma[b] = sigma[b] + c[b];
        cn[b] = c[0] * Phi[0][b] + c[1] * Phi[1][b] + c[2] * Phi[2][b] + c[3] * Phi[3][b];
      }
      for (int b = 0; b < 4; ++b) {
        c[b] = cn[b];
      }
    }
    const real_T yfree = c[0] * x0[0] + c[1] * x0[1] + c[2] * x0[2] + c[3] * x0[3];
    const real_T s = sigma[0] * Gamma[0] + sigma[1] * Gamma[1] + sigma[2] * Gamma[2] + sigma[3] * Gamma[3];
    num = num + *w[i] * s * (*yd[i] - yfree);
    den = den + *w[i] * s * s;
  }

  steer[0] = num / den;
  info[0] = Tp;
  info[1] = h;
  info[2] = static_cast<real_T>(N);
  info[3] = static_cast<real_T>(K);
  info[4] = d;
}

}  // namespace

SimStruct* obx_env_lateralcontrol1(SimStruct* S)
{
  S->methods.mdlInitializeSizes = mdlInitializeSizes;
  S->methods.mdlInitializeSampleTimes = mdlInitializeSampleTimes;
  S->methods.mdlInitializeConditions = mdlEmpty;
  S->methods.mdlStart = mdlEmpty;
  S->methods.mdlOutputs = mdlOutputs;
  S->methods.mdlTerminate = mdlEmpty;
  return S;
}
