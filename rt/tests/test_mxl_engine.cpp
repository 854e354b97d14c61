// The simulation engine in the test process: the board and kernel brought
// up by the kit, the engine started with the test model, base steps taken
// in stepped time and background passes run by the test. Every test case
// runs in a process of its own (one engine start per process).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/hostsvc.h"
#include "host/kvdaq.h"
#include "iobus/kvlnk.h"
#include "iobus/kvtimesync.h"
#include "platform/board.h"
#include "platform/fpga.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_llint.h"
#include "rt/kvexit_hook.h"
#include "rt/kvmsg.h"
#include "rt/kvvcm.h"
#include "rt/mxl_sim_engine.h"
#include "rt/tests/kit/board_kit.h"
#include "rt/tests/kit/runtime_kit.h"
#include "rt/tests/kit/testmodel.h"
#include "tpx/kvtpx.h"

namespace {

std::vector<int> g_exits;
// Records exit statuses instead of ending the test process, so tests can check whether the engine
// would have ended the application.
void record_exit(int status) { g_exits.push_back(status); }

// Board, runtime and low-level interrupt entry, then the engine's start-up
// with the test model and the given state at load.
void start(int32_t state_at_load, const mxl_model_entry* model = &tm_model_entry) {
  brdkit_map_memory();
  brdkit_runtime_up();
  brdkit_core_attach();
  plat_intr_reset();
  // Low-level interrupt handling and model registration must succeed before the engine starts.
  ASSERT_EQ(iKvInitLlIrHandling(), 0);
  ASSERT_EQ(kvlnk_models_register(), 0);
  // Installed before start-up, because start-up itself can end the application on a configuration
  // fault.
  brdlib_exit_hook_set(record_exit);
  // The model and the state at load must be set before mxl_main_startup reads them.
  mxl_model = model;
  simState = state_at_load;
  mxl_main_startup();
}

// One background pass, as the loop runs it.
void pass() {
  mxl_se_stepped_tick();
  mxl_background_pass();
}

// n base steps, each followed by its background pass.
void steps(int n) {
  for (int i = 0; i < n; i++) {
    // Requests one base step; with the 0.001 s step, steps(1000) advances time to 1.0 s.
    plat_steps_requested.fetch_add(1);
    pass();
  }
}

// Message numbers of the simulation engine (submodule 1) posted since mark.
uint32_t mark() { return msg_descriptor->header.count; }
std::vector<int> engine_messages(uint32_t since) {
  std::vector<int> out;
  // Walks every sequence after since, skipping entries that have been overwritten; bits 8 to 15 of
  // the type word hold the submodule.
  for (uint32_t seq = since + 1; seq <= msg_descriptor->header.count; seq++) {
    const msg_entry& e = msg_descriptor->entries[(seq - 1) % MSG_CAPACITY];
    if (e.sequence != seq) continue;
    if (((e.type >> 8) & 0xFF) == 1) out.push_back(int(e.number));
  }
  return out;
}
std::string last_text(int number) {
  // Searches newest first and returns an empty string when no stored entry has that number.
  for (uint32_t seq = msg_descriptor->header.count; seq > 0; seq--) {
    const msg_entry& e = msg_descriptor->entries[(seq - 1) % MSG_CAPACITY];
    if (e.sequence == seq && int(e.number) == number) return e.text;
  }
  return "";
}

// Nonzero when the engine is idle, as it is after STOP or PAUSE in the cells below.
int idle() { return *vuz_status; }

using V = std::vector<int>;

}  // namespace

