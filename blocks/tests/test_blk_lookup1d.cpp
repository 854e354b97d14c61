// 1-D look-up block through its method slots: the edge values, the
// registration and sizes, and the shape re-validation.
#include <gtest/gtest.h>

#include <cmath>

#include "blocks/obx_blocks.h"
#include "blocks/tests/kit/block_rig.h"

using namespace blkrig;

namespace {

std::unique_ptr<BlockRig> lookup_rig(real4_t* x, real4_t* y, double mode, int width)
{
  auto rig = make_rig();
  rig->params({x, y, rig_scalar(mode)});
  rig->setup(obx_1d_lookup, 1, 2);
  rig->compile({width}, {width, width});
  rig->bind_work();
  return rig;
}

TEST(Lookup1D, RegistrationAndSizes)
{
  auto rig = lookup_rig(rig_vec({0, 1, 2}), rig_vec({0, 10, 30}), 1, 1);
  SimStruct* S = rig->S;
  EXPECT_EQ(S->methods.mdlInitializeConditions, nullptr);
  EXPECT_EQ(S->methods.mdlStart, nullptr);
  EXPECT_NE(S->methods.mdlOutputs, nullptr);
  EXPECT_NE(S->methods.mdlTerminate, nullptr);
  EXPECT_EQ(S->sizes.numSFcnParams, 3);
  EXPECT_EQ(S->sizes.numInputPorts, 1);
  EXPECT_EQ(S->sizes.numOutputPorts, 2);
  EXPECT_EQ(S->inputPorts[0].directFeedThrough, 1);
  EXPECT_EQ(S->sizes.flags, 2U);
  EXPECT_EQ(S->sizes.numSampleTimes, 1);
  EXPECT_EQ(S->sizes.numIWork + S->sizes.numRWork + S->sizes.numPWork, 0);
  EXPECT_EQ(rig->sampleTime, -1.0);
  EXPECT_EQ(rig->offsetTime, 0.0);
  EXPECT_EQ(rig->error(), nullptr);
}

struct Case {
  double u;
  double mode;
  double value;
  double slope;
};

TEST(Lookup1D, EdgeValuesOnThreePointTable)
{
  const Case cases[] = {
      {0.25, 1, 2.5, 10.0},  // segment 0 has no left neighbour
      {0.75, 1, 7.5, 12.5},  // smoothed toward the next slope
      {1.0, 1, 10.0, 15.0},  // inner breakpoint: segment to the right, f = 0
      {3.0, 0, 50.0, 20.0},  // extrapolated
      {3.0, 2, 30.0, 20.0},  // held; slope not limited
      {-1.0, 2, 0.0, 10.0},
      {0.0, 1, 0.0, 10.0},  // on the first breakpoint
      {0.5, 1, 5.0, 10.0},  // midpoint: the plain segment slope
      {1.5, 1, 20.0, 20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "u " << c.u << " mode " << c.mode);
    auto rig = lookup_rig(rig_vec({0, 1, 2}), rig_vec({0, 10, 30}), c.mode, 1);
    rig->in(0)[0] = c.u;
    rig->outputs();
    EXPECT_DOUBLE_EQ(rig->out(0)[0], c.value);
    EXPECT_DOUBLE_EQ(rig->out(1)[0], c.slope);
  }
}

TEST(Lookup1D, SlopeContinuousAcrossInnerBreakpoint)
{
  auto rig = lookup_rig(rig_vec({0, 1, 3, 4}), rig_vec({0, 2, 3, 7}), 1, 2);
  rig->in(0)[0] = 1.0 - 1e-9;
  rig->in(0)[1] = 1.0;
  rig->outputs();
  EXPECT_NEAR(rig->out(1)[0], rig->out(1)[1], 1e-8);
}

TEST(Lookup1D, TwoBreakpointsAndWideInput)
{
  auto rig = lookup_rig(rig_vec({0, 2}), rig_vec({1, 5}), 1, 3);
  const double u[] = {-4.0, 0.3, 9.0};
  for (int i = 0; i < 3; ++i) {
    rig->in(0)[i] = u[i];
  }
  rig->outputs();
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(rig->out(0)[i], 1.0 + 2.0 * u[i]);
    EXPECT_DOUBLE_EQ(rig->out(1)[i], 2.0);
  }
}

TEST(Lookup1D, NaNInputStaysInFirstSegment)
{
  auto rig = lookup_rig(rig_vec({0, 1, 2}), rig_vec({0, 10, 30}), 1, 1);
  rig->in(0)[0] = std::nan("");
  rig->outputs();
  EXPECT_TRUE(std::isnan(rig->out(0)[0]));
  EXPECT_DOUBLE_EQ(rig->out(1)[0], 10.0);
}

TEST(Lookup1D, HostWrittenCountBeyondSetUpIsRefused)
{
  real4_t* x = rig_vec({0, 1, 2});
  auto rig = lookup_rig(x, rig_vec({0, 10, 30}), 1, 1);
  rig->in(0)[0] = 0.75;
  rig->outputs();
  ASSERT_DOUBLE_EQ(rig->out(0)[0], 7.5);

  struct Shape {
    double rows, cols;
  };
  const Shape bad[] = {{4, 1}, {3, 2}, {1, 1}, {0, 0}, {-3, 1}, {std::nan(""), 1}, {3e10, 1}};
  for (const Shape& b : bad) {
    SCOPED_TRACE(testing::Message() << b.rows << " x " << b.cols);
    x[0] = b.rows;
    x[1] = b.cols;
    rig->out(0)[0] = -77.0;
    rig->in(0)[0] = 1.9;
    const uint32_t before = message_count();
    rig->outputs();
    EXPECT_EQ(rig->out(0)[0], -77.0);  // held, nothing read beyond the vectors
    if (b.rows == 4) {
      EXPECT_EQ(message_count(), before + 1);
      EXPECT_NE(last_message().find("obx_1d_lookup (1): "), std::string::npos) << last_message();
    }
  }
  // The report is posted once per fault, not every step.
  x[0] = 5;
  x[1] = 1;
  const uint32_t before = message_count();
  rig->outputs();
  rig->outputs();
  EXPECT_EQ(message_count(), before);

  // A smaller count within the set-up shape is the host's legitimate choice.
  x[0] = 2;
  x[1] = 1;
  rig->in(0)[0] = 1.5;
  rig->outputs();
  EXPECT_DOUBLE_EQ(rig->out(0)[0], 15.0);  // extrapolates segment 0

  x[0] = 1;
  x[1] = 3;  // a row vector of the same count
  rig->outputs();
  EXPECT_DOUBLE_EQ(rig->out(0)[0], 20.0);
}

TEST(Lookup1D, TableShorterThanBreakpointsAtSetUpIsRefused)
{
  auto rig = lookup_rig(rig_vec({0, 1, 2, 3}), rig_vec({0, 10, 30}), 1, 1);
  rig->out(0)[0] = -5.0;
  rig->in(0)[0] = 2.5;
  rig->outputs();
  EXPECT_EQ(rig->out(0)[0], -5.0);
  EXPECT_EQ(rig->error(), nullptr);  // the block reports no configuration fault
}

}  // namespace
