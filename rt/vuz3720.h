// The real-time kernel: tasks and the priority scheduler, services with
// their mapping tables and interrupt binding, idle mode, the predefined
// interrupt services and the kernel's start-up.
//
// Tasks are not threads: an interrupt service activates a task and the
// scheduler runs it to completion on the interrupted stack. Interrupts are
// enabled only around the task function, so a more urgent task's interrupt
// nests inside a running task and a less urgent one is run by the outer
// dispatch loop once the running task ends.
//
// Context legend used below:
//   [bg]   background only (start-up, engine loop)
//   [irq]  interrupts disabled (service handler or inside a lock)
//   [any]  either
// "lock" means the timed interrupt lock (brdlib_int_lock/unlock).
#pragma once

#include <cstdint>

#include "platform/board.h"
#include "rt/kvts.h"
#include "rt/brdlib_int.h"

// ---------------------------------------------------------------------------
// Task record. Host-visible: the host reads nine of its fields by address,
// so it keeps the board's 32-bit layout (links and functions as board
// addresses, doubles at 4 mod 8).
// ---------------------------------------------------------------------------
struct vuz_task_control_block;
struct vuz_it_event;
typedef void (*vuz_task_fcn_t)(vuz_task_control_block *task);
typedef void (*vuz_void_fcn_t)(void);

#pragma pack(push, 4)
struct vuz_task_control_block {
  int32_t task_id;
  board_addr_t task_fcn;        // vuz_task_fcn_t
  int32_t priority;
  int32_t state;                // VUZ_TASK_*
  board_addr_t next;            // vuz_task_control_block*
  board_addr_t prev;            // vuz_task_control_block*
  int32_t ovc_type;
  board_addr_t ovc_fcn;         // vuz_task_fcn_t
  int32_t ovc_repeat;
  int32_t ovc_max;
  int32_t ovc_counter;
  double sample_time;
  int32_t rate_divider;
  int32_t rate_counter;
  double turnaround_time;
  board_addr_t turnaround_time_ptr;  // double*
  ts_timestamp trigger_time;
  int32_t user_data;
  board_addr_t interrupted_task;     // vuz_task_control_block*
  int32_t time_type;
  board_addr_t reference_task;       // vuz_task_control_block*
  double task_calls;
  board_addr_t task_calls_ptr;       // double*
  ts_timestamp absolute_time;
  double time_offset;
  board_addr_t task_name;            // char[32]
  int32_t elog_display;
  board_addr_t it_event;             // vuz_it_event*
  double idle_task_calls;
  board_addr_t dlv_fcn;              // vuz_task_fcn_t
  int32_t dlv_counter;
  int32_t scheduling_policy;
};
#pragma pack(pop)

static_assert(sizeof(ts_timestamp) == 8);
static_assert(offsetof(vuz_task_control_block, task_fcn) == 4);
static_assert(offsetof(vuz_task_control_block, state) == 12);
static_assert(offsetof(vuz_task_control_block, ovc_type) == 24);
static_assert(offsetof(vuz_task_control_block, ovc_repeat) == 32);
static_assert(offsetof(vuz_task_control_block, ovc_max) == 36);
static_assert(offsetof(vuz_task_control_block, ovc_counter) == 40);
static_assert(offsetof(vuz_task_control_block, sample_time) == 44);
static_assert(offsetof(vuz_task_control_block, turnaround_time) == 60);
static_assert(offsetof(vuz_task_control_block, trigger_time) == 72);
static_assert(offsetof(vuz_task_control_block, task_calls) == 96);
static_assert(offsetof(vuz_task_control_block, absolute_time) == 108);
static_assert(offsetof(vuz_task_control_block, task_name) == 124);
static_assert(offsetof(vuz_task_control_block, idle_task_calls) == 136);
static_assert(offsetof(vuz_task_control_block, scheduling_policy) == 152);
static_assert(sizeof(vuz_task_control_block) == 156);

enum : int32_t {
  VUZ_TASK_IDLE = 0,
  VUZ_TASK_READY = 1,
  VUZ_TASK_RUNNING = 2,
  VUZ_TASK_SUSPENDED = 3,
  VUZ_TASK_SUSPENDED_PENDING = 4,
};

constexpr int VUZ_NUM_PRIORITIES = 129;  // 0 .. 128
constexpr int32_t VUZ_DUMMY_PRIORITY = 128;