TEST(MxlEngine, SteppedRunAdvancesTimeByTheBaseStep) {
  start(MXL_RUN);
  // A RUN start-up posts 720, 721 and then 700, in that order.
  EXPECT_EQ(engine_messages(0), (V{720, 721, 700}));
  pass();
  EXPECT_EQ(lastSimState, MXL_RUN);
  steps(1000);
  EXPECT_DOUBLE_EQ(*brd_ptr<double>(currentTime), 1.0);
  const double calls = brd_ptr<vuz_task_control_block>(pMxlTimerTask1TCB)->task_calls;
  EXPECT_DOUBLE_EQ(calls, 1000.0);
  double sample_time = 0;  // the field lies at 4 mod 8
  // The bytes are copied rather than read through a double pointer, which would be misaligned at
  // that address.
  std::memcpy(&sample_time, brd_ptr<char>(pMxl_TIMERA_STime), sizeof sample_time);
  EXPECT_DOUBLE_EQ(sample_time, 0.001);
  EXPECT_EQ(*brd_ptr<int32_t>(pMxl_TIMERA_Prio), 1);
  EXPECT_EQ(*brd_ptr<int32_t>(pMxl_TIMERA_OMax), 10);
  EXPECT_EQ(*brd_ptr<int32_t>(pMxl_TIMERA_OType), 2);
  EXPECT_STREQ(vuz_task_task_name_get(brd_ptr<vuz_task_control_block>(pMxlTimerTask1TCB)), "Timer Task 1");
  // Euler: x1 decays by (1 - h) per step.
  double x1 = 1.0;
  // The same Euler recurrence with h = 0.001, applied 1000 times, gives the expected state.
  for (int i = 0; i < 1000; i++) x1 -= 0.001 * x1;
  EXPECT_DOUBLE_EQ(tm_X[1], x1);
  EXPECT_EQ(modelStepSize, 0.001);
  EXPECT_TRUE(g_exits.empty());
  EXPECT_GT(brdlib3720_heap_usage, 0);
  EXPECT_GT(brdlib3720_heap_free, 0);
  EXPECT_EQ(vm_sim_state, MXL_RUN);
}

// Every cell of the transition table, from a state reached through the
// host's own writes.
struct Cell {
  // The cell's starting state is reached by a host write followed by one pass, unless it is RUN.
  int32_t from;  // lastSimState reached first
  int32_t to;    // the host's write
  V messages;
  int terminates;     // MdlTerminate calls
  int registrations;  // model re-created
  // The expected idle() result and lastSimState after the single pass that follows the write.
  int idle_after;
  int32_t last_after;
};

class MxlStateTable : public ::testing::TestWithParam<Cell> {};

TEST_P(MxlStateTable, HostWriteGivesTheCellsTransition) {
  const Cell& c = GetParam();
  start(MXL_RUN);
  pass();
  steps(3);
  if (c.from != MXL_RUN) {
    simState = c.from;
    pass();
    ASSERT_EQ(lastSimState, c.from);
  }
  steps(2);
  // Counts are snapshotted so that only the write under test is measured.
  tm_counts_t before = tm_counts;
  uint32_t m = mark();
  simState = c.to;
  pass();
  EXPECT_EQ(engine_messages(m), c.messages);
  EXPECT_EQ(int(tm_counts.terminates - before.terminates), c.terminates);
  EXPECT_EQ(int(tm_counts.registrations - before.registrations), c.registrations);
  EXPECT_EQ(idle(), c.idle_after);
  EXPECT_EQ(lastSimState, c.last_after);
  // A second pass in the same state posts nothing further.
  m = mark();
  pass();
  EXPECT_EQ(engine_messages(m), V{});
  EXPECT_TRUE(g_exits.empty());
  if (c.registrations) {
    EXPECT_EQ(mxl_current_time(), 0.0);  // a new run starts from time 0
  }
}

