// Host services in the test process: the command ring as the host fills
// it, and the host service state.
#include <gtest/gtest.h>

#include "host/hostsvc.h"
#include "host/kvdaq.h"
#include "rt/kv3720_cfg.h"
#include "rt/kvmsg.h"
#include "rt/tests/kit/child_kit.h"
#include "rt/tests/kit/runtime_kit.h"

namespace {
// Each test brings up the kit runtime, then the command server; a result of 0 means the ring,
// acknowledgement queue and tables exist.
void up() {
  brdkit_runtime_up();
  ASSERT_EQ(hsvc_init_hostsvc(), 0);
}

// The host's side: writes one command at the write index.
void host_command(uint32_t number, uint32_t arg) {
  // This is the host's side: it writes at write_index and advances it modulo 64. With 64 unread
  // commands, read would equal write and the ring would look empty.
  kvcmd_queue* q = KvCmdQueue;
  uint32_t w = q->write_index;
  q->cmd[w] = kvcmd_command{number, {arg, 0, 0, 0, 0}};
  q->write_index = (w + 1) % KVCMD_RING_SIZE;
}
}  // namespace

// The second init returns 0 because the done flag skips allocation, so the published CQP still
// names the same ring.
TEST(HostSvc, RingAndTablesArePublishedInTheSection) {
  up();
  const kv3720_cfg_section_t* c = kv3720_cfg();
  EXPECT_EQ(c->CQP, brd_addr(KvCmdQueue));
  EXPECT_EQ(c->AQP, brd_addr(const_cast<uint32_t*>(KvAckQueue)));
  EXPECT_EQ(c->STP, brd_addr(ServiceTable));
  EXPECT_EQ(c->STRP, brd_addr(ServiceTableRoute));
  EXPECT_EQ(c->HostService_Struct, brd_addr(&HostServiceStruct));
  EXPECT_EQ(KvCmdQueue->size, KVCMD_RING_SIZE);
  EXPECT_EQ(ServiceTableRoute[0], -1);
  EXPECT_EQ(hsvc_init_hostsvc(), 0);  // a second call keeps the ring
  EXPECT_EQ(c->CQP, brd_addr(KvCmdQueue));
}

TEST(HostSvc, BoardLibraryControlSwitchesTheMessageMode) {
  up();
  // The acknowledgement checks below expect the read index to start at 0, so these commands sit in
  // slots 0, 1 and 2 and each acknowledgement word receives its own index.
  host_command(KVCMD_BRDLIB_CONTROL, 1);
  host_command(KVCMD_BRDLIB_CONTROL, 2);
  host_command(KVCMD_BRDLIB_CONTROL, 7);
  master_cmd_server();  // one command per call
  EXPECT_EQ(msg_descriptor->header.mode, 0u);
  EXPECT_EQ(brdkit_msg_count("Message module set to BLOCKING mode."), 1);
  EXPECT_EQ(KvAckQueue[0], 0u);
  master_cmd_server();
  EXPECT_EQ(msg_descriptor->header.mode, 1u);
  EXPECT_EQ(brdkit_msg_count("Message module set to OVERWRITE mode."), 1);
  uint32_t before = msg_descriptor->header.count;
  master_cmd_server();
  // Argument 7 matches neither 1 nor 2, so no message is added, but the command is still
  // acknowledged and counted.
  EXPECT_EQ(msg_descriptor->header.count, before);  // 7 does nothing
  EXPECT_EQ(KvAckQueue[2], 2u);
  EXPECT_EQ(hsvc_commands_served, 3u);
  master_cmd_server();  // empty ring
  EXPECT_EQ(hsvc_commands_served, 3u);
}

TEST(HostSvc, IndicesOutsideTheRingAndUnknownNumbersAreHarmless) {
  up();
  struct Case {
    uint32_t read, write, number;
    uint32_t served;
  };
  // Traced cases: read 64, write 64 and read 0xFFFFFFFF lie outside the ring and serve nothing.
  // Number 0xFFFFFFFF and number 39 (equal to KVCMD_NUM_COMMANDS) have no table entry, yet they
  // are acknowledged and counted, so each serves 1.
  const Case cases[] = {{64, 1, 34, 0}, {0, 64, 34, 0}, {0xFFFFFFFFu, 0, 34, 0}, {0, 1, 0xFFFFFFFFu, 1}, {0, 1, 39, 1}};
  for (const Case& c : cases) {
    // The served counter is global and carries over from earlier tests, so only its difference is
    // checked.
    uint32_t before = hsvc_commands_served;
    KvCmdQueue->read_index = c.read;
    KvCmdQueue->write_index = c.write;
    // Argument 1 would switch to blocking mode if command 34 ran, which makes a wrongly served
    // case visible.
    KvCmdQueue->cmd[0] = kvcmd_command{c.number, {1, 0, 0, 0, 0}};
    master_cmd_server();
    EXPECT_EQ(hsvc_commands_served - before, c.served) << c.read << " " << c.write << " " << c.number;
  }
  // After the last case the read and write indices are both 1, so the ring is empty; the reset
  // flag is cleared before the emptiness check returns.
  kv3720_cfg()->service_table_reset = 1;
  master_cmd_server();
  EXPECT_EQ(kv3720_cfg()->service_table_reset, 0u);
}

TEST(HostSvc, InterpreterKeepsTheStampOfEachService) {
  up();
  ts_timestamp s{7, 9};
  hsvc_service_interpreter(HSVC_SERVICE_TIMER, &s);
  hsvc_service_interpreter(HSVC_SERVICE_BACKGROUND, nullptr);
  // An unknown service number raises neither run counter, so both stay at 1.
  hsvc_service_interpreter(5, &s);  // no such service
  EXPECT_EQ(HostServiceStruct.runs[1], 1u);
  EXPECT_EQ(HostServiceStruct.runs[0], 1u);
  EXPECT_EQ(HostServiceStruct.last_stamp[1].mat, 7u);
  // The background run passed no stamp, so its stored stamp is zero.
  EXPECT_EQ(HostServiceStruct.last_stamp[0].mat, 0u);
  hsvc_background_service();
  EXPECT_EQ(HostServiceStruct.flags & HSVC_FLAG_BACKGROUND, HSVC_FLAG_BACKGROUND);
}

TEST(KvDaq, ManagerOnceAndItsServices) {
  brdkit_runtime_up();
  // Application 1 lies outside the one-slot table.
  EXPECT_EQ(KvDaq_Init(1, 32, 1), 1);  // one application only
  ASSERT_EQ(KvDaq_Init(0, 32, 1), 0);
  kvdaq_manager* m = kvdaq_managers[0];
  // A repeated init returns 0 and keeps the same manager pointer.
  EXPECT_EQ(KvDaq_Init(0, 32, 1), 0);
  EXPECT_EQ(kvdaq_managers[0], m);
  ts_timestamp s{1, 2};
  KvDaq_Service(0, 0, 1, &s);
  KvDaq_Service_rate_limited(0, 0, 0, ts_timestamp{});
  // Applications 3 and -1 find no manager, so the counts below stay at 1.
  KvDaq_Service(3, 0, 1, &s);  // no such application
  KvDaq_Background(0);
  KvDaq_Background(-1);
  EXPECT_EQ(m->foreground_calls, 1u);
  EXPECT_EQ(m->rate_limited_calls, 1u);
  EXPECT_EQ(m->background_calls, 1u);
  EXPECT_EQ(m->channels, 32);
}
