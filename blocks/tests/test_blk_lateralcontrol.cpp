// Lateral driver controller block through its method slots: the sub-step
// rule, the disabled path, and the steering angle against an independent
// integration of the single-track model.
#include <gtest/gtest.h>

#include <cmath>

#include "blocks/obx_blocks.h"
#include "blocks/tests/kit/block_rig.h"

using namespace blkrig;

namespace {

// The six vehicle values in the order input 1 takes them. cf and cr are per tyre, so the models
// below use twice each for an axle.
struct Vehicle {
  double lf = 1.2, lr = 1.5, J = 2500.0, m = 1500.0, cf = 40000.0, cr = 45000.0;
};

// Reads exactly six parameters from p. It takes the block through setup, compile, work binding,
// start and initial conditions, so each test can call outputs() at once.
std::unique_ptr<BlockRig> lat_rig(std::initializer_list<double> p)
{
  auto rig = make_rig();
  auto it = p.begin();
  rig->params({rig_scalar(it[0]), rig_scalar(it[1]), rig_scalar(it[2]), rig_scalar(it[3]), rig_scalar(it[4]),
               rig_scalar(it[5])});
  rig->setup(obx_env_lateralcontrol1, 8, 4);
  rig->compile();
  rig->bind_work();
  rig->start();
  rig->init();
  return rig;
}

void set_inputs(BlockRig& rig, const Vehicle& veh, double Tp, double v, double vy, double r)
{
  // An input 0 of 1 enables the controller. Inputs 2 to 5 are the preview time, speed, lateral
  // speed and yaw rate.
  rig.in(0)[0] = 1.0;
  const double vd[6] = {veh.lf, veh.lr, veh.J, veh.m, veh.cf, veh.cr};
  for (int k = 0; k < 6; ++k) {
    rig.in(1)[k] = vd[k];
  }
  rig.in(2)[0] = Tp;
  rig.in(3)[0] = v;
  rig.in(4)[0] = vy;
  rig.in(5)[0] = r;
}

// Lateral position y + d psi reached at time T under steering delta held,
// by fine RK4 integration of the continuous single-track model.
double reference_position(const Vehicle& veh, double v, double vy, double r, double delta, double T, double d)
{
  const double Cf = 2 * veh.cf, Cr = 2 * veh.cr;
  // State x is lateral position, lateral speed, yaw rate and heading. The position changes at vy +
  // v psi, the small-angle form.
  auto f = [&](const double x[4], double dx[4]) {
    dx[0] = x[1] + v * x[3];
    dx[1] = -(Cf + Cr) / (veh.m * v) * x[1] + ((veh.lr * Cr - veh.lf * Cf) / (veh.m * v) - v) * x[2] +
            Cf / veh.m * delta;
    dx[2] = (veh.lr * Cr - veh.lf * Cf) / (veh.J * v) * x[1] -
            (veh.lf * veh.lf * Cf + veh.lr * veh.lr * Cr) / (veh.J * v) * x[2] + veh.lf * Cf / veh.J * delta;
    dx[3] = x[2];
  };
  // The vehicle starts on the line with zero heading, from the given vy and r.
  double x[4] = {0, vy, r, 0};
  // For T = 1 s this is a step of 5e-5 s.
  const int steps = 20000;
  const double h = T / steps;
  for (int s = 0; s < steps; ++s) {
    double k1[4], k2[4], k3[4], k4[4], t[4];
    f(x, k1);
    for (int i = 0; i < 4; ++i) t[i] = x[i] + h / 2 * k1[i];
    f(t, k2);
    for (int i = 0; i < 4; ++i) t[i] = x[i] + h / 2 * k2[i];
    f(t, k3);
    for (int i = 0; i < 4; ++i) t[i] = x[i] + h * k3[i];
    f(t, k4);
    for (int i = 0; i < 4; ++i) x[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
  }
  // A point d ahead of the centre of gravity is also moved sideways by d psi.
  return x[0] + d * x[3];
}

TEST(LateralControl, SizesAndSlots)
{
  auto rig = lat_rig({30, 1, 1, 0.0125, 1, 1});
  SimStruct* S = rig->S;
  EXPECT_EQ(S->sizes.numInputPorts, 8);
  EXPECT_EQ(S->sizes.numOutputPorts, 4);
  // The ports are the enable, six vehicle values, one value each for Tp, v, vy and r, and the
  // ten-wide ports 6 and 7, which the tests below fill with preview targets and weights.
  const int in[8] = {1, 6, 1, 1, 1, 1, 10, 10};
  for (int p = 0; p < 8; ++p) {
    EXPECT_EQ(S->inputPorts[p].width, in[p]);
    EXPECT_EQ(S->inputPorts[p].directFeedThrough, 1);
  }
  // Output 1 has five diagnostic values. The tests below read them as Tp, sub-step h, sub-step
  // count N, parameter 0 and the reference offset d.
  EXPECT_EQ(S->outputPorts[1].width, 5);
  EXPECT_EQ(S->sizes.flags, 32U);
  EXPECT_EQ(rig->offsetTime, 1.0);
  EXPECT_NE(S->methods.mdlStart, nullptr);
  EXPECT_NE(S->methods.mdlInitializeConditions, nullptr);

  // Two parameters where six are declared leave the block unsized, with input 1 still dynamic.
  auto wrong = make_rig();
  wrong->params({rig_scalar(30), rig_scalar(1)});
  wrong->setup(obx_env_lateralcontrol1, 8, 4);
  EXPECT_EQ(wrong->S->sizes.numSFcnParams, 6);
  EXPECT_EQ(wrong->S->sizes.flags, 0U);  // returned before sizing
  EXPECT_EQ(wrong->S->inputPorts[1].width, SS_DYNAMIC_WIDTH);
}

TEST(LateralControl, DisabledWritesZeros)
{
  auto rig = lat_rig({30, 1, 1, 0.0125, 1, 1});
  for (int k = 0; k < 5; ++k) {
    rig->out(1)[k] = 9.0;
  }
  rig->out(0)[0] = 9.0;
  rig->in(0)[0] = 0.7;  // converted toward zero: 0
  rig->outputs();
  // When disabled, the block zeroes the steering and the first three diagnostics but leaves the
  // last two unchanged.
  EXPECT_EQ(rig->out(0)[0], 0.0);
  EXPECT_EQ(rig->out(1)[0], 0.0);
  EXPECT_EQ(rig->out(1)[2], 0.0);
  EXPECT_EQ(rig->out(1)[3], 9.0);
  EXPECT_EQ(rig->out(1)[4], 9.0);
}

TEST(LateralControl, SubStepRule)
{
  struct Case {
    double p3, p4;
    double rule;
    double Tp;
    double N, h;
  };
  // The cases fit a preview split into ten intervals of Tp/10. Rule 1 takes N = ceil((Tp/10)/p3)
  // and h = (Tp/10)/N, so Tp 1.01 gives 0.101/0.02 = 5.05, then N 6 and h 1.01/60. Rule 2 takes N
  // = p4, so Tp 1.4 gives h = 0.14/7 = 0.02.
  const Case cases[] = {
      {0.02, 1, 1, 1.0, 5, 0.02},     {0.02, 1, 1, 1.01, 6, 1.01 / 60},
      {0.0125, 1, 1, 1.0, 8, 0.0125}, {0.02, 7, 2, 1.4, 7, 0.02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Tp);
    auto rig = lat_rig({30, 1, c.rule, c.p3, c.p4, 1});
    set_inputs(*rig, Vehicle(), c.Tp, 20.0, 0.0, 0.0);
    // A single weight, on the last preview point, is enough for the block to compute.
    rig->in(7)[9] = 1.0;
    rig->outputs();
    EXPECT_DOUBLE_EQ(rig->out(1)[0], c.Tp);
    EXPECT_NEAR(rig->out(1)[1], c.h, 1e-15);
    EXPECT_EQ(rig->out(1)[2], c.N);
    EXPECT_EQ(rig->out(1)[3], 30.0);
    EXPECT_EQ(rig->out(1)[4], 0.0);
  }
}

TEST(LateralControl, ZeroTargetGivesZeroSteering)
{
  auto rig = lat_rig({30, 1, 1, 0.0125, 1, 1});
  set_inputs(*rig, Vehicle(), 1.0, 20.0, 0.0, 0.0);
  // Every point is weighted but every target is zero, and the vehicle goes straight with no
  // lateral speed or yaw rate.
  for (int i = 0; i < 10; ++i) {
    rig->in(7)[i] = 1.0;
  }
  rig->outputs();
  EXPECT_EQ(rig->out(0)[0], 0.0);
}

TEST(LateralControl, SingleWeightHitsTheTargetAtPreviewEnd)
{
  const Vehicle veh;
  struct Case {
    double K;
    double ref;  // parameter 5
    double tol;
  };
  // K = 0 is the explicit Euler step; compare it with its own exact
  // recursion below. K = 30 matches the continuous model.
  const Case cases[] = {{30, 1, 1e-7}, {30, 2, 1e-7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    auto rig = lat_rig({c.K, 1, 1, 0.0125, 1, c.ref});
    // The vehicle starts with vy 0.3 and r 0.05. Only the last preview point, at Tp = 1 s, is
    // weighted, and its target is 1.5.
    set_inputs(*rig, veh, 1.0, 20.0, 0.3, 0.05);
    rig->in(7)[9] = 1.0;
    rig->in(6)[9] = 1.5;
    rig->outputs();
    const double delta = rig->out(0)[0];
    // A parameter 5 of 2 measures at the front axle, lf ahead, and reports that offset as the last
    // diagnostic. A value of 1 measures at the centre of gravity.
    const double d = c.ref == 2 ? veh.lf : 0.0;
    EXPECT_DOUBLE_EQ(rig->out(1)[4], d);
    // The block's steering, held for Tp in the RK4 model, must bring the measured point to the
    // target.
    EXPECT_NEAR(reference_position(veh, 20.0, 0.3, 0.05, delta, 1.0, d), 1.5, c.tol);
  }

  // K = 0: Phi = I + A h, Gamma = h B, so the prediction is the Euler
  // recursion of the continuous model.
  auto rig = lat_rig({0, 1, 1, 0.0125, 1, 1});
  set_inputs(*rig, veh, 1.0, 20.0, 0.3, 0.05);
  rig->in(7)[9] = 1.0;
  rig->in(6)[9] = 1.5;
  rig->outputs();
  const double delta = rig->out(0)[0];
  const double h = 0.0125, v = 20.0, Cf = 2 * veh.cf, Cr = 2 * veh.cr;
  double x[4] = {0, 0.3, 0.05, 0};
  // 80 steps of 0.0125 s cover the 1 s preview: ten intervals of eight sub-steps, as rule 1 gives
  // for p3 = 0.0125.
  for (int s = 0; s < 80; ++s) {
    const double dx[4] = {
        x[1] + v * x[3],
        -(Cf + Cr) / (veh.m * v) * x[1] + ((veh.lr * Cr - veh.lf * Cf) / (veh.m * v) - v) * x[2] + Cf / veh.m * delta,
        (veh.lr * Cr - veh.lf * Cf) / (veh.J * v) * x[1] -
            (veh.lf * veh.lf * Cf + veh.lr * veh.lr * Cr) / (veh.J * v) * x[2] + veh.lf * Cf / veh.J * delta,
        x[2]};
    for (int i = 0; i < 4; ++i) x[i] += h * dx[i];
  }
  EXPECT_NEAR(x[0], 1.5, 1e-9);
}

TEST(LateralControl, UnboundedSubStepsAreRefused)
{
  struct Case {
    double p3, p4, rule, K;
  };
  // Each case either sets the sub-step count out of bounds or sets K to 1e9. Rule 1 with p3 1e-9
  // would take 1e8 sub-steps per interval, and p3 0 gives no finite count. Rule 2 sets p4 to 0 or
  // 1e12.
  const Case cases[] = {{1e-9, 1, 1, 30}, {0.0, 1, 1, 30}, {0.01, 0, 2, 30}, {0.01, 1e12, 2, 30}, {0.01, 1, 2, 1e9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p3 << " " << c.p4 << " " << c.K);
    auto rig = lat_rig({c.K, 1, c.rule, c.p3, c.p4, 1});
    set_inputs(*rig, Vehicle(), 1.0, 20.0, 0.0, 0.0);
    rig->out(0)[0] = 4.0;
    const uint32_t before = message_count();
    rig->outputs();
    // A refused case leaves the steering output unchanged and posts exactly one message naming the
    // block.
    EXPECT_EQ(rig->out(0)[0], 4.0);
    EXPECT_EQ(message_count(), before + 1);
    EXPECT_NE(last_message().find("obx_env_lateralcontrol1 (2): "), std::string::npos);
  }
}

}  // namespace
