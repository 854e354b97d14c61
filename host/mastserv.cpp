// The command server: the host's command ring and acknowledgement queue in
// global memory, and the service tables whose addresses the configuration
// section publishes.
#include <cstring>

#include "host/hostsvc.h"
#include "rt/kv3720_cfg.h"
#include "rt/kvmem.h"
#include "rt/kvmsg.h"

kvcmd_queue* KvCmdQueue = nullptr;
volatile uint32_t* KvAckQueue = nullptr;
kvcmd_service_entry* ServiceTable = nullptr;
int32_t* ServiceTableRoute = nullptr;
uint32_t hsvc_commands_served = 0;

namespace {
int g_hostsvc_done = 0;
constexpr uint32_t kMaxProcessors = 16;

typedef void (*kvcmd_fn)(const kvcmd_command* cmd);
// The command table: numbers without an entry are acknowledged and do
// nothing.
kvcmd_fn kvcmd_table[KVCMD_NUM_COMMANDS] = {};
}  // namespace

int master_cmd_server_init(void) {
  KvCmdQueue = static_cast<kvcmd_queue*>(malloc_global(sizeof(kvcmd_queue)));
  KvAckQueue = static_cast<volatile uint32_t*>(malloc_global(KVCMD_ACK_WORDS * sizeof(uint32_t)));
  ServiceTable = static_cast<kvcmd_service_entry*>(brdlib_calloc(KVCMD_NUM_SERVICES, sizeof(kvcmd_service_entry)));
  ServiceTableRoute = static_cast<int32_t*>(brdlib_malloc(kMaxProcessors * sizeof(int32_t)));
  if (!KvCmdQueue || !KvAckQueue || !ServiceTable || !ServiceTableRoute) return 1;
  std::memset(KvCmdQueue, 0, sizeof(kvcmd_queue));
  KvCmdQueue->size = KVCMD_RING_SIZE;
  for (uint32_t i = 0; i < KVCMD_ACK_WORDS; i++) KvAckQueue[i] = 0;
  for (uint32_t i = 0; i < kMaxProcessors; i++) ServiceTableRoute[i] = -1;  // execute here
  kvcmd_table[KVCMD_BRDLIB_CONTROL] = KVCMD_brdlib_control;
  kv3720_cfg_section_t* c = kv3720_cfg();
  c->STP = brd_addr(ServiceTable);
  c->STRP = brd_addr(ServiceTableRoute);
  c->CQP = brd_addr(KvCmdQueue);
  c->AQP = brd_addr(const_cast<uint32_t*>(KvAckQueue));
  c->HostService_Struct = brd_addr(&HostServiceStruct);
  return 0;
}

int hsvc_init_hostsvc(void) {
  if (g_hostsvc_done) return 0;
  int rc = master_cmd_server_init();
  if (rc == 0) g_hostsvc_done = 1;
  return rc;
}

void KVCMD_brdlib_control(const kvcmd_command* cmd) {
  if (cmd->args[0] == 1) {
    msg_mode_set(0);
    msg_info_set(5, 0, "Message module set to BLOCKING mode.");
  } else if (cmd->args[0] == 2) {
    msg_mode_set(1);
    msg_info_set(5, 0, "Message module set to OVERWRITE mode.");
  }
}

void master_cmd_server(void) {
  kv3720_cfg_section_t* c = kv3720_cfg();
  if (c->service_table_reset) c->service_table_reset = 0;  // no service lists are installed
  kvcmd_queue* q = KvCmdQueue;
  if (!q) return;
  uint32_t r = q->read_index, w = q->write_index;
  // Indices come from the host: anything outside the ring is not a command.
  if (r == w || r >= KVCMD_RING_SIZE || w >= KVCMD_RING_SIZE) return;
  kvcmd_command cmd = q->cmd[r];
  if (cmd.number < KVCMD_NUM_COMMANDS && kvcmd_table[cmd.number]) kvcmd_table[cmd.number](&cmd);
  if (r < KVCMD_ACK_WORDS) KvAckQueue[r] = r;
  q->read_index = (r + 1) % KVCMD_RING_SIZE;
  hsvc_commands_served++;
}
