// 2-D look-up block: bilinear value and both partial slopes, each slope
// smoothed between segment midpoints along its own axis.
//
// Parameters: 0 breakpoints of input 0 (nx), 1 breakpoints of input 1 (ny),
// 2 table T (nx rows, ny columns, column-major), 3 mode (2 limits both
// fractions to [0, 1] before anything is formed from them).
// Inputs 0 (u) and 1 (v), element i pairs with element i. Outputs: 0 value,
// 1 slope along u, 2 slope along v.
#include "blocks/obx_blocks.h"
#include "blocks/obx_lookup_search.h"

namespace {

// Module name and fault code passed to blk_runtime_fault when the parameter shapes are refused.
const char kModule[] = "obx_2d_lookup";
constexpr int_T kFaultShape = 1;

void mdlInitializeSizes(SimStruct* S)
{
  S->sizes.numSFcnParams = 4;  // the given count is not compared
  S->sizes.numContStates = 0;
  S->sizes.numDiscStates = 0;
  S->sizes.numInputPorts = 2;
  blk_declare_input(S, 0, SS_DYNAMIC_WIDTH);
  blk_declare_input(S, 1, SS_DYNAMIC_WIDTH);
  S->sizes.numOutputPorts = 3;
  for (int_T p = 0; p < 3; ++p) {
    blk_declare_output(S, p, SS_DYNAMIC_WIDTH);
  }
  S->sizes.numSampleTimes = 1;
  S->sizes.numIWork = 0;
  S->sizes.numRWork = 0;
  S->sizes.numPWork = 0;
  S->sizes.numModes = 0;
  S->sizes.numNonsampledZCs = 0;
  S->sizes.flags = 2;
  // Records each parameter's element count at set-up; mdlOutputs checks the current counts against
  // these bounds before it reads the breakpoints or the table.
  for (int_T p = 0; p < 4; ++p) {
    S->sizes.blkBound[p] = blk_param_count(S, p);
  }
}

void mdlInitializeSampleTimes(SimStruct* S)
{
  blk_inherited_sample_time(S, 0.0);
}

// Clamps a fraction to [0, 1], e.g. 1.3 gives 1 and -0.2 gives 0; a NaN fails both tests and is
// returned unchanged.
inline real_T limit01(real_T f)
{
  return f < 0.0 ? 0.0 : f > 1.0 ? 1.0 : f;
}

void mdlOutputs(SimStruct* S, int_T tid)
{
  (void)tid;
  const int32_T nx = blk_param_count(S, 0);
  const int32_T ny = blk_param_count(S, 1);
  const int32_T* bound = S->sizes.blkBound;
  // Each axis needs two breakpoints to form a segment, and the set-up size of the table must cover
  // nx * ny; the product is taken in 64 bits so that two large counts cannot wrap past the bound.
  if (nx < 2 || ny < 2 || nx > bound[0] || ny > bound[1] ||
      static_cast<int64_t>(nx) * ny > bound[2] || bound[3] < 1) {
    // On refusal no output is written this step.
    blk_runtime_fault(S, kModule, kFaultShape, "parameter dimensions outside the set-up shape, outputs held");
    return;
  }
  blk_runtime_ok(S);

  const real4_t* x = blk_param_data(S, 0);
  const real4_t* y = blk_param_data(S, 1);
  const real4_t* T = blk_param_data(S, 2);
  int32_T mode = 0;
  (void)blk_trunc_i32(blk_param_data(S, 3)[0], &mode);
  const uint32_T unx = static_cast<uint32_T>(nx);
  const uint32_T uny = static_cast<uint32_T>(ny);
  // Column-major table access: with nx = 3, t(1, 2) reads T[1 + 3 * 2] = T[7].
  auto t = [T, unx](uint32_T ix, uint32_T iy) -> real_T { return T[ix + unx * iy]; };

  // The loop runs to the smallest width of the two inputs and three outputs, so no port is indexed
  // past its own width.
  int32_T width = blk_in_width(S, 0);
  const int32_T limits[] = {blk_in_width(S, 1), blk_out_width(S, 0), blk_out_width(S, 1), blk_out_width(S, 2)};
  for (int32_T w : limits) {
    width = w < width ? w : width;
  }
  const real4_t* const* uin = blk_in_real(S, 0);
  const real4_t* const* vin = blk_in_real(S, 1);
  real4_t* z = blk_out_real(S, 0);
  real4_t* dzdu = blk_out_real(S, 1);
  real4_t* dzdv = blk_out_real(S, 2);

  for (int32_T i = 0; i < width; ++i) {
    const real_T u = *uin[i];
    const real_T v = *vin[i];
    const uint32_T ix = GetLookUpIndex_BinarySearch(x, unx, u);
    const uint32_T iy = GetLookUpIndex_BinarySearch(y, uny, v);
    const real_T x0 = x[ix];
    const real_T x1 = x[ix + 1];
    const real_T y0 = y[iy];
    const real_T y1 = y[iy + 1];
    // rx and ry are the reciprocal cell widths; fx and fy are 0 at the lower breakpoint and 1 at
    // the upper one, and fall outside [0, 1] when the input lies outside the cell.
    const real_T rx = 1.0 / (x1 - x0);
    const real_T ry = 1.0 / (y1 - y0);
    real_T fx = rx * (u - x0);
    real_T fy = ry * (v - y0);
    const real_T mx = (x0 + x1) / 2.0;
    const real_T my = (y0 + y1) / 2.0;
    // Clamping here feeds the value, the cell slopes and the branch tests, while the midpoint
    // smoothing below still uses the raw u and v.
    if (mode == 2) {
      fx = limit01(fx);
      fy = limit01(fy);
    }
    const real_T z00 = t(ix, iy);
    const real_T z10 = t(ix + 1, iy);
    const real_T z01 = t(ix, iy + 1);
    const real_T z11 = t(ix + 1, iy + 1);
    // a and b interpolate along u on rows iy and iy+1, c and d along v on columns ix and ix+1;
    // with z00 = 0, z10 = 2, z01 = 4, z11 = 6, fx = 0.5 and fy = 0.25 this gives a = 1, b = 5 and
    // z = 1 + 0.25 * 4 = 2.
    const real_T a = z00 + fx * (z10 - z00);
    const real_T b = z01 + fx * (z11 - z01);
    const real_T c = z00 + fy * (z01 - z00);
    const real_T d = z10 + fy * (z11 - z10);

    z[i] = a + fy * (b - a);

    const real_T sx = rx * (d - c);
    real_T outx = sx;
    // Past the midpoint, and only if a next segment exists, the slope moves linearly toward the
    // next segment's slope and would reach it at that segment's midpoint; with x = 0, 1, 3 and u =
    // 0.75 the weight is 0.25 / 1.5.
    if (fx > 0.5 && ix + 2 < unx) {
      // e is the table line at x[ix+2] taken at the same fy, so sn is the next segment's slope on
      // the same v.
      const real_T e = t(ix + 2, iy) + fy * (t(ix + 2, iy + 1) - t(ix + 2, iy));
      const real_T sn = 1.0 / (x[ix + 2] - x1) * (e - d);
      const real_T mn = (x1 + x[ix + 2]) / 2.0;
      outx = sx + (u - mx) * (sn - sx) / (mn - mx);
    } else if (fx < 0.5 && ix != 0) {
      const real_T e = t(ix - 1, iy) + fy * (t(ix - 1, iy + 1) - t(ix - 1, iy));
      const real_T sp = 1.0 / (x0 - x[ix - 1]) * (c - e);
      const real_T mp = (x[ix - 1] + x0) / 2.0;
      outx = sx + (u - mx) * (sp - sx) / (mp - mx);
    }
    dzdu[i] = outx;

    // Slope along v, formed from the u-interpolated rows a and b and smoothed along y in the same
    // way as the u slope.
    const real_T sy = ry * (b - a);
    real_T outy = sy;
    if (fy > 0.5 && iy + 2 < uny) {
      const real_T g = t(ix, iy + 2) + fx * (t(ix + 1, iy + 2) - t(ix, iy + 2));
      const real_T sn = 1.0 / (y[iy + 2] - y1) * (g - b);
      const real_T mn = (y1 + y[iy + 2]) / 2.0;
      outy = sy + (v - my) * (sn - sy) / (mn - my);
    } else if (fy < 0.5 && iy != 0) {
      const real_T g = t(ix, iy - 1) + fx * (t(ix + 1, iy - 1) - t(ix, iy - 1));
      const real_T sp = 1.0 / (y0 - y[iy - 1]) * (a - g);
      const real_T mp = (y[iy - 1] + y0) / 2.0;
      outy = sy + (v - my) * (sp - sy) / (mp - my);
    }
    dzdv[i] = outy;
  }
}

void mdlTerminate(SimStruct* S)
{
  (void)S;
}

}  // namespace

// Fills the four method slots of the record and returns it.
SimStruct* obx_2d_lookup(SimStruct* S)
{
  S->methods.mdlInitializeSizes = mdlInitializeSizes;
  S->methods.mdlInitializeSampleTimes = mdlInitializeSampleTimes;
  S->methods.mdlOutputs = mdlOutputs;
  S->methods.mdlTerminate = mdlTerminate;
  return S;
}
