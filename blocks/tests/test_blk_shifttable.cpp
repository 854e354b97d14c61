// Gear-shift table block through its method slots.
#include <gtest/gtest.h>

#include "blocks/obx_blocks.h"
#include "blocks/tests/kit/block_rig.h"

using namespace blkrig;

namespace {

// Exercises the gear-shift table block through its method slots on a test rig. ShiftSetup carries
// the block's five parameters, and shift_rig runs them through setup, compile, work binding and
// start, in that order. The tests read the outputs after one output call: the table value with and
// without its limit, the highest gear, and the gear picked from the table's first row. That pick
// uses the buffer that start allocates and terminate frees. One test also changes a parameter
// after start.
struct ShiftSetup {
  real4_t* x;
  real4_t* G;
  real4_t* T;
  double mode;
  double flag;
};

std::unique_ptr<BlockRig> shift_rig(const ShiftSetup& s, int width = 1)
{
  auto rig = make_rig();
  rig->params({s.x, s.G, s.T, rig_scalar(s.mode), rig_scalar(s.flag)});
  rig->setup(obx_shifttable_lookup, 3, 3);
  // Setup decides the port count from the flag parameter, and compile needs one width per declared
  // port, so the count is read back before compiling.
  if (rig->S->sizes.numInputPorts == 3) {
    rig->compile({width, width, width}, {width, width, width});
  } else {
    rig->compile({width, width}, {width, width});
  }
  rig->bind_work();
  rig->start();
  return rig;
}

// Rows {0, 1}; gear columns {1, 2, 3}: column k holds (10 k - 10, 10 k).
ShiftSetup small(double mode, double flag)
{
  return {rig_vec({0, 1}), rig_vec({1, 2, 3}), rig_param(2, 3, {0, 10, 10, 20, 20, 30}), mode, flag};
}

TEST(ShiftTable, PortsFollowTheFlag)
{
  auto two = shift_rig(small(1, 2));
  EXPECT_EQ(two->S->sizes.numInputPorts, 2);
  EXPECT_EQ(two->S->sizes.numOutputPorts, 2);
  EXPECT_EQ(two->S->sizes.numPWork, 1);
  EXPECT_EQ(two->S->sizes.flags, 2U);
  EXPECT_NE(two->S->methods.mdlStart, nullptr);
  EXPECT_EQ(two->S->methods.mdlInitializeConditions, nullptr);
  auto three = shift_rig(small(1, 1));
  EXPECT_EQ(three->S->sizes.numInputPorts, 3);
  EXPECT_EQ(three->S->sizes.numOutputPorts, 3);
  two->terminate();
  three->terminate();
}

TEST(ShiftTable, HighestGear)
{
  struct Case {
    real4_t* G;
    double top;
  };
  const Case cases[] = {
      {rig_vec({1, 2, 3, 4, 5, 6}), 6.0},
      {rig_vec({1, 2, 3, 4, 4, 4}), 4.0},
      {rig_vec({1, 1.5, 2}), 1.0},
      {rig_vec({1, 2, 3, 4, 5, 5.05, 5.1, 5.15}), 5.0},
  };
  for (const Case& c : cases) {
    // The first header entry of a rig vector holds its length, so ng is the gear count (8 in the
    // last case) and the table gets two rows of ng columns.
    const int ng = static_cast<int>(c.G[0]);
    auto rig = shift_rig({rig_vec({0, 1}), c.G, rig_param_room(2, ng, 2 * ng), 1, 2});
    rig->outputs(0);
    // The cases show that repeated or fractional steps past a whole gear do not raise the result:
    // {1, 1.5, 2} gives 1 and {…, 5, 5.05, 5.1, 5.15} gives 5.
    EXPECT_DOUBLE_EQ(rig->out(1)[0], c.top);
    rig->terminate();
  }
}

TEST(ShiftTable, ValueModesAndGearInterpolation)
{
  struct Case {
    double u, gear, mode, value;
  };
  // Traced for u = 3 on gear 2: 10 + 3 * 10 = 40 in mode 0, while mode 2 caps the fraction at 1
  // and gives 20.
  const Case cases[] = {
      {-3.0, 2.0, 0, -30.0 + 10.0},  // column gear 2 holds (10, 20): slope 10
      {-3.0, 2.0, 2, 0.0},          // fraction limited to -1
      {3.0, 2.0, 0, 40.0},
      {3.0, 2.0, 2, 20.0},
      {0.5, 2.5, 0, 20.0},  // mean of the two columns' values 15 and 25
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.u << " gear " << c.gear << " mode " << c.mode);
    auto rig = shift_rig(small(c.mode, 2));
    rig->in(0)[0] = c.u;
    rig->in(1)[0] = c.gear;
    rig->outputs(0);
    EXPECT_DOUBLE_EQ(rig->out(0)[0], c.value);
    rig->terminate();
  }
  // The Part's own example: a column (0, 10) on its gear breakpoint.
  auto rig = shift_rig({rig_vec({0, 1}), rig_vec({1, 2}), rig_param(2, 2, {0, 10, 0, 10}), 0, 2});
  const double u[] = {-3.0, 3.0};
  // A column (0, 10) has slope 10, so mode 0 returns 10 * u unbounded.
  const double unlimited[] = {-30.0, 30.0};
  for (int k = 0; k < 2; ++k) {
    rig->in(0)[0] = u[k];
    rig->in(1)[0] = 1.0;
    rig->outputs(0);
    EXPECT_DOUBLE_EQ(rig->out(0)[0], unlimited[k]);
  }
  rig->terminate();
  auto lim = shift_rig({rig_vec({0, 1}), rig_vec({1, 2}), rig_param(2, 2, {0, 10, 0, 10}), 2, 2});
  // Mode 2 clamps the fraction to [-1, 1], so the same inputs stop at ±10.
  const double limited[] = {-10.0, 10.0};
  for (int k = 0; k < 2; ++k) {
    lim->in(0)[0] = u[k];
    lim->in(1)[0] = 1.0;
    lim->outputs(0);
    EXPECT_DOUBLE_EQ(lim->out(0)[0], limited[k]);
  }
  lim->terminate();
}