// For example, STOP to RUN posts 723 and 700 and re-creates the model, PAUSE to RUN posts the same
// without re-creating it, and the unknown state 7 is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cells, MxlStateTable,
    ::testing::Values(Cell{MXL_RUN, MXL_STOP, {702}, 1, 0, 1, MXL_STOP}, Cell{MXL_RUN, MXL_PAUSE, {701}, 0, 0, 1, MXL_PAUSE},
                      Cell{MXL_RUN, MXL_RUN, {}, 0, 0, 0, MXL_RUN}, Cell{MXL_PAUSE, MXL_RUN, {723, 700}, 0, 0, 0, MXL_RUN},
                      Cell{MXL_PAUSE, MXL_STOP, {702}, 1, 0, 1, MXL_STOP},
                      Cell{MXL_PAUSE, MXL_PAUSE, {}, 0, 0, 1, MXL_PAUSE},
                      Cell{MXL_STOP, MXL_RUN, {723, 700}, 0, 1, 0, MXL_RUN},
                      Cell{MXL_STOP, MXL_PAUSE, {701}, 0, 1, 1, MXL_PAUSE},
                      Cell{MXL_STOP, MXL_STOP, {}, 0, 0, 1, MXL_STOP},
                      Cell{MXL_RUN, 7, {}, 0, 0, 0, MXL_RUN}),
    [](const ::testing::TestParamInfo<Cell>& i) {
      return "From" + std::to_string(i.param.from) + "To" + std::to_string(i.param.to);
    });

TEST(MxlEngine, PauseKeepsTheModelAndResumesWithoutReinitialisation) {
  start(MXL_RUN);
  pass();
  steps(10);
  simState = MXL_PAUSE;
  pass();
  // While paused, these steps advance neither time nor outputs: 10 ms and 10 outputs stay.
  steps(10);  // idle: no model steps
  EXPECT_DOUBLE_EQ(mxl_current_time(), 0.010);
  EXPECT_EQ(tm_counts.outputs, 10u);
  simState = MXL_RUN;
  pass();
  steps(5);
  // Resuming adds 5 ms to the 10 ms with no second registration.
  EXPECT_DOUBLE_EQ(mxl_current_time(), 0.015);
  EXPECT_EQ(tm_counts.registrations, 1u);
}

TEST(MxlEngine, StopThenRunRestartsFromInitialConditions) {
  start(MXL_RUN);
  pass();
  steps(50);
  simState = MXL_STOP;
  // STOP halts the sequences and the time sync and terminates the blocks once.
  pass();
  EXPECT_EQ(kvtpx_state.running, 0);
  EXPECT_EQ(kvtimesync_state.state, KVTS_SYNC_STOP);
  EXPECT_EQ(tm_counts.block_terminates, 1u);
  simState = MXL_RUN;
  // RUN after STOP restarts at time 0 with x1 back at its parameter value.
  pass();
  EXPECT_EQ(mxl_current_time(), 0.0);
  EXPECT_EQ(tm_X[1], tm_P.x1_0);
  EXPECT_EQ(kvtpx_state.running, 1);
  EXPECT_EQ(kvtimesync_state.state, KVTS_SYNC_RUN);
  steps(1000);
  EXPECT_DOUBLE_EQ(mxl_current_time(), 1.0);
  const double run_calls = brd_ptr<vuz_task_control_block>(pMxlTimerTask1TCB)->task_calls;
  // The task call count starts again at 0, so the new run's 1000 steps give exactly 1000.
  EXPECT_EQ(run_calls, 1000.0);  // run data reset
}

TEST(MxlEngine, StateAtLoadStopTerminatesOnceAndPostsStop) {
  start(MXL_STOP);
  // With STOP at load, 700 is not posted; the first pass posts 702 and terminates once, and the
  // second pass adds nothing.
  EXPECT_EQ(engine_messages(0), (V{720, 721}));
  EXPECT_EQ(idle(), 1);
  uint32_t m = mark();
  pass();
  pass();
  EXPECT_EQ(engine_messages(m), V{702});
  EXPECT_EQ(tm_counts.terminates, 1u);
  steps(5);
  // The stopped engine runs no model outputs for requested steps.
  EXPECT_EQ(tm_counts.outputs, 0u);
}