// Kernel event-log codes.
enum : uint32_t {
  VUZ_EV_TASK_START = 0x100,
  VUZ_EV_TASK_END = 0x101,
  VUZ_EV_TASK_READY = 0x202,
  VUZ_EV_OVERRUN = 0x403,
  VUZ_EV_DLV = 0x415,
  VUZ_EV_INT_ENTRY = 0x804,
  VUZ_EV_INT_EXIT = 0x805,
  VUZ_EV_SERVICES_ENABLED = 0x1006,
  VUZ_EV_SERVICES_DISABLED = 0x1007,
  VUZ_EV_IDLE_ENTERED = 0x1008,
  VUZ_EV_IDLE_LEFT = 0x1009,
};

// Typed views of the board-address fields (the record stores 32-bit words).
inline vuz_task_control_block *vuz_tcb(board_addr_t a) { return brd_ptr<vuz_task_control_block>(a); }
inline board_addr_t vuz_tcb_addr(const vuz_task_control_block *t) { return t ? brd_addr(t) : 0; }
inline vuz_task_fcn_t vuz_fcn(board_addr_t a) {
  return reinterpret_cast<vuz_task_fcn_t>(static_cast<uintptr_t>(a));
}
board_addr_t vuz_fcn_addr(vuz_task_fcn_t f);  // aborts when not below 4 GB

// ---------------------------------------------------------------------------
// Kernel-wide scheduling state
// ---------------------------------------------------------------------------
extern vuz_task_control_block *vuz_task_list;
extern vuz_task_control_block **vuz_end_of_ready_queue;  // 129 entries
extern vuz_task_control_block *vuz_current_task;
extern vuz_task_control_block *vuz_hp_registered_task;
extern vuz_void_fcn_t vuz_background_enter_hook_fcn_pointer;
extern vuz_void_fcn_t vuz_background_leave_hook_fcn_pointer;
extern int32_t vuz_overrun_flag;

// --- Creation and list (vuz_task.cpp) --------------------------------------
// [bg] Board heap; none when the record or its name cannot be allocated.
vuz_task_control_block *vuz_create_task(vuz_task_fcn_t task_fcn, int32_t priority, int32_t ovc_type,
                                        vuz_task_fcn_t ovc_fcn, int32_t ovc_max, int32_t user_data);
// [bg] Result of elog_set_display_label (0, or 2 for a bad display).
int32_t vuz_task_name_set(vuz_task_control_block *task, const char *name);
// [bg] Info messages of submodule 0, number 0.
void vuz_task_list_print(const char *title);

// --- Scheduling: [irq] unless said; nothing is checked ----------------------
void vuz_scheduler(vuz_task_control_block *task);
vuz_task_control_block *vuz_register_task(vuz_task_control_block *task);
void vuz_rate_scheduler(int32_t service, int32_t subentry);       // [any] own lock
// [any] own lock; 1 changed, 0 unchanged or no such mapping entry.
int32_t vuz_suspend_task(int32_t service, int32_t subentry);
int32_t vuz_activate_task(int32_t service, int32_t subentry);
void vuz_reset_tasks(void);                                        // [bg]
void vuz_reset_scheduling(void);                                   // [bg]

// --- Overruns ---------------------------------------------------------------
void vuz_setup_overrun_handling(vuz_task_control_block *task, int32_t ovc_type, vuz_task_fcn_t ovc_fcn,
                                int32_t ovc_max);
// [irq] Raises vuz_overrun_flag and enters idle mode (own lock); the
// executions queued in the task's activation are dropped (a running task
// only finishes the one under way).
void vuz_default_overrun_fcn(vuz_task_control_block *task);
int32_t vuz_overrun_flag_get(void);
void vuz_overrun_flag_set(void);
void vuz_overrun_flag_clear(void);
// [any] The entry's task's overrun count (reset: returned, then 0); 0 when
// the mapping entry does not exist.
int32_t vuz_get_ovc_counter(int32_t service, int32_t subentry);
int32_t vuz_reset_ovc_counter(int32_t service, int32_t subentry);

// --- Accessors (no checks) -------------------------------------------------
int32_t vuz_task_ovc_type_get(vuz_task_control_block *task);
void vuz_task_ovc_type_set(vuz_task_control_block *task, int32_t type);
int32_t vuz_task_user_data_get(vuz_task_control_block *task);
void vuz_task_user_data_set(vuz_task_control_block *task, int32_t value);
char *vuz_task_task_name_get(vuz_task_control_block *task);
double vuz_task_task_calls_get(vuz_task_control_block *task);
void vuz_task_infopointer_set(vuz_task_control_block *task, int32_t kind, double *pointer);

