// Host communication: the host service state, the host service interpreter
// and its trigger dispatch, the command ring server with its ring and
// acknowledgement queue, and the animation service's simulation state.
//
// This is the part the board start-up, the simulation engine and the exit
// loop call; instruction lists and the remaining host commands are not
// built yet (the interpreter then has no lists to run, and a command whose
// number has no entry is acknowledged without effect).
#pragma once

#include <cstdint>

#include "platform/board_addr.h"
#include "rt/kvts.h"

// Host service state. The first word holds the flags of the live services
// (bit 0 background, bit 1 timer task); the host reads the rest.
struct hsvc_host_service_struct {
  volatile uint32_t flags;
  volatile uint32_t runs[2];          // interpreter runs per service
  ts_timestamp last_stamp[2];         // time stamp of the service's last run (0: none)
};
static_assert(sizeof(hsvc_host_service_struct) == 28);
extern hsvc_host_service_struct HostServiceStruct;

enum : uint32_t { HSVC_FLAG_BACKGROUND = 1u, HSVC_FLAG_TIMER = 2u };
enum : int32_t { HSVC_SERVICE_BACKGROUND = 0, HSVC_SERVICE_TIMER = 1 };

// Command ring in global memory: header {size 64, read index, write index}
// then 64 commands of 24 bytes (command number, then five argument words).
constexpr uint32_t KVCMD_RING_SIZE = 64;
constexpr uint32_t KVCMD_ACK_WORDS = 51;
struct kvcmd_command {
  uint32_t number;
  uint32_t args[5];
};
static_assert(sizeof(kvcmd_command) == 24);
struct kvcmd_queue {
  volatile uint32_t size;
  volatile uint32_t read_index;
  volatile uint32_t write_index;
  kvcmd_command cmd[KVCMD_RING_SIZE];
};
static_assert(sizeof(kvcmd_queue) == 12 + 64 * 24);
// One service entry of the command server (32 bytes: route mailbox).
struct kvcmd_service_entry {
  uint32_t words[8];
};
static_assert(sizeof(kvcmd_service_entry) == 32);
constexpr uint32_t KVCMD_NUM_SERVICES = 32;
constexpr uint32_t KVCMD_NUM_COMMANDS = 39;
constexpr uint32_t KVCMD_BRDLIB_CONTROL = 34;

extern kvcmd_queue* KvCmdQueue;           // global memory
extern volatile uint32_t* KvAckQueue;     // global memory, 51 words
extern kvcmd_service_entry* ServiceTable;  // board heap, 32 entries
extern int32_t* ServiceTableRoute;         // board heap, one word per processor
extern uint32_t hsvc_commands_served;

// [bg] Once: the command server (master_cmd_server_init). 0 ok, 1 when
// memory is missing (the host then finds no ring in the section).
int hsvc_init_hostsvc(void);
// [bg] Allocates the ring, acknowledgement queue and service tables and
// publishes their addresses (STP, STRP, CQP, AQP, HostService_Struct).
int master_cmd_server_init(void);
// [bg] Honours service_table_reset, then serves at most one command.
void master_cmd_server(void);
// [bg] Host command 34: 1 blocking messages, 2 overwrite; else nothing.
void KVCMD_brdlib_control(const kvcmd_command* cmd);

// [any] Runs the instruction lists of service 0 (background) or 1 (timer
// task) after storing the time stamp (none in the background).
void hsvc_service_interpreter(int32_t service, const ts_timestamp* stamp);
// [any] Multiprocessor trigger forwarding (own lock); nothing to forward
// with one processor.
void hsvc_remote_trigger_dispatch(void);
void hsvc_local_trigger_dispatch(void);
// [bg] The exit loop's background host service: flag, interpreter and the
// trigger dispatch around it.
void hsvc_background_service(void);

// Animation service: the simulation state every frame carries. [bg]
extern volatile int32_t vm_sim_state;
void vm_set_sim_state(int32_t state);