TEST(MxlEngine, StateAtLoadPauseStartsSequencesAndPostsPause) {
  start(MXL_PAUSE);
  uint32_t m = mark();
  pass();
  EXPECT_EQ(engine_messages(m), V{701});
  EXPECT_EQ(kvtpx_state.running, 1);
  EXPECT_EQ(plat_int_flag, 0);  // interrupts stay off until RUN or STOP
  simState = MXL_RUN;
  pass();
  steps(3);
  EXPECT_EQ(tm_counts.outputs, 3u);
}

TEST(MxlEngine, TimerTaskRunsItsStepsInOrder) {
  start(MXL_RUN);
  pass();
  steps(2);
  struct Seen {
    uint32_t sync, pre, hsvc, daq, post;
  };
  static Seen at_outputs, at_update;
  // The snapshot and the two results are static so that the captureless lambdas can reach them.
  static auto snap = [](Seen* s) {
    *s = Seen{kvtimesync_state.baserate_calls, kvtpx_state.pre_slices, HostServiceStruct.runs[1],
              kvdaq_managers[0]->foreground_calls, kvtpx_state.post_slices};
  };
  Seen before;
  snap(&before);
  // Invoked with the name of each model call, so the counters are captured at the moment
  // MdlOutputs and MdlUpdate run.
  tm_trace = [](const char* what) {
    if (!std::strcmp(what, "MdlOutputs")) snap(&at_outputs);
    if (!std::strcmp(what, "MdlUpdate")) snap(&at_update);
  };
  steps(1);
  tm_trace = nullptr;
  // Before the outputs: time synchronisation and the pre-computation slice.
  EXPECT_EQ(at_outputs.sync, before.sync + 1);
  EXPECT_EQ(at_outputs.pre, before.pre + 1);
  EXPECT_EQ(at_outputs.hsvc, before.hsvc);
  EXPECT_EQ(at_outputs.daq, before.daq);
  EXPECT_EQ(at_outputs.post, before.post);
  // Before the update: host service, acquisition, post-computation slice.
  EXPECT_EQ(at_update.hsvc, before.hsvc + 1);
  EXPECT_EQ(at_update.daq, before.daq + 1);
  EXPECT_EQ(at_update.post, before.post + 1);
  // The step's time stamp is the task's activation time.
  const vuz_task_control_block* t = brd_ptr<vuz_task_control_block>(pMxlTimerTask1TCB);
  // The host service and acquisition stamps must equal the task's activation time bit for bit.
  EXPECT_EQ(std::memcmp(&HostServiceStruct.last_stamp[1], &t->absolute_time, sizeof(ts_timestamp)), 0);
  EXPECT_EQ(std::memcmp(&kvdaq_managers[0]->last_stamp, &t->absolute_time, sizeof(ts_timestamp)), 0);
  EXPECT_NE(HostServiceStruct.flags & HSVC_FLAG_TIMER, 0u);
  EXPECT_NE(HostServiceStruct.flags & HSVC_FLAG_BACKGROUND, 0u);
}

TEST(MxlEngine, StepOutsideTheSchedulerGivesNoTimeStamp) {
  start(MXL_RUN);
  pass();
  steps(1);
  ASSERT_EQ(vuz_current_task, nullptr);
  // Called directly with no current task, the step leaves both stamps at zero.
  mxl_TIMERA(nullptr);
  ts_timestamp zero{};
  EXPECT_EQ(std::memcmp(&HostServiceStruct.last_stamp[1], &zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(&kvdaq_managers[0]->last_stamp, &zero, sizeof zero), 0);
}

TEST(MxlEngine, EleventhConsecutiveOverrunPostsTwelveAndFiveOhTwoAndStopsWithoutEnding) {
  start(MXL_RUN);
  pass();
  steps(5);
  // A 1.5 ms step exceeds the 1 ms base step, so every step overruns.
  tm_config.step_duration_s = 0.0015;
  uint32_t m = mark();
  // The eleventh consecutive overrun posts 12, then 502, then 702; simState turns to STOP without
  // ending the application.
  steps(30);
  V seen = engine_messages(m);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], 12);
  EXPECT_EQ(seen[1], 502);
  EXPECT_EQ(seen[2], 702);
  EXPECT_NE(last_text(502).find("Task Overrun: Occurred in task \"Timer Task 1\", execution step"), std::string::npos);
  EXPECT_EQ(last_text(12), "Task Overrun: Program cannot be executed in real-time.");
  EXPECT_EQ(simState, MXL_STOP);
  EXPECT_TRUE(g_exits.empty());
  // The host can start a new run.
  tm_config.step_duration_s = 0.0;
  m = mark();
  simState = MXL_RUN;
  pass();
  // A new run posts 723 and 700 and clears the overrun flag, after which 10 steps give 10 ms
  // again.
  EXPECT_EQ(engine_messages(m), (V{723, 700}));
  EXPECT_EQ(vuz_overrun_flag, 0);
  steps(10);
  EXPECT_DOUBLE_EQ(mxl_current_time(), 0.010);
}