// Of the current task: 0 / none / 0.0 in the background.
double vuz_current_task_turnaround_time_get(void);
int32_t vuz_current_task_priority_get(void);
int32_t vuz_current_task_task_id_get(void);
int32_t vuz_current_task_ovc_type_get(void);
int32_t vuz_current_task_ovc_counter_get(void);
int32_t vuz_current_task_ovc_repeat_get(void);
int32_t vuz_current_task_ovc_max_get(void);
char *vuz_current_task_task_name_get(void);
double vuz_current_task_task_calls_get(void);
ts_timestamp *vuz_current_task_trigger_time_ptr_get(void);
ts_timestamp *vuz_current_task_absolute_time_ptr_get(void);
int32_t vuz_current_task_dlv_counter_get(void);

// Simulation time of a board time; 0.0 in the background or before the last
// leave of idle mode.
double vuz_kvts_time_to_simtime_convert(double seconds);
double vuz_kvts_timestamp_to_simtime_convert(ts_timestamp *stamp);

vuz_void_fcn_t vuz_background_enter_hook_fcn_set(vuz_void_fcn_t fcn);
vuz_void_fcn_t vuz_background_leave_hook_fcn_set(vuz_void_fcn_t fcn);

// Placeholders: do nothing.
void vuz_dummy_task_fcn(vuz_task_control_block *task);
void vuz_dummy_fcn(void);
void vuz_dummy_ovc_fcn(vuz_task_control_block *task);
void vuz_dummy_void_fcn(void);

// ---------------------------------------------------------------------------
// Services and mapping tables (vuz_service.cpp). Internal records on the
// board heap; not host-visible.
// ---------------------------------------------------------------------------
typedef void (*vuz_entry_fcn_t)(int32_t entry, int32_t service);
typedef int32_t (*vuz_init_fcn_t)(int32_t service, int32_t subentry, double sample_time);
typedef void (*vuz_user_handler_t)(int32_t entry);
typedef kv3720_int_handler_t vuz_handler_t;  // the board's vector slot type

struct vuz_handler_descriptor {
  int32_t initialized;
  int32_t vector;
  vuz_entry_fcn_t enable_fcn;
  vuz_entry_fcn_t disable_fcn;
  vuz_init_fcn_t init_fcn;
  int32_t modes;
  int32_t first_entry;
  int32_t num_entries;
  vuz_handler_t idle_handler;
  double min_sample_time;
  int32_t enabled_count;
  int32_t parent_entry;
  double period;
};

struct vuz_task_mapping {
  vuz_task_control_block *task;
  int32_t mode;
  vuz_user_handler_t user_handler;
  int32_t ipi_target;
  int32_t status;
  int32_t hook_service;
  int32_t downsampling;
  int32_t step_counter;
  int32_t service;
};

struct vuz_interrupt_descriptor {
  int32_t first_entry;
  int32_t service;
};

// Mapping-entry status bits.
enum : int32_t {
  VUZ_ST_BOUND = 1,
  VUZ_ST_RT = 2,
  VUZ_ST_IDLE = 4,
  VUZ_ST_ENABLED = 8,
  VUZ_ST_HW_INIT = 16,
};

// Kernel return codes of the service operations.
enum : int32_t {
  VUZ_OK = 0,
  VUZ_BIND_ERR_SERVICE = 1,
  VUZ_BIND_ERR_MEMORY = 2,
  VUZ_BIND_ERR_INIT = 3,
  VUZ_ERR_NO_ENTRY = 4,
};

// Service numbers.
enum : int32_t {
  VUZ_SVC_SOFT0 = 0,
  VUZ_SVC_TIMERA = 1,
  VUZ_SVC_TIMERD = 3,
  VUZ_SVC_WD = 4,
  VUZ_SVC_UART = 5,
  VUZ_SVC_HOST = 6,
  VUZ_SVC_LNK = 7,
  VUZ_SVC_LINK0 = 8,
  VUZ_SVC_SOFT12 = 12,
  VUZ_SVC_SOFT13 = 13,
  VUZ_SVC_INTERVAL = 14,
};

extern vuz_handler_descriptor *vuz_handler_descriptor_table;
extern int32_t vuz_num_services;
extern vuz_task_mapping *vuz_task_mapping_table;
extern int32_t vuz_num_mapping_entries;
extern vuz_interrupt_descriptor *vuz_interrupt_descriptor_table;
extern int32_t vuz_num_int_vectors;
extern int32_t vuz_new_service;

// [bg] 1 success, 0 a table could not be grown.
int32_t vuz_define_service(int32_t service, int32_t vector, vuz_handler_t idle_handler,
                           vuz_entry_fcn_t enable_fcn, vuz_entry_fcn_t disable_fcn, vuz_init_fcn_t init_fcn);
