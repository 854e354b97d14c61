// Hook packages of the A/D board KV5140: one package per source kind
// (burst start, data ready, data lost, conversion-trigger overflow) on slave
// interrupts 0 to 3; converter channel c is sub-subentry c - 1.
#include "rt/vuz_hook.h"

#include "drivers/kv5140.h"
#include "rt/vuz_internal.h"

namespace {

// A board that keeps reporting (or reports a channel it cannot acknowledge)
// must not hold the core for ever.
constexpr int32_t VUZ5140_MAX_PASSES = 64;

void vuz5140_serve(int32_t kind, int32_t lnk_entry, void (*serve)(int32_t, int32_t)) {
  int32_t s = vuz_task_mapping_table[lnk_entry].hook_service;
  board_addr_t m = vuz_hook_mem_window(lnk_entry);
  for (int32_t pass = 0; pass < VUZ5140_MAX_PASSES; ++pass) {
    int32_t c = kv5140_int_pending(m, kind);
    if (c == 0) break;
    kv5140_int_ack(m, kind, c);
    serve(s, c - 1);
  }
  vuz_hook_finish();
}

// Masks channel k + 1 and drops its request; unmasks it again when on.
void vuz5140_quiet(int32_t kind, int32_t service, int32_t k, bool on) {
  board_addr_t m = vuz_hook_mem_window(vuz_hook_parent_entry(service));
  kv5140_int_disable(m, kind, k + 1);
  kv5140_int_ack(m, kind, k + 1);
  if (on) kv5140_int_enable(m, kind, k + 1);
}

void vuz5140_switch(int32_t kind, int32_t entry, int32_t service, bool on) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  if (on) e->status |= VUZ_ST_ENABLED;
  uint32_t lock = brdlib_int_lock();
  if (e->status & VUZ_ST_HW_INIT) vuz5140_quiet(kind, service, vuz_hook_k(entry, service), on);
  brdlib_int_unlock(lock);
  if (!on) e->status &= ~VUZ_ST_ENABLED;
}

int32_t vuz5140_init(int32_t kind, int32_t service, int32_t k) {
  vuz5140_quiet(kind, service, k, false);
  vuz_hook_mark_init(service, k);
  return 0;
}

}  // namespace

#define VUZ5140_PACKAGE(name, kind)                                                                       \
  void vuz5140_##name##_hook(int32_t entry) { vuz5140_serve(kind, entry, vuz_hook_serve); }               \
  void vuz5140_##name##_idle_hook(int32_t entry) { vuz5140_serve(kind, entry, vuz_hook_serve_idle); }     \
  void vuz5140_##name##_enable(int32_t entry, int32_t service) { vuz5140_switch(kind, entry, service, true); } \
  void vuz5140_##name##_disable(int32_t entry, int32_t service) {                                         \
    vuz5140_switch(kind, entry, service, false);                                                          \
  }                                                                                                       \
  int32_t vuz5140_##name##_init(int32_t service, int32_t k, double) { return vuz5140_init(kind, service, k); } \
  vuz_hook_package *vuz5140_##name##_hook_package_get(vuz_hook_package *p) {                              \
    *p = {vuz5140_##name##_hook, vuz5140_##name##_idle_hook, vuz5140_##name##_enable,                     \
          vuz5140_##name##_disable, vuz5140_##name##_init};                                               \
    return p;                                                                                             \
  }

VUZ5140_PACKAGE(burst_start_int, KV5140_BURST_START)
VUZ5140_PACKAGE(data_ready_int, KV5140_DATA_READY)
VUZ5140_PACKAGE(data_lost_int, KV5140_DATA_LOST)
VUZ5140_PACKAGE(conv_trigger_ovfl_int, KV5140_CONV_TRIGGER_OVFL)