TEST(MxlEngine, StopTimeEndsTheRunWithSevenOhThree) {
  start(MXL_RUN);
  tm_config.final_time = 0.005;
  // The final time is read only when a new run starts, hence the STOP and RUN passes.
  simState = MXL_STOP;  // a new run picks the final time up
  pass();
  simState = MXL_RUN;
  pass();
  uint32_t m = mark();
  steps(10);
  // 703 is followed by 702.
  EXPECT_EQ(engine_messages(m), (V{703, 702}));
  EXPECT_EQ(last_text(703), "Simulation Stop time reached");
  // Strictly greater: the run ends in the pass after time 0.006.
  EXPECT_DOUBLE_EQ(mxl_current_time(), 0.006);
  EXPECT_TRUE(g_exits.empty());
}

TEST(MxlEngine, ModelStopRequestPostsSevenOhFour) {
  start(MXL_RUN);
  // The model asks to stop at 0.003 s; within six steps this posts 704 followed by 702.
  tm_config.stop_request_at = 0.003;
  pass();
  uint32_t m = mark();
  steps(6);
  EXPECT_EQ(engine_messages(m), (V{704, 702}));
  EXPECT_TRUE(g_exits.empty());
}

TEST(MxlEngine, ConfigurationFaultAtStartPostsFiveOhOneAndEnds) {
  tm_config.bad_gain = 1;
  // The bad gain is found during start-up: 501 is posted, the exit hook receives 1, and simState
  // becomes STOP.
  start(MXL_RUN);
  EXPECT_EQ(last_text(501), "SimStruct error: tm_gain: the gain must be a scalar.");
  ASSERT_FALSE(g_exits.empty());
  EXPECT_EQ(g_exits[0], 1);
  EXPECT_EQ(simState, MXL_STOP);
}

TEST(MxlEngine, ConfigurationFaultAtRestartStopsAndEndsAtTheNextPass) {
  start(MXL_RUN);
  pass();
  simState = MXL_STOP;
  pass();
  tm_config.bad_gain = 1;
  uint32_t m = mark();
  simState = MXL_RUN;
  pass();
  // At restart, the fault posts 501 and falls back to STOP, but the application does not exit
  // until the next pass.
  EXPECT_EQ(engine_messages(m), V{501});
  EXPECT_EQ(simState, MXL_STOP);
  EXPECT_EQ(lastSimState, MXL_STOP);
  EXPECT_TRUE(g_exits.empty());
  pass();  // STOP with last 0: no 702, and the pending 501 ends the application
  EXPECT_EQ(engine_messages(m), V{501});
  ASSERT_EQ(g_exits.size(), 1u);
  EXPECT_EQ(g_exits[0], 1);
}

TEST(MxlEngine, NonZeroStartTimePostsFiveHundred) {
  tm_config.start_time = 1.0;
  // A start time of 1.0 posts 500, no model start is counted, and the exit hook is called.
  start(MXL_RUN);
  EXPECT_EQ(last_text(500), "Timing engine error: Start time must be zero for real-time systems");
  EXPECT_EQ(tm_counts.starts, 0u);
  EXPECT_FALSE(g_exits.empty());
}

