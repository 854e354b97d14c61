// Kernel start-up and the kernel's registry records.
#include <cstring>

#include "rt/vuz_internal.h"
#include "rt/kvmem.h"
#include "rt/kvvcm.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_timer.h"
#include "iobus/kvlnk.h"

// Set by vuz_global_data_initialize to a suspended task record; it stays null when that task
// cannot be created.
vuz_task_control_block *vuz_dummy_task = nullptr;
// Kernel module record; status 1 is set on it only as the last step of a complete vuz_initialize.
vcm_module_entry *vuz_version_ptr = nullptr;
// Seconds per tick of the system timer. It stays 0.0 until vuz_start_system_timer runs, or when
// the bus clock reads zero.
double vuz_sys_time_per_tic = 0.0;

static constexpr uint32_t VUZ_VCM_BOARD = 8200;
static constexpr uint32_t VUZ_VCM_KERNEL = 8192;
static constexpr uint32_t VUZ_LINK_MASK_OFFSET = 0x80024;
static constexpr uint32_t VUZ_LINK_MASK_BITS = 0x1FFF8000;

// Register window of link port k: the inter-core window for a virtual port,
// else the physical one.
static board_addr_t vuz_link_window(int32_t k) {
  static const board_addr_t physical[4] = {0x14000000, 0x14100000, 0x15000000, 0x15100000};
  // Ports of kind 2 use the inter-core window, 1 MiB apart per port. For example, port 3 maps to
  // 0x1A300000.
  if (atLwPort[k].kind == 2) return 0x1A000000u + uint32_t(k) * 0x100000u;
  return physical[k];
}

int32_t vuz_board_init(void) {
  // A board record left by an earlier start-up is reused; a new one is registered only when none
  // is found.
  vcm_module_entry *board = vcm_module_find(VUZ_VCM_BOARD, nullptr);
  if (!board) board = vcm_module_register(VUZ_VCM_BOARD, nullptr, "VUZ3720", 1, 4, 0, VCM_RELEASE, 0, 0, 0, 0);
  if (kv3720_lw_module_present()) {
    for (int32_t k = 0; k < 4; ++k) {
      board_addr_t reg = vuz_link_window(k) + VUZ_LINK_MASK_OFFSET;
      // Read-modify-write: the mask bits are ORed in and every other bit of each port's register
      // keeps its value.
      hw_wr32(reg, hw_rd32(reg) | VUZ_LINK_MASK_BITS);
    }
  }
  vcm_module_status_set(board, 1);
  // vuz_it_initialize reports 0 on success, so this inverts it: 1 means the board is ready.
  return vuz_it_initialize() == 1 ? 0 : 1;
}

int32_t vuz_global_data_initialize(void) {
  vuz_dummy_task = vuz_create_task(vuz_dummy_task_fcn, VUZ_DUMMY_PRIORITY, 0, vuz_dummy_ovc_fcn, 0x7FFFFFFF, 0);
  if (!vuz_dummy_task) return 0;
  vuz_dummy_task->state = VUZ_TASK_SUSPENDED;
  // One tail pointer per priority level; all null means every ready queue is empty.
  vuz_end_of_ready_queue =
      static_cast<vuz_task_control_block **>(brdlib_malloc(sizeof(vuz_task_control_block *) * VUZ_NUM_PRIORITIES));
  if (!vuz_end_of_ready_queue) return 0;
  for (int32_t p = 0; p < VUZ_NUM_PRIORITIES; ++p) vuz_end_of_ready_queue[p] = nullptr;
  vuz_idle_data = static_cast<vuz_idle_record *>(brdlib_malloc(sizeof(vuz_idle_record)));
  if (!vuz_idle_data) return 0;
  *vuz_idle_data = {0, 0, nullptr, -1, nullptr};
  return 1;
}

void vuz_start_system_timer(void) {
  uint32_t bus = kv3720_cfg()->bus_clock;
  // Each tick is 4 bus cycles, so a 100 MHz bus clock gives 40 ns per tick. A zero clock gives 0.0
  // instead of dividing by zero.
  vuz_sys_time_per_tic = bus ? 4.0 / double(bus) : 0.0;
}

uint32_t vuz_read_system_timer(void) { return kv3720_timebase_low_read(); }

int32_t vuz_initialize(void) {
  // The board must come first: the kernel module is registered as a child of the board record.
  if (!vuz_board_init()) return 0;
  vuz_version_ptr = vcm_module_register(VUZ_VCM_KERNEL, vcm_module_find(VUZ_VCM_BOARD, nullptr), "Real-Time Kernel",
                                        1, 17, 0, VCM_RELEASE, 0, 0, 0, 0);
  if (!vuz_version_ptr) return 0;
  if (!vuz_global_data_initialize()) return 0;
  // The soft services get vector -1 and have no idle handler and no init function.
  for (int32_t s : {VUZ_SVC_SOFT0, VUZ_SVC_SOFT12, VUZ_SVC_SOFT13})
    if (!vuz_define_service(s, -1, nullptr, vuz_service_enable_fcn, vuz_service_disable_fcn, nullptr)) return 0;
  if (!vuz_init_predefined_services()) return 0;
  vuz_start_system_timer();
  vuz_status = static_cast<int32_t *>(brdlib_malloc(sizeof(int32_t)));
  if (!vuz_status) return 0;

  int32_t d = elog_define_display("VUZ");
  static const struct { uint32_t code; int32_t style; const char *label; } events[] = {
      {VUZ_EV_INT_ENTRY, 4, "IS"},         {VUZ_EV_INT_EXIT, 8, "IE"},
      {VUZ_EV_SERVICES_ENABLED, 32, "ES"}, {VUZ_EV_SERVICES_DISABLED, 32, "DS"},
      {VUZ_EV_IDLE_ENTERED, 32, "EI"},     {VUZ_EV_IDLE_LEFT, 32, "LI"},
  };
  for (const auto &ev : events) elog_describe_event(ev.code, d, ev.style, 0, 0, ev.label);

  *vuz_status = 0;
  // This runs only after every earlier step has succeeded, so status 1 marks a fully initialized
  // kernel.
  vcm_module_status_set(vuz_version_ptr, 1);
  return 1;
}