// [bg] 0, 1 service, 2 memory, 3 init function failed.
int32_t vuz_bind_interrupt(int32_t service, int32_t subentry, vuz_task_control_block *task, double sample_time,
                           int32_t mode, int32_t ipi_target, vuz_user_handler_t user_handler);
int32_t vuz_expand_mapping_table(int32_t service, int32_t subentry);  // [bg] 1 ok, 0 memory
int32_t vuz_get_subentry(int32_t service, uint32_t base, int32_t n);
int32_t vuz_get_new_service(void);
int32_t vuz_round_double(double value);

// Per-entry settings: 0, or 4 for a missing or unbound entry.
int32_t vuz_define_subint_mode(int32_t service, int32_t subentry, int32_t flags);
int32_t vuz_define_subint_mode_si(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t flags);
int32_t vuz_set_task_type(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t time_type,
                          vuz_task_control_block *reference_task, double time_offset, int32_t downsampling);
int32_t vuz_task_scheduling_policy_set(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t policy);
int32_t vuz_task_scheduling_policy_get(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t *result);
int32_t vuz_step_counter_set(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t value);
int32_t vuz_step_counter_get(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t *result);
int32_t vuz_subint_enable(int32_t service, int32_t subentry, int32_t sub_subentry);   // no checks
int32_t vuz_subint_disable(int32_t service, int32_t subentry, int32_t sub_subentry);  // no checks
int32_t vuz_int_status_bit_clear(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t bits);
int32_t vuz_int_status_bit_set(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t bits);

// Queries (no checks unless said).
vuz_task_control_block *vuz_get_task_pointer(int32_t service, int32_t subentry, int32_t sub_subentry);
double vuz_get_turnaround_time(int32_t service, int32_t subentry);
int32_t vuz_get_mapping_pos(int32_t service, int32_t subentry);                 // -1 out of range
vuz_task_mapping *vuz_get_mapping_table_entry(int32_t service, int32_t subentry);  // none out of range
vuz_task_mapping *vuz_get_mapping_table_entry_si(int32_t service, int32_t subentry, int32_t sub_subentry);
int32_t vuz_get_hook_service(int32_t service, int32_t subentry);

// Dispatch [irq].
void vuz_dispatch_int(int32_t service, int32_t subentry);
vuz_task_control_block *vuz_dispatch_int_and_register_task(int32_t service, int32_t subentry);
void vuz_trigger_interrupt(int32_t service, int32_t subentry);  // [any] own lock

// Handler installation [bg].
vuz_handler_t vuz_install_service_vector(int32_t service, vuz_handler_t handler);
vuz_handler_t vuz_get_service_vector(int32_t service);
void vuz_install_proper_int_handler(int32_t service, int32_t modes);

void vuz_service_enable_fcn(int32_t entry, int32_t service);
void vuz_service_disable_fcn(int32_t entry, int32_t service);
void vuz_softint_enable_fcn(int32_t entry, int32_t service);
void vuz_softint_disable_fcn(int32_t entry, int32_t service);

// Normalises an LNK-bus subentry (service 7: low seven bits). Returns the pointer.
int32_t *vuz_strip_subentry(int32_t service, int32_t *subentry);

// Forwarding of one entry to the links selected in its mode.
void vuz_forward_entry(const vuz_task_mapping *e);

// ---------------------------------------------------------------------------
// Idle mode (vuz_idle.cpp)
// ---------------------------------------------------------------------------
struct vuz_idle_record {
  int32_t service;
  int32_t subentry;
  vuz_handler_t saved_handler;
  int32_t sub_subentry;
  vuz_user_handler_t saved_user_handler;
};

extern int32_t *vuz_status;          // 0 real-time, 1 idle
extern vuz_idle_record *vuz_idle_data;
extern ts_timestamp vuz_kvts_when_idle_mode_was_left;

void vuz_enter_idle_mode(void);   // [any] lock around the switch
void vuz_leave_idle_mode(void);   // [any] lock around the switch
void vuz_enable_services(void);   // [bg] no lock
void vuz_disable_services(void);  // [bg] no lock
int32_t vuz_define_idle_service(int32_t service, int32_t subentry);                        // 0 / 4
int32_t vuz_define_idle_interrupt(int32_t service, int32_t subentry, int32_t sub_subentry);  // 0 / 4

// The engine's idle step: called by the idle handlers each idle tick.
void vuz_idle_function(void);

