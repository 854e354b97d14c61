// Hook packages: look-up by board type and slave interrupt, the sub-service
// link, and the serving steps every package shares.
#include "rt/vuz_hook.h"

#include "rt/vuz_internal.h"
#include "rt/kvvcm.h"

namespace {

// Type of a package get function; the table calls it only to fill the caller's record and ignores
// the pointer it returns.
typedef vuz_hook_package *(*vuz_hook_get_t)(vuz_hook_package *);

// One row per board type, slave interrupt and variant served; variant -1
// means any.
struct vuz_hook_row {
  int32_t board_type;
  int32_t slave_int;
  // A variant of -1 accepts any value of subentry bits 7..10; any other value must equal them
  // exactly.
  int32_t variant;
  vuz_hook_get_t get;
};

// Scanned in order and the first match wins. Example: board type 30, slave interrupt 4, variant 1
// passes the rows for variant 0 and reaches vuz8240_int_bb; board type 16 with variant 2 matches
// no row, so the find gives 0.
const vuz_hook_row vuz_hook_rows[] = {
    {14, 0, -1, vuz8310s_int_hook_package_get},    // KV8310S
    {14, 1, -1, vuz8310s_int_hook_package_get},
    {14, 2, -1, vuz8310s_int_hook_package_get},
    {14, 3, -1, vuz8310s_int_hook_package_get},
    {17, 0, -1, vuz9110_lenint_hook_package_get},  // KV9110
    {18, 0, -1, vuz9210_chint_hook_package_get},   // KV9210
    {22, 0, -1, vuz8120_lenint_hook_package_get},  // KV8120
    {16, 0, 0, vuz8230_int_hook_package_get},      // KV8230
    {16, 0, 1, vuz8230_int_bb_hook_package_get},
    {25, 2, -1, vuz8420_slaveint_hook_package_get},  // KV8420
    {27, 0, -1, vuz8430_int_hook_package_get},     // KV8430
    {29, 6, -1, vuz5330_canint_hook_package_get},  // KV5330
    {29, 7, -1, vuz5330_serint_hook_package_get},
    {30, 0, 0, vuz8240_int_hook_package_get},      // KV8240
    {30, 4, 0, vuz8240_int_hook_package_get},
    {30, 0, 1, vuz8240_int_bb_hook_package_get},
    {30, 4, 1, vuz8240_int_bb_hook_package_get},
    {33, 6, -1, vuz5340_canint_hook_package_get},  // KV5340
    {33, 7, -1, vuz5340_serint_hook_package_get},
    {35, 6, -1, vuz5320_canint_hook_package_get},  // KV5320
    {35, 7, -1, vuz5320_serint_hook_package_get},
    {34, 0, -1, vuz5140_burst_start_int_hook_package_get},  // KV5140
    {34, 1, -1, vuz5140_data_ready_int_hook_package_get},
    {34, 2, -1, vuz5140_data_lost_int_hook_package_get},
    {34, 3, -1, vuz5140_conv_trigger_ovfl_int_hook_package_get},
};

// Module id of the slot list, which holds two int32 words per slot with the board type in the
// first.
constexpr uint32_t VUZ_LNK_SLOT_LIST_ID = 4097;

}  // namespace

int32_t vuz_hook_package_find(vuz_hook_package *package, int32_t service, int32_t subentry) {
  if (service != VUZ_SVC_LNK) return 0;
  vcm_module_entry *rec = vcm_module_find(VUZ_LNK_SLOT_LIST_ID, nullptr);
  // 16 slots of two int32 words make 128 bytes, which covers every slot the 4-bit field below can
  // name (0..15, up to list[31]).
  if (!rec || rec->memory_size < 16 * 8) return 0;
  const int32_t *list = static_cast<const int32_t *>(vcm_memory_ptr_get(rec));
  if (!list) return 0;
  // Example: subentry 154 gives n = 154 & 7 = 2, slot = (154 >> 3) & 15 = 3 and variant = 154 >> 7
  // = 1.
  int32_t n = subentry & 7;
  int32_t slot = (subentry >> 3) & 0xF;
  int32_t variant = (subentry >> 7) & 0xF;
  int32_t type = list[slot * 2];
  for (const vuz_hook_row &r : vuz_hook_rows) {
    if (r.board_type != type || r.slave_int != n) continue;
    if (r.variant != -1 && r.variant != variant) continue;
    // The package is written only here, so on every 0 result the caller's record keeps its old
    // contents.
    r.get(package);
    return 1;
  }
  return 0;
}

