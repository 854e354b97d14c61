// Basic road and plot collector blocks through their method slots.
#include <gtest/gtest.h>

#include <cmath>

#include "blocks/obx_blocks.h"
#include "blocks/tests/kit/block_rig.h"

using namespace blkrig;

namespace {

// Four inputs and three outputs. pointWidth is the width of input 2, which holds interleaved x, y
// points, and n is the point count: outputs 0 and 1 carry one value per point and output 2 carries
// three.
std::unique_ptr<BlockRig> road_rig(int pointWidth, int n)
{
  auto rig = make_rig();
  rig->setup(obx_env_basicroad, 4, 3);
  rig->compile({pointWidth}, {n, n, 3 * n});
  return rig;
}

TEST(BasicRoad, SizesAndSlots)
{
  auto rig = road_rig(8, 4);
  SimStruct* S = rig->S;
  EXPECT_EQ(S->sizes.numSFcnParams, 0);
  // Inputs 0 and 3 have fixed widths of 2 and 3, and the block has no start method.
  EXPECT_EQ(S->inputPorts[0].width, 2);
  EXPECT_EQ(S->inputPorts[3].width, 3);
  EXPECT_EQ(S->sizes.flags, 0x4020U);
  EXPECT_EQ(S->methods.mdlStart, nullptr);
  EXPECT_EQ(rig->offsetTime, 0.0);

  auto withParam = make_rig();
  // The block expects no parameters, so even one given parameter is refused.
  withParam->params({rig_scalar(1)});
  withParam->setup(obx_env_basicroad, 4, 3);
  EXPECT_EQ(withParam->S->sizes.flags, 0U);  // returned before sizing
}

TEST(BasicRoad, PointsInReferenceFrame)
{
  struct Case {
    double x0, y0, c, s, x, y, lat, lon;
  };
  // Input 0 is the origin and input 1 holds the heading's cosine c and sine s. A point offset (dx,
  // dy) gives lon = dx c + dy s and lat = -dx s + dy c. The first case, with offset (0, 3), gives
  // lat 0 and lon 3; the second, with (2, -1), gives lat -1 and lon 2.
  const Case cases[] = {
      {10, 5, 0, 1, 10, 8, 0, 3},  // heading 90 degrees
      {4, 7, 1, 0, 6, 6, -1, 2},
  };
  for (const Case& k : cases) {
    auto rig = road_rig(2, 1);
    rig->in(0)[0] = k.x0;
    rig->in(0)[1] = k.y0;
    rig->in(1)[0] = k.c;
    rig->in(1)[1] = k.s;
    rig->in(2)[0] = k.x;
    rig->in(2)[1] = k.y;
    // The three values of input 3 are copied for each point into output 2.
    rig->in(3)[0] = 0.1;
    rig->in(3)[1] = 0.2;
    rig->in(3)[2] = 0.9;
    rig->outputs();
    EXPECT_DOUBLE_EQ(rig->out(0)[0], k.lat);
    EXPECT_DOUBLE_EQ(rig->out(1)[0], k.lon);
    EXPECT_EQ(rig->out(2)[2], 0.9);
  }
}

TEST(BasicRoad, OddWidthIgnoresLastElement)
{
  // Width 7 gives three points from the first six values, so the seventh value is dropped.
  auto rig = road_rig(7, 3);
  rig->in(1)[0] = 1.0;
  for (int i = 0; i < 7; ++i) {
    rig->in(2)[i] = i + 1.0;
  }
  for (int k = 0; k < 3; ++k) {
    rig->in(3)[k] = 10.0 + k;
  }
  rig->outputs();
  // With cosine 1, sine 0 and the origin at zero, the longitudinal output is each x (1, 3, 5) and
  // the lateral output is each y (2, 4, 6).
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rig->out(1)[i], 2.0 * i + 1.0);
    EXPECT_EQ(rig->out(0)[i], 2.0 * i + 2.0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(rig->out(2)[3 * i + k], 10.0 + k);
    }
  }
}

TEST(PlotCollector, DeclaresItsInputOnly)
{
  auto rig = make_rig();
  rig->params({rig_scalar(12), rig_scalar(1), rig_scalar(10000)});
  rig->setup(obx_prmr_plot_collector, 1, 0);
  rig->compile();
  SimStruct* S = rig->S;
  EXPECT_EQ(S->sizes.numInputPorts, 1);
  EXPECT_EQ(S->inputPorts[0].width, 12);
  EXPECT_EQ(S->inputPorts[0].directFeedThrough, 1);
  EXPECT_EQ(S->sizes.numOutputPorts, 0);
  // The input width follows parameter 0. The block declares five pointer work slots and no
  // outputs.
  EXPECT_EQ(S->sizes.numPWork, 5);
  EXPECT_EQ(S->sizes.flags, 16U);
  EXPECT_EQ(rig->offsetTime, 1.0);
  // A full start, output and terminate cycle posts no error.
  rig->bind_work();
  rig->start();
  rig->outputs();
  rig->terminate();
  EXPECT_EQ(rig->error(), nullptr);

  // A negative, NaN or very large width leaves the input zero wide.
  for (double w : {-4.0, std::nan(""), 1e12}) {
    auto bad = make_rig();
    bad->params({rig_scalar(w), rig_scalar(1), rig_scalar(1)});
    bad->setup(obx_prmr_plot_collector, 1, 0);
    EXPECT_EQ(bad->S->inputPorts[0].width, 0) << w;
  }

  // With one parameter where three are declared, the check fails before sizing: the flags stay 0
  // and the width stays dynamic.
  auto few = make_rig();
  few->params({rig_scalar(12)});
  few->setup(obx_prmr_plot_collector, 1, 0);
  EXPECT_EQ(few->S->sizes.numSFcnParams, 3);
  EXPECT_EQ(few->S->sizes.flags, 0U);
  EXPECT_EQ(few->S->inputPorts[0].width, SS_DYNAMIC_WIDTH);  // what the model set stands
}

}  // namespace