TEST(ShiftTable, ThirdPortPicksGearFromFirstRow)
{
  // First row {1000, 1500, 2000, 2500} for gears {1, 2, 3, 4}.
  auto rig = shift_rig({rig_vec({0, 1}), rig_vec({1, 2, 3, 4}),
                        rig_param(2, 4, {1000, 0, 1500, 0, 2000, 0, 2500, 0}), 1, 1});
  // With flag 1, start leaves a nonzero buffer handle in pwork[0].
  ASSERT_NE(rig->pwork[0], 0U);
  struct Case {
    double in2, gear;
  };
  // 1700 lies between gear 2's 1500 and gear 3's 2000 and picks 2; 2000 picks 3; 500, below all
  // values, picks 1; 3000, above all, picks 3, not 4.
  const Case cases[] = {{1700, 2}, {3000, 3}, {500, 1}, {2000, 3}};
  for (const Case& c : cases) {
    rig->in(2)[0] = c.in2;
    rig->outputs(0);
    EXPECT_DOUBLE_EQ(rig->out(2)[0], c.gear) << c.in2;
  }
  // The buffer holds a copy of the first row, so its fourth entry is gear 4's 2500.
  const real4_t* buffer = brd_ptr<real4_t>(rig->pwork[0]);
  EXPECT_EQ(buffer[3], 2500.0);
  rig->terminate();
  // Terminate clears the handle, which leaves the second terminate nothing to free.
  EXPECT_EQ(rig->pwork[0], 0U);
  rig->terminate();  // a second stop frees nothing twice
}

TEST(ShiftTable, GearCountBeyondSetUpIsRefused)
{
  real4_t* G = rig_vec({1, 2, 3, 4});
  auto rig = shift_rig({rig_vec({0, 1}), G, rig_param(2, 4, {1000, 0, 1500, 0, 2000, 0, 2500, 0}), 1, 1});
  // Raising the count after start exceeds what the buffer and table were sized for.
  G[0] = 40;  // the buffer and the table hold 4 gears
  // The sentinel shows whether the refused step wrote anything; it must stay -1 while exactly one
  // message is added.
  rig->out(0)[0] = -1.0;
  const uint32_t before = message_count();
  rig->outputs(0);
  EXPECT_EQ(rig->out(0)[0], -1.0);
  EXPECT_EQ(message_count(), before + 1);
  EXPECT_NE(last_message().find("obx_shifttable_lookup (1): "), std::string::npos);
  // Restoring the count restores normal service: 1700 again picks gear 2.
  G[0] = 4;
  rig->in(2)[0] = 1700;
  rig->outputs(0);
  EXPECT_DOUBLE_EQ(rig->out(2)[0], 2.0);
  rig->terminate();
}

TEST(ShiftTable, FlagMissingGivesTwoPorts)
{
  auto rig = make_rig();
  rig->params({rig_vec({0, 1}), rig_vec({1, 2}), rig_param(2, 2, {0, 1, 2, 3})});
  rig->setup(obx_shifttable_lookup, 2, 2);
  // With the fifth parameter absent, the block takes two ports, as flag 2 gives.
  EXPECT_EQ(rig->S->sizes.numInputPorts, 2);
}

}  // namespace
