// Parameter data provider block through its method slots: configuration
// errors, selection, the host buffer hand-off and its limits.
#include <gtest/gtest.h>

#include <cmath>

#include "blocks/obx_blocks.h"
#include "blocks/tests/kit/block_rig.h"

using namespace blkrig;

namespace {

const char kMatrix[] = "obx_env_parameter_data_provide: S-function parameter must not be a matrix ! ";
const char kIWorkInit[] = "obx_env_parameter_data_provide: IWork initialization did not work correctly";
const char kPWorkInit[] = "obx_env_parameter_data_provide: PWork initialization did not work correctly";
const char kIWorkSize[] =
    "obx_env_parameter_data_provide: Inconsistent size of IWork vector.  Please check if your mex file is up to date.";
const char kPWorkSize[] =
    "obx_env_parameter_data_provide: Inconsistent size of PWork vector.  Please check if your mex file is up to date.";

struct Provider {
  std::unique_ptr<BlockRig> rig;
  real4_t* p[6];

  double& hold() { return rig->in(0)[0]; }
  double& select() { return rig->in(1)[0]; }
  double& command() { return rig->in(2)[0]; }
  double& size() { return rig->in(2)[1]; }
  uint32_t valid() { return rig->out_u32(0)[0]; }
  uint32_t address() { return rig->out_u32(0)[1]; }
  uint32_t state() { return rig->out_u32(1)[0]; }
  uint32_t buffer() { return rig->out_u32(1)[1]; }
  uint32_t data_of(int k) { return brd_addr(p[k] + 2); }
};

Provider make_provider(int iw = -2, int pw = -2)
{
  Provider pr;
  pr.rig = make_rig();
  for (int k = 0; k < 6; ++k) {
    pr.p[k] = rig_vec({100.0 + k, 1, 2, 3});
  }
  pr.rig->params({pr.p[0], pr.p[1], pr.p[2], pr.p[3], pr.p[4], pr.p[5]});
  pr.rig->setup(obx_env_parameter_data_provide, 3, 3);
  pr.rig->compile();
  pr.rig->bind_work(iw, -2, pw);
  pr.rig->init();
  return pr;
}

TEST(ParameterProvider, SizesAndSlots)
{
  Provider pr = make_provider();
  SimStruct* S = pr.rig->S;
  EXPECT_EQ(pr.rig->error(), nullptr);
  EXPECT_EQ(S->sizes.numIWork, 5);
  EXPECT_EQ(S->sizes.numPWork, 2);
  EXPECT_EQ(S->sizes.numRWork, 0);
  EXPECT_EQ(S->outputPorts[0].width, 4);
  EXPECT_EQ(S->outputPorts[0].dataType, SS_UINT32);
  EXPECT_EQ(S->outputPorts[1].dataType, SS_UINT32);
  EXPECT_EQ(S->outputPorts[2].width, 20);
  EXPECT_EQ(S->inputPorts[2].width, 2);
  EXPECT_EQ(S->sizes.flags, 32U);
  EXPECT_EQ(S->methods.mdlStart, nullptr);
  EXPECT_EQ(pr.rig->iwork[4], 2);
  EXPECT_EQ(pr.rig->iwork[3], 1);
  EXPECT_EQ(pr.rig->pwork[0], pr.data_of(0));
}

TEST(ParameterProvider, ConfigurationErrors)
{
  // A matrix parameter: the text is stored and the sizes are set anyway.
  auto rig = make_rig();
  rig->params({rig_vec({1, 2}), rig_vec({1}), rig_param(2, 2, {1, 2, 3, 4}), rig_vec({1}), rig_vec({1}),
               rig_param(1, 3, {1, 2, 3})});
  rig->setup(obx_env_parameter_data_provide, 3, 3);
  EXPECT_STREQ(rig->error(), kMatrix);
  EXPECT_EQ(rig->S->sizes.numIWork, 5);

  // Another parameter count: nothing but the expected count is set.
  auto few = make_rig();
  few->params({rig_vec({1})});
  few->setup(obx_env_parameter_data_provide, 3, 3);
  EXPECT_EQ(few->S->sizes.numSFcnParams, 6);
  EXPECT_EQ(few->S->sizes.numIWork, 0);
  EXPECT_EQ(few->error(), nullptr);

  struct Case {
    int iw, pw;
    const char* text;
  };
  const Case cases[] = {
      {-1, -1, kIWorkInit}, {-1, 2, kIWorkInit}, {5, -1, kPWorkInit},
      {4, 2, kIWorkSize},   {6, 3, kIWorkSize},  {5, 1, kPWorkSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.iw << " " << c.pw);
    Provider pr = make_provider(c.iw, c.pw);
    EXPECT_STREQ(pr.rig->error(), c.text);
    // The step after a refused start touches nothing.
    pr.command() = 1.0;
    pr.size() = 4096;
    pr.rig->out_u32(0)[0] = 77;
    pr.rig->outputs();
    EXPECT_EQ(pr.valid(), 77U);
  }
  // A short integer work vector is never written beyond its end.
  Provider shortw = make_provider(4, 2);
  EXPECT_EQ(shortw.rig->iwork[4], 0);
}

TEST(ParameterProvider, Selection)
{
  Provider pr = make_provider();
  struct Case {
    double sel;
    int param;
  };
  const Case cases[] = {{3, 2}, {1, 0}, {6, 5}, {9, 0}, {0, 0}, {-2, 0}, {2.9, 1}, {std::nan(""), 0}, {1e20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sel);
    pr.select() = c.sel;
    pr.rig->outputs();
    EXPECT_EQ(pr.valid(), 1U);
    EXPECT_EQ(pr.address(), pr.data_of(c.param));
  }
  // -1 before any buffer request: parameter 0's data, valid.
  Provider fresh = make_provider();
  fresh.select() = -1;
  fresh.rig->outputs();
  EXPECT_EQ(fresh.valid(), 1U);
  EXPECT_EQ(fresh.address(), fresh.data_of(0));
}

TEST(ParameterProvider, BufferHandOff)
{
  Provider pr = make_provider();
  pr.select() = -1;
  pr.command() = 1.0;
  pr.size() = 4096;
  pr.rig->outputs();
  ASSERT_EQ(pr.state(), 1U);
  const uint32_t buf = pr.buffer();
  ASSERT_NE(buf, 0U);
  const unsigned char* bytes = brd_ptr<unsigned char>(buf);
  for (int k = 0; k < 4096; ++k) {
    ASSERT_EQ(bytes[k], 0) << k;
  }
  EXPECT_EQ(pr.valid(), 0U);  // selected but not filled

  // Command 1 held for several steps: still one buffer.
  pr.rig->outputs();
  pr.rig->outputs();
  EXPECT_EQ(pr.state(), 1U);
  EXPECT_EQ(pr.buffer(), buf);

  pr.command() = 2.0;
  pr.rig->outputs();
  EXPECT_EQ(pr.state(), 0U);
  EXPECT_EQ(pr.buffer(), 0U);
  EXPECT_EQ(pr.valid(), 1U);
  EXPECT_EQ(pr.address(), buf);

  // A parameter selection replaces the buffer only while selected.
  pr.select() = 2;
  pr.rig->outputs();
  EXPECT_EQ(pr.address(), pr.data_of(1));
  pr.select() = -1;
  pr.rig->outputs();
  EXPECT_EQ(pr.address(), buf);

  // A second request frees the old buffer; its address is never handed out
  // again, and the road gets valid 0 until the new one is filled.
  pr.command() = 1.0;
  pr.size() = 2048;
  pr.rig->outputs();
  EXPECT_EQ(pr.state(), 1U);
  EXPECT_EQ(pr.valid(), 0U);
  EXPECT_EQ(pr.address(), 0U);  // none: the freed buffer's address is dropped
  const uint32_t buf2 = pr.buffer();
  pr.command() = 2.0;
  pr.rig->outputs();
  EXPECT_EQ(pr.valid(), 1U);
  EXPECT_EQ(pr.address(), buf2);

  pr.rig->terminate();
  EXPECT_EQ(pr.rig->pwork[1], 0U);
  EXPECT_NE(pr.rig->pwork[0], buf2);
  pr.rig->terminate();
}

TEST(ParameterProvider, HoldBlocksCommands)
{
  Provider pr = make_provider();
  pr.hold() = 1.0;
  pr.command() = 1.0;
  pr.size() = 4096;
  pr.rig->outputs();
  EXPECT_EQ(pr.state(), 0U);
  pr.hold() = std::nan("");
  pr.rig->outputs();
  EXPECT_EQ(pr.state(), 0U);
  pr.hold() = 0.5;  // converted toward zero: 0
  pr.rig->outputs();
  EXPECT_EQ(pr.state(), 1U);
  pr.rig->terminate();
}

TEST(ParameterProvider, BufferSizeLimits)
{
  struct Case {
    double size;
    uint32_t state;
  };
  const Case cases[] = {
      {0, 2},   {111, 2}, {112, 1}, {-5, 2}, {std::nan(""), 2}, {1e12, 2},
      {double(OBX_PDP_BUFFER_MAX_BYTES) + 1, 2}, {double(OBX_PDP_BUFFER_MAX_BYTES), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Provider pr = make_provider();
    pr.select() = -1;
    pr.command() = 1.0;
    pr.size() = c.size;
    pr.rig->outputs();
    EXPECT_EQ(pr.state(), c.state);
    if (c.state == 2) {
      EXPECT_EQ(pr.buffer(), 0U);
      EXPECT_EQ(pr.valid(), 0U);
      // State 2 serves no command until the model is initialised again.
      pr.size() = 4096;
      pr.rig->outputs();
      EXPECT_EQ(pr.state(), 2U);
      pr.rig->init();
      pr.rig->outputs();
      EXPECT_EQ(pr.state(), 1U);
    }
    pr.rig->terminate();
  }
}

TEST(ParameterProvider, RefusedReplacementNeverHandsOutFreedBuffer)
{
  Provider pr = make_provider();
  pr.select() = -1;
  pr.command() = 1.0;
  pr.size() = 1024;
  pr.rig->outputs();
  pr.command() = 2.0;
  pr.rig->outputs();
  const uint32_t buf = pr.address();
  ASSERT_EQ(pr.valid(), 1U);
  pr.command() = 1.0;
  pr.size() = 3;  // refused: the old buffer is gone all the same
  pr.rig->outputs();
  EXPECT_EQ(pr.state(), 2U);
  EXPECT_EQ(pr.valid(), 0U);
  EXPECT_NE(pr.address(), buf);
  EXPECT_EQ(pr.address(), 0U);
  EXPECT_EQ(pr.rig->pwork[1], 0U);
  pr.rig->terminate();
}

}  // namespace