struct AssertCase {
  int32_t mode;
  // Expected message class of the report, with 0 meaning no report.
  int cls;  // 0 none, 2 warning, 3 error
  bool stops;
};
class MxlAssertion : public ::testing::TestWithParam<AssertCase> {};

TEST_P(MxlAssertion, ModeDecidesTheReport) {
  const AssertCase& c = GetParam();
  // Set before start-up, since start-up posts the mode (652 for mode 2).
  mxlAssertionMode = c.mode;
  start(MXL_RUN);
  pass();
  steps(2);
  uint32_t m = mark();
  mxl_assertion_handler("x > 0", "model.c", 42);
  V seen = engine_messages(m);
  if (c.cls == 0) {
    EXPECT_EQ(seen, V{});
  } else {
    ASSERT_EQ(seen, V{650});
    // The time in the text is 0.002 after two 1 ms steps.
    EXPECT_EQ(last_text(650), "Assertion detected: \"x > 0\" in model.c on line 42 at time 0.002000");
    const msg_entry& e = msg_descriptor->entries[(msg_descriptor->header.count - 1) % MSG_CAPACITY];
    // Bits 24 to 27 of the newest entry's type word hold the class.
    EXPECT_EQ(int((e.type >> 24) & 0xF), c.cls);
  }
  pass();
  pass();
  // After two passes, only mode 2 has stopped the run.
  EXPECT_EQ(lastSimState, c.stops ? MXL_STOP : MXL_RUN);
  EXPECT_TRUE(g_exits.empty());
}

// Modes 0 and 5 report nothing, mode 1 posts a warning, and mode 2 posts an error and stops.
INSTANTIATE_TEST_SUITE_P(Modes, MxlAssertion,
                         ::testing::Values(AssertCase{0, 0, false}, AssertCase{1, 2, false}, AssertCase{2, 3, true},
                                           AssertCase{5, 0, false}),
                         [](const ::testing::TestParamInfo<AssertCase>& i) { return "Mode" + std::to_string(i.param.mode); });

TEST(MxlEngine, AssertionModeIsPostedAtStartUp) {
  mxlAssertionMode = 2;
  start(MXL_RUN);
  EXPECT_EQ(engine_messages(0), (V{720, 721, 652, 700}));
}

TEST(MxlEngine, IoErrorLineChangesArePostedOnce) {
  start(MXL_RUN);
  uint32_t m = mark();
  fpga_set_io_error(1);
  pass();
  pass();
  fpga_set_io_error(0);
  pass();
  fpga_set_io_error(1);
  pass();
  // Only changes of the line are posted: 600 when it goes to 1 and 601 when it goes to 0; the
  // second pass at the same level adds nothing.
  EXPECT_EQ(engine_messages(m), (V{600, 601, 600}));
}

TEST(MxlEngine, EngineRecordsAndTriggerSource) {
  start(MXL_RUN);
  for (uint32_t id : {32778u, 33024u, 33025u, 33026u}) EXPECT_NE(vcm_module_find(id, nullptr), nullptr) << id;
  int32_t rec[3] = {9, 9, 9};
  // The trigger source record is filled with 1, 0 and -1, overwriting all three 9s.
  EXPECT_EQ(mxl_th_timertask1_trigger_source(rec), 0);
  EXPECT_EQ(rec[0], 1);
  EXPECT_EQ(rec[1], 0);
  EXPECT_EQ(rec[2], -1);
  EXPECT_EQ(kvstd_init_flag, 1);
  EXPECT_EQ(kv3720_cfg()->appl_state, 200u);
  // After the first call, appl_state is 200, and a repeated mxl_init leaves it unchanged.
  mxl_init();  // a second call changes nothing
  EXPECT_EQ(kv3720_cfg()->appl_state, 200u);
}