int32_t vuz_hook_subservice_create(int32_t subentry) {
  vuz_hook_package p;
  // The package look-up needs the variant bits, so it runs on the unstripped subentry before the
  // copy below is stripped.
  if (!vuz_hook_package_find(&p, VUZ_SVC_LNK, subentry)) return -1;
  int32_t sub = subentry;
  vuz_strip_subentry(VUZ_SVC_LNK, &sub);
  int32_t pos = vuz_get_mapping_pos(VUZ_SVC_LNK, sub);
  // The LNK-bus entry is bound with the package hook as its handler only when it is missing or not
  // yet bound.
  if (pos < 0 || !(vuz_task_mapping_table[pos].status & VUZ_ST_BOUND)) {
    if (vuz_bind_interrupt(VUZ_SVC_LNK, sub, nullptr, 0.0, 1, -1, p.hook) != VUZ_OK) return -1;
    // Binding can add the entry, so the position is read again.
    pos = vuz_get_mapping_pos(VUZ_SVC_LNK, sub);
  }
  int32_t s = vuz_get_new_service();
  // The idle hook takes an entry argument; it is cast through a plain function pointer to fit the
  // handler slot of the service definition.
  auto idle = reinterpret_cast<vuz_handler_t>(reinterpret_cast<void (*)(void)>(p.idle_hook));
  if (!vuz_define_service(s, -1, idle, p.enable, p.disable, p.init)) return -1;
  // Links both ways: the hooks read hook_service from the LNK-bus entry, and vuz_hook_parent_entry
  // reads parent_entry to reach the slot's windows from a sub-service.
  vuz_task_mapping *e = &vuz_task_mapping_table[pos];
  e->user_handler = p.hook;
  e->hook_service = s;
  vuz_handler_descriptor_table[s].parent_entry = pos;
  return s;
}

// A source number the sub-service has no entry for (a board reporting more
// than was bound) is not served: it must not index past the table.
static vuz_task_mapping *vuz_hook_entry(int32_t service, int32_t k) {
  // Service 0 and numbers past the descriptor table give no entry.
  if (service <= 0 || service >= vuz_num_services) return nullptr;
  const vuz_handler_descriptor *d = &vuz_handler_descriptor_table[service];
  if (k < 0 || k >= d->num_entries) return nullptr;
  // A service's entries are contiguous from first_entry, so k is an offset into that run.
  return &vuz_task_mapping_table[d->first_entry + k];
}

// Forwarding happens on every call; downsampling and task registration apply only with mode bit 0.
// Example: downsampling 3 and counter 3 gives 2, then 1, then 0 on the third call, which reloads 3
// and registers the task.
void vuz_hook_serve(int32_t service, int32_t k) {
  vuz_task_mapping *e = vuz_hook_entry(service, k);
  if (!e) return;
  vuz_dispatch_int(service, k);
  if (!(e->mode & 1)) return;
  if (--e->step_counter > 0) return;
  e->step_counter = e->downsampling;
  if (e->task) vuz_register_task(e->task);
}

// The counter here runs whatever the mode; on expiry the entry named by the idle data's
// sub_subentry runs the idle function instead of registering a task.
void vuz_hook_serve_idle(int32_t service, int32_t k) {
  vuz_task_mapping *e = vuz_hook_entry(service, k);
  if (!e) return;
  vuz_dispatch_int(service, k);
  if (--e->step_counter > 0) return;
  e->step_counter = e->downsampling;
  if (k == vuz_idle_data->sub_subentry) vuz_idle_function();
  else if ((e->mode & 1) && e->task) vuz_register_task(e->task);
}

void vuz_hook_finish(void) {
  if (vuz_hp_registered_task) vuz_scheduler(vuz_hp_registered_task);
}

// The service number is not range-checked here.
int32_t vuz_hook_parent_entry(int32_t service) { return vuz_handler_descriptor_table[service].parent_entry; }
// LNK-bus entries come eight per slot. Example: first_entry + 27 is slot 3, slave interrupt 3.
int32_t vuz_hook_slot(int32_t lnk_entry) {
  return (lnk_entry - vuz_handler_descriptor_table[VUZ_SVC_LNK].first_entry) / 8;
}
int32_t vuz_hook_slave_int(int32_t lnk_entry) {
  return (lnk_entry - vuz_handler_descriptor_table[VUZ_SVC_LNK].first_entry) % 8;
}
// Example: slot 3 gives register window 0x110000C0 and memory window 0x9800000.
board_addr_t vuz_hook_reg_window(int32_t lnk_entry) { return 0x11000000u + 64u * uint32_t(vuz_hook_slot(lnk_entry)); }
board_addr_t vuz_hook_mem_window(int32_t lnk_entry) {
  return 0x8000000u + 0x800000u * uint32_t(vuz_hook_slot(lnk_entry));
}
// Inverse of first_entry + k in vuz_hook_entry.
int32_t vuz_hook_k(int32_t entry, int32_t service) { return entry - vuz_handler_descriptor_table[service].first_entry; }
void vuz_hook_mark_init(int32_t service, int32_t k) {
  // Does nothing when the mapping table has no entry for (service, k).
  if (vuz_task_mapping *e = vuz_get_mapping_table_entry(service, k)) e->status |= VUZ_ST_HW_INIT;
}
