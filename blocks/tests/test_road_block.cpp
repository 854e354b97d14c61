// The road block through its method slots: sizes and ports, start checks,
// the command and state sequence, the hand-off from the parameter data
// provider, and hostile inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "road_test_util.h"
#include "roadbuild.h"

using road_test::GuardedVector;
using road_test::RoadBlock;
using road_test::take_messages;

namespace {

std::vector<double> example(const char* name) {
  return roadbuild::build(roadbuild::parse_file(std::string(ROADBUILD_EXAMPLES) + "/" + name));
}

TEST(RoadBlock, SizesAndPorts) {
  RoadBlock b(4, 1, 1);
  const SimStruct* S = b.rig->S;
  EXPECT_EQ(S->sizes.numSFcnParams, 3);
  EXPECT_EQ(S->sizes.numPWork, 5);
  EXPECT_EQ(S->sizes.numIWork, 0);
  EXPECT_EQ(S->sizes.numRWork, 0);
  EXPECT_EQ(S->sizes.numInputPorts, 19);
  EXPECT_EQ(S->sizes.numOutputPorts, 23);
  EXPECT_EQ(S->sizes.flags, 0x4020u);
  EXPECT_EQ(S->inputPorts[18].dataType, SS_UINT32);
  EXPECT_EQ(S->inputPorts[5].width, 16);
  EXPECT_EQ(S->outputPorts[7].width, 12);
  EXPECT_EQ(b.rig->sampleTime, -1.0);
  EXPECT_EQ(b.rig->offsetTime, 1.0);
  EXPECT_EQ(b.rig->error(), nullptr);
  // Created at start: friction and tyre set 1.0 until the road says more.
  EXPECT_EQ(b.out(7)[5], 1.0);
  EXPECT_EQ(b.out(7)[6], 1.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b.out(13)[i], 1.0);
  EXPECT_EQ(b.rig->pwork[0], 0u);
  for (int i = 1; i < 5; ++i) EXPECT_NE(b.rig->pwork[i], 0u);

  // Two parameters: the ports stay undeclared.
  auto few = blkrig::make_rig();
  few->params({blkrig::rig_scalar(25), blkrig::rig_scalar(200)});
  few->setup(obx_env_road, 19, 23);
  EXPECT_EQ(few->S->sizes.numSFcnParams, 3);
  EXPECT_EQ(few->S->sizes.numPWork, 5);
  EXPECT_EQ(few->inPorts[0].width, SS_DYNAMIC_WIDTH);
  EXPECT_EQ(few->error(), nullptr);
}

// Portions that would stall the loader are refused at set-up.
TEST(RoadBlock, ParameterBounds) {
  const char* text =
      "obx_env_road: S-function parameters out of range. Segments and slopes per loading call "
      "must be at least 1, vector elements per loading call at least 0.";
  struct Case {
    double p0, p1, p2;
    bool bad;
  };
  const Case cases[] = {{25, 200, 50, false}, {1, 0, 1, false},  {0, 200, 50, true},
                        {25, -1, 50, true},   {25, 200, 0, true}, {25, 200, -3, true},
                        {NAN, 200, 50, true}, {25, 200, 0.5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p0 << " " << c.p1 << " " << c.p2);
    auto rig = blkrig::make_rig();
    rig->params({blkrig::rig_scalar(c.p0), blkrig::rig_scalar(c.p1), blkrig::rig_scalar(c.p2)});
    rig->setup(obx_env_road, 19, 23);
    if (c.bad)
      EXPECT_STREQ(rig->error(), text);
    else
      EXPECT_EQ(rig->error(), nullptr);
  }
  // A parameter without data is refused as well.
  auto rig = blkrig::make_rig();
  rig->params({blkrig::rig_scalar(25), blkrig::rig_param(0, 0, {}), blkrig::rig_scalar(50)});
  rig->setup(obx_env_road, 19, 23);
  EXPECT_STREQ(rig->error(), text);
}

TEST(RoadBlock, StartChecksWorkVectors) {
  struct Case {
    int nr, ni, np;
    const char* text;
  };
  const Case cases[] = {
      {-1, 0, 5, "obx_env_road: RWork initialization did not work correctly"},
      {0, -1, 5, "obx_env_road: IWork initialization did not work correctly"},
      {0, 0, -1, "obx_env_road: PWork initialization did not work correctly"},
      {0, 0, 4,
       "obx_env_road: Inconsistent size of PWork vector.  Please check if your mex file is up to "
       "date."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto rig = blkrig::make_rig();
    rig->params({blkrig::rig_scalar(25), blkrig::rig_scalar(200), blkrig::rig_scalar(50)});
    rig->setup(obx_env_road, 19, 23);
    rig->compile({8, 1, 1, 1, 1, 1, 1, 1}, {4, 4, 4, 4, 12, 4, 4, 11, 44});
    rig->bind_work(c.ni, c.nr, c.np);
    rig->start();
    EXPECT_STREQ(rig->error(), c.text);
    // Later methods find nothing to work on and touch nothing.
    rig->in(0)[0] = 1;
    rig->outVal[1][0] = 77;
    rig->outputs();
    EXPECT_EQ(rig->outVal[1][0], 77);
    rig->terminate();
  }
}

TEST(RoadBlock, LoadInitialiseRunSequence) {
  GuardedVector v(example("oval.road"));
  RoadBlock b(4, 1, 1, 1, 20, 5);  // small portions: loading takes many steps
  b.hand(v);
  b.in(3)[0] = 10.0;
  b.in(3)[1] = 0.5;
  b.in(4)[0] = -1.0;
  for (int i = 0; i < 16; ++i) b.in(7)[i] = -1.0;

  // Command 1 held: 0 -> 1 (several steps, loading flag on) -> 2 -> 3.
  std::vector<int> seen;
  bool loading_flag = false;
  for (int n = 0; n < 2000 && b.state() != 3; ++n) {
    b.step(1);
    if (seen.empty() || seen.back() != b.state()) seen.push_back(b.state());
    loading_flag = loading_flag || b.out(21)[0] == 1.0;
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(loading_flag);
  EXPECT_EQ(b.out(21)[0], 0.0);
  EXPECT_NEAR(b.out(2)[0], b.road()->length, 0);
  EXPECT_EQ(b.out(2)[1], 1.0);
  // Placed at s = 10 on the centre of right lane 1 plus 0.5 m.
  EXPECT_EQ(b.out(3)[0], 10.0);
  EXPECT_NEAR(b.out(5)[0], -3.5 + 0.5, 1e-12);
  EXPECT_NEAR(b.out(0)[0], 10.0, 1e-9);
  EXPECT_NEAR(b.out(0)[1], -3.0, 1e-9);
  EXPECT_NEAR(b.out(0)[5], 0.0, 1e-12);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(b.out(8)[i], 10.0);
    EXPECT_EQ(b.out(9)[i], 0.5);
  }

  // Holding command 1 does not reload.
  for (int n = 0; n < 5; ++n) b.step(1);
  EXPECT_EQ(b.state(), 3);

  // Command 3 runs: the vehicle is tracked.
  for (double x = 10.5; x <= 20.0; x += 0.5) {  // a jump of more than 1 m is a new search
    b.place(x, -3.0);
    b.step(3);
  }
  EXPECT_EQ(b.state(), 4);
  EXPECT_NEAR(b.out(3)[0], 20.0, 1e-6);
  EXPECT_EQ(b.out(22)[0], 0.0);
  EXPECT_NEAR(b.out(5)[0], -3.0, 1e-6);
  EXPECT_NEAR(b.out(6)[0], -0.857142857142857, 1e-9);  // 0.5 m of 3.5 right of lane -1
  EXPECT_EQ(b.out(7)[5], 1.0);

  // Command 0 in state 4: back to 3, outputs hold.
  const double s_before = b.out(3)[0];
  b.place(20.5, -3.0);
  b.step(0);
  EXPECT_EQ(b.state(), 3);
  EXPECT_EQ(b.out(3)[0], s_before);
  // Command 3 resumes without reloading.
  b.step(3);
  EXPECT_EQ(b.state(), 4);
  EXPECT_NEAR(b.out(3)[0], 20.5, 1e-6);

  // Command 2 in state 4 re-initialises on the loaded road.
  const obx_road* road = b.road();
  b.in(3)[0] = 50.0;
  EXPECT_EQ(b.until(2, 3, 10), 3);  // 2, 2, then 3
  EXPECT_EQ(b.road(), road);
  EXPECT_EQ(b.out(3)[0], 50.0);

  // Command 1 after a change reloads from state 3.
  b.step(0);
  b.step(1);
  EXPECT_EQ(b.state(), 1);
  EXPECT_GT(b.until(1, 3, 5000), 0);
  take_messages();
}

TEST(RoadBlock, LoadingFaultWaitsForCommandZero) {
  std::vector<double> bad = example("straight.road");
  bad[14] = 12345;  // general block marker
  GuardedVector v(bad);
  RoadBlock b;
  b.hand(v);
  take_messages();
  b.step(1);
  EXPECT_EQ(b.state(), 1);
  b.step(1);
  EXPECT_EQ(b.state(), 5);
  EXPECT_EQ(b.out(1)[0], 5.0);
  const auto msgs = take_messages();
  ASSERT_FALSE(msgs.empty());
  EXPECT_NE(msgs.back().find("obx_env_road (201)"), std::string::npos);
  for (double c : {1.0, 2.0, 3.0, 1.0}) {
    b.step(c);
    EXPECT_EQ(b.state(), 5);
  }
  EXPECT_EQ(b.idata()->load.step, 0);
  b.step(0);
  EXPECT_EQ(b.state(), 0);
  // A fresh load of a good vector now succeeds.
  GuardedVector good(example("straight.road"));
  b.hand(good);
  EXPECT_GT(b.until(1, 3, 100), 0);
}

// The parameter data provider's handle feeds the road block directly: from a
// model parameter and from a host buffer.
TEST(RoadBlock, HandOffFromParameterProvider) {
  const std::vector<double> oval = example("oval.road");
  auto pdp = blkrig::make_rig();
  real4_t* p0 = blkrig::rig_param_room(static_cast<double>(oval.size()), 1, oval.size());
  for (size_t i = 0; i < oval.size(); ++i) p0[2 + i] = oval[i];
  pdp->params({p0, blkrig::rig_vec({1}), blkrig::rig_vec({1}), blkrig::rig_vec({1}),
               blkrig::rig_vec({1}), blkrig::rig_vec({1})});
  pdp->setup(obx_env_parameter_data_provide, 3, 3);
  pdp->compile();
  pdp->bind_work();
  pdp->init();
  pdp->in(1)[0] = 1;
  pdp->outputs();
  EXPECT_EQ(pdp->out_u32(0)[0], 1u);
  EXPECT_EQ(pdp->out_u32(0)[3], oval.size());

  RoadBlock b;
  auto wire = [&] {
    for (int k = 0; k < 4; ++k) b.rig->in_u32(18)[k] = pdp->out_u32(0)[k];
  };
  wire();
  EXPECT_GT(b.until(1, 3, 1000), 0);
  EXPECT_NEAR(b.road()->length, 400 + 2 * (127.0796326794897 + 60), 1e-6);

  // Host buffer: request, write, declare filled, select it.
  const std::vector<double> straight = example("straight.road");
  pdp->in(2)[0] = 1;
  pdp->in(2)[1] = static_cast<double>(straight.size() * 8);
  pdp->outputs();
  ASSERT_EQ(pdp->out_u32(1)[0], 1u);
  double* buf = brd_ptr<double>(pdp->out_u32(1)[1]);
  ASSERT_NE(buf, nullptr);
  std::memcpy(buf, straight.data(), straight.size() * 8);
  pdp->in(2)[0] = 2;
  pdp->in(1)[0] = -1;
  pdp->outputs();
  EXPECT_EQ(pdp->out_u32(0)[0], 1u);
  EXPECT_EQ(pdp->out_u32(0)[1], brd_addr(buf));
  EXPECT_EQ(pdp->out_u32(0)[3], straight.size());
  wire();
  b.step(0);
  EXPECT_GT(b.until(1, 3, 1000), 0);
  EXPECT_EQ(b.road()->length, 1000.0);
  EXPECT_EQ(b.out(2)[1], 0.0);
  pdp->terminate();
  take_messages();
}

// Hostile inputs while running: NaN and huge positions, lane values,
// distances and fellow values never crash or read beyond a port.
TEST(RoadBlock, HostileInputsWhileRunning) {
  GuardedVector v(example("country.road"));
  RoadBlock b(4, 2, 2);
  b.hand(v);
  ASSERT_TRUE(b.ready(5, 0));
  b.in(17)[0] = 1;
  b.step(3);
  std::mt19937 rng(7);
  const double specials[] = {0.0, -1.0, 1.5, NAN, INFINITY, -INFINITY, 1e300, -1e300,
                             2147483648.0, -2147483649.0, 1e9, 3.0, 700.0};
  auto pick = [&] { return specials[rng() % std::size(specials)]; };
  for (int n = 0; n < 3000; ++n) {
    const int port = 1 + static_cast<int>(rng() % 17);
    const int width = b.rig->inPorts[port].width;
    b.in(port)[rng() % width] = pick();
    if (n % 50 == 0) {
      b.place(rng() % 1000, static_cast<double>(rng() % 40) - 20);  // sane again now and then
      for (int p = 5; p <= 16; ++p)
        for (int i = 0; i < b.rig->inPorts[p].width; ++i) b.in(p)[i] = 0;
      b.in(10)[0] = 100;
      b.in(15)[0] = 1;
    }
    b.step(n % 500 == 499 ? 0 : 3);
  }
  b.step(3);
  take_messages();
  EXPECT_EQ(b.state(), 4);
}

}  // namespace
