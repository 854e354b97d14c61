// 2-D look-up block through its method slots.
#include <gtest/gtest.h>

#include "blocks/obx_blocks.h"
#include "blocks/tests/kit/block_rig.h"

using namespace blkrig;

namespace {

// The parameters are the x breakpoints, the y breakpoints, the table and the mode. Inputs u and v
// are width wide, and the outputs are the value and its slopes along x and y.
std::unique_ptr<BlockRig> rig2(real4_t* x, real4_t* y, real4_t* T, double mode, int width)
{
  auto rig = make_rig();
  rig->params({x, y, T, rig_scalar(mode)});
  rig->setup(obx_2d_lookup, 2, 3);
  rig->compile({width, width}, {width, width, width});
  rig->bind_work();
  return rig;
}

struct Case {
  double u, v, mode, z, sx, sy;
};

TEST(Lookup2D, SizesAndSlots)
{
  // The table is stored column by column with x along the rows: T(0,0) is 0, T(1,0) is 1, T(0,1)
  // is 2 and T(1,1) is 4.
  auto rig = rig2(rig_vec({0, 1}), rig_vec({0, 1}), rig_param(2, 2, {0, 1, 2, 4}), 1, 1);
  SimStruct* S = rig->S;
  EXPECT_EQ(S->sizes.numSFcnParams, 4);
  EXPECT_EQ(S->sizes.numInputPorts, 2);
  EXPECT_EQ(S->sizes.numOutputPorts, 3);
  EXPECT_EQ(S->sizes.flags, 2U);
  EXPECT_EQ(S->methods.mdlStart, nullptr);
  EXPECT_EQ(S->methods.mdlInitializeConditions, nullptr);
  EXPECT_EQ(rig->sampleTime, -1.0);
  EXPECT_EQ(rig->offsetTime, 0.0);
}

TEST(Lookup2D, EdgeValues)
{
  // At (0.5, 0.5) the value is the mean 1.75. The x slope averages 1 along y = 0 and 2 along y =
  // 1, and the y slope averages 2 and 3. Mode 2 holds u at 1, giving (1 + 4)/2 = 2.5 and a y slope
  // of 3, while the x slope stays 1.5.
  const Case cases[] = {
      {0.5, 0.5, 1, 1.75, 1.5, 2.5},
      {2.0, 0.5, 0, 4.0, 1.5, 4.0},  // extrapolated edge values a = 2, b = 6
      {2.0, 0.5, 2, 2.5, 1.5, 3.0},
      {0.0, 0.0, 1, 0.0, 1.0, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.u << "," << c.v << " mode " << c.mode);
    auto rig = rig2(rig_vec({0, 1}), rig_vec({0, 1}), rig_param(2, 2, {0, 1, 2, 4}), c.mode, 1);
    rig->in(0)[0] = c.u;
    rig->in(1)[0] = c.v;
    rig->outputs();
    EXPECT_DOUBLE_EQ(rig->out(0)[0], c.z);
    EXPECT_DOUBLE_EQ(rig->out(1)[0], c.sx);
    EXPECT_DOUBLE_EQ(rig->out(2)[0], c.sy);
  }
}

// A non-linear 3 x 3 table, so the smoothing matters.
real4_t* table3()
{
  // Column y = 0 holds 0, 1, 4 down x, column y = 1 holds 0, 2, 8, and column y = 2 holds 0, 5,
  // 20.
  return rig_param(3, 3, {0, 1, 4, 0, 2, 8, 0, 5, 20});  // x {0,1,2} rows, y {0,1,2} columns
}

TEST(Lookup2D, InnerBreakpointAndContinuity)
{
  for (double v : {0.0, 0.3, 1.0, 1.7}) {
    SCOPED_TRACE(v);
    auto rig = rig2(rig_vec({0, 1, 2}), rig_vec({0, 1, 2}), table3(), 1, 3);
    rig->in(0)[0] = 1.0 - 1e-9;
    rig->in(0)[1] = 1.0;  // on the inner breakpoint: right segment, fx = 0
    rig->in(0)[2] = 1.0 + 1e-9;
    for (int i = 0; i < 3; ++i) {
      rig->in(1)[i] = v;
    }
    rig->outputs();
    // The x slope just left of, on and just right of u = 1 agrees to 1e-7 for each v.
    EXPECT_NEAR(rig->out(1)[0], rig->out(1)[1], 1e-7);
    EXPECT_NEAR(rig->out(1)[2], rig->out(1)[1], 1e-7);
  }
  // At u = 1 (v = 0) the slope is smoothed toward the left neighbour: segment
  // slopes 1 and 3, midpoints 0.5 and 1.5, so 2.
  auto rig = rig2(rig_vec({0, 1, 2}), rig_vec({0, 1, 2}), table3(), 1, 1);
  rig->in(0)[0] = 1.0;
  rig->in(1)[0] = 0.0;
  rig->outputs();
  EXPECT_DOUBLE_EQ(rig->out(1)[0], 2.0);
}

TEST(Lookup2D, ShapeReValidation)
{
  real4_t* x = rig_vec({0, 1, 2});
  real4_t* y = rig_vec({0, 1, 2});
  auto rig = rig2(x, y, table3(), 1, 1);
  rig->in(0)[0] = 1.5;
  rig->in(1)[0] = 1.5;
  rig->outputs();
  const double good = rig->out(0)[0];

  // Element 0 of the breakpoint vector is its row count. Nine is more than the three set up, so
  // the block holds its output and posts one message.
  y[0] = 9;  // more column breakpoints than the set-up held
  rig->out(0)[0] = -1.0;
  const uint32_t before = message_count();
  rig->outputs();
  EXPECT_EQ(rig->out(0)[0], -1.0);
  EXPECT_EQ(message_count(), before + 1);
  EXPECT_NE(last_message().find("obx_2d_lookup (1): "), std::string::npos);

  // With the count back at three, the block computes again and gives the same value as before.
  y[0] = 3;
  rig->outputs();
  EXPECT_DOUBLE_EQ(rig->out(0)[0], good);
}

TEST(Lookup2D, TableSmallerThanGridAtSetUpIsRefused)
{
  // A 2 x 2 table under a 3 x 3 grid, so the output stays at -3.
  auto rig = rig2(rig_vec({0, 1, 2}), rig_vec({0, 1, 2}), rig_param(2, 2, {0, 1, 2, 3}), 1, 1);
  rig->out(0)[0] = -3.0;
  rig->in(0)[0] = 1.9;
  rig->in(1)[0] = 1.9;
  rig->outputs();
  EXPECT_EQ(rig->out(0)[0], -3.0);
}

}  // namespace