// ---------------------------------------------------------------------------
// Predefined services (vuz_predef.cpp)
// ---------------------------------------------------------------------------
extern int32_t enabled_lnk_ints;
extern uint32_t xinta;

int32_t vuz_init_predefined_services(void);  // [bg] 1, or 0 when a definition fails

void vuz_timer1_handler_local(void);
void vuz_timer1_handler_general(void);
void vuz_timer1_handler_idle(void);
void vuz_timer1_enable_fcn(int32_t entry, int32_t service);
void vuz_timer1_disable_fcn(int32_t entry, int32_t service);
int32_t vuz_init_timer1_int(int32_t service, int32_t subentry, double sample_time);

void vuz_timerB_handler_local(void);
void vuz_timerB_handler_general(void);
void vuz_timerB_handler_idle(void);
void vuz_timerB_enable_fcn(int32_t entry, int32_t service);
void vuz_timerB_disable_fcn(int32_t entry, int32_t service);
int32_t vuz_init_timerB_int(int32_t service, int32_t subentry, double sample_time);

void vuz_timerD_handler_local(void);
void vuz_timerD_handler_general(void);
void vuz_timerD_handler_idle(void);
void vuz_timerD_enable_fcn(int32_t entry, int32_t service);
void vuz_timerD_disable_fcn(int32_t entry, int32_t service);
int32_t vuz_init_timerD_int(int32_t service, int32_t subentry, double sample_time);

void vuz_wd_handler_local(void);
void vuz_wd_handler_general(void);
void vuz_wd_handler_idle(void);
void vuz_wd_enable_fcn(int32_t entry, int32_t service);
void vuz_wd_disable_fcn(int32_t entry, int32_t service);
int32_t vuz_init_wd_int(int32_t service, int32_t subentry, double sample_time);

void vuz_host_handler_local(void);
void vuz_host_handler_general(void);
void vuz_host_handler_idle(void);
void vuz_host_enable_fcn(int32_t entry, int32_t service);
void vuz_host_disable_fcn(int32_t entry, int32_t service);
int32_t vuz_init_host_int(int32_t service, int32_t subentry, double sample_time);

struct kvser_channel;
void vuz_uart_callback_local(kvser_channel *channel, int32_t subint);
void vuz_uart_callback_general(kvser_channel *channel, int32_t subint);
void vuz_uart_callback_idle(kvser_channel *channel, int32_t subint);
void vuz_uart_enable_fcn(int32_t entry, int32_t service);
void vuz_uart_disable_fcn(int32_t entry, int32_t service);
int32_t vuz_init_uart_int(int32_t service, int32_t subentry, double sample_time);

void vuz_lnkint_handler_local(void);
void vuz_lnkint_handler_general(void);
void vuz_lnkint_handler_idle(void);
void vuz_lnkint_enable_fcn(int32_t entry, int32_t service);
void vuz_lnkint_disable_fcn(int32_t entry, int32_t service);
int32_t vuz_init_lnk_int(int32_t service, int32_t subentry, double sample_time);

#define VUZ_LINK_PORT_DECL(k)                                               \
  void vuz_lumiwire##k##_handler_local(int32_t ipi);                        \
  void vuz_lumiwire##k##_handler_general(int32_t ipi);                      \
  void vuz_lumiwire##k##_handler_idle(int32_t ipi);                         \
  void vuz_lumiwire##k##_enable_fcn(int32_t entry, int32_t service);        \
  void vuz_lumiwire##k##_disable_fcn(int32_t entry, int32_t service);       \
  int32_t vuz_init_lumiwire##k##_int(int32_t service, int32_t subentry, double sample_time);
VUZ_LINK_PORT_DECL(0)
VUZ_LINK_PORT_DECL(1)
VUZ_LINK_PORT_DECL(2)
VUZ_LINK_PORT_DECL(3)
#undef VUZ_LINK_PORT_DECL

void vuz_brdlib_int_hook(int32_t entry);
void vuz8310s_brdlib_int_hook(int32_t entry);

// ---------------------------------------------------------------------------
// Kernel start-up (vuz_init.cpp)
// ---------------------------------------------------------------------------
struct vcm_module_entry;
extern vuz_task_control_block *vuz_dummy_task;
extern vcm_module_entry *vuz_version_ptr;
extern double vuz_sys_time_per_tic;

int32_t vuz_initialize(void);          // [bg] 1 ready, 0 a step failed
int32_t vuz_board_init(void);          // [bg] 1, 0 interval timer failed
int32_t vuz_global_data_initialize(void);  // [bg] 1, 0 allocation failed
void vuz_start_system_timer(void);
uint32_t vuz_read_system_timer(void);
