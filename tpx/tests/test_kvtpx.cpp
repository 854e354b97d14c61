// The test-sequence engine's life cycle as the simulation engine drives it.
#include <gtest/gtest.h>

#include "rt/kv3720_stdsvc.h"
#include "rt/kvmsg.h"
#include "rt/tests/kit/child_kit.h"
#include "rt/tests/kit/runtime_kit.h"
#include "tpx/kvtpx.h"

// Processes the background hook after each init: the second init only warns, and one pass still
// adds just one, proving a single registration.
TEST(KvTpx, InitOnceRegistersTheHostProcedureServer) {
  brdkit_runtime_up();
  kvtpx_init();
  EXPECT_EQ(kvtpx_state.initialized, 1);
  brdlib_background_hook_process();
  EXPECT_EQ(kvtpx_state.rpc_passes, 1u);
  kvtpx_init();
  EXPECT_EQ(brdkit_msg_count("already initialized"), 1);
  brdlib_background_hook_process();
  EXPECT_EQ(kvtpx_state.rpc_passes, 2u);  // registered once
}

// Error numbers 2 and 3 are those set in kvtpx.cpp; the rejected negative step leaves the flag 0,
// so 0.001 is taken and 0.01 ignored.
TEST(KvTpx, TimeAndStepSizeChecks) {
  brdkit_runtime_up();
  double t = 0.5;
  kvtpx_set_current_time(nullptr);
  EXPECT_EQ(msg_last_error_no, 2);
  EXPECT_EQ(kvtpx_state.current_time, nullptr);
  kvtpx_set_current_time(&t);
  EXPECT_EQ(kvtpx_state.current_time, &t);
  kvtpx_set_step_size(-0.001);
  EXPECT_EQ(msg_last_error_no, 3);
  EXPECT_EQ(kvtpx_state.step_size_set, 0);
  kvtpx_set_step_size(0.001);
  kvtpx_set_step_size(0.01);  // only the first valid call counts
  EXPECT_EQ(kvtpx_state.step_size, 0.001);
}

// One slice of each kind runs between start and stop; the calls before start and after stop add
// nothing.
TEST(KvTpx, SlicesCountOnlyWhileTheSimulationRuns) {
  brdkit_runtime_up();
  kvtpx_script_service_pre_computation();
  kvtpx_script_service_post_computation();
  EXPECT_EQ(kvtpx_state.pre_slices, 0u);
  kvtpx_script_service_start();
  kvtpx_script_service_pre_computation();
  kvtpx_script_service_post_computation();
  kvtpx_script_service_stop();
  kvtpx_script_service_pre_computation();
  EXPECT_EQ(kvtpx_state.pre_slices, 1u);
  EXPECT_EQ(kvtpx_state.post_slices, 1u);
  EXPECT_EQ(kvtpx_state.running, 0);
}
