// Hook package of the LIN board KV8430 (slave interrupt 0): sub-subentry n
// = LIN interrupt n as the board reports it. No lock: the LIN objects'
// enable bits are not touched by the hook.
#include "rt/vuz_hook.h"

#include "drivers/kvlin.h"
#include "rt/vuz_internal.h"

namespace {

void vuz8430_serve(int32_t lnk_entry, void (*serve)(int32_t, int32_t)) {
  int32_t s = vuz_task_mapping_table[lnk_entry].hook_service;
  int32_t slot = vuz_hook_slot(lnk_entry);
  kv8430_dpmem_interrupt_clear(vuz_hook_mem_window(lnk_entry));
  // A board whose interrupt word never empties must not hold the core.
  for (int32_t i = 0; i < KVLIN_MAX_INTERRUPTS; ++i) {
    int32_t n = kvlin_interrupt_decode(slot);
    if (n == -1) break;
    serve(s, n);
  }
  vuz_hook_finish();
}

void vuz8430_quiet(int32_t service, int32_t k, bool on) {
  int32_t parent = vuz_hook_parent_entry(service);
  int32_t slot = vuz_hook_slot(parent);
  kvlin_interrupt_disable(slot, k);
  kv8430_dpmem_interrupt_clear(vuz_hook_mem_window(parent));
  if (on) kvlin_interrupt_enable(slot, k);
}

}  // namespace

void vuz8430_int_hook(int32_t entry) { vuz8430_serve(entry, vuz_hook_serve); }
void vuz8430_int_idle_hook(int32_t entry) { vuz8430_serve(entry, vuz_hook_serve_idle); }

void vuz8430_int_enable(int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  e->status |= VUZ_ST_ENABLED;
  if (e->status & VUZ_ST_HW_INIT) vuz8430_quiet(service, vuz_hook_k(entry, service), true);
}

void vuz8430_int_disable(int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  if (e->status & VUZ_ST_HW_INIT) vuz8430_quiet(service, vuz_hook_k(entry, service), false);
  e->status &= ~VUZ_ST_ENABLED;
}

int32_t vuz8430_int_init(int32_t service, int32_t k, double) {
  vuz8430_quiet(service, k, false);
  vuz_hook_mark_init(service, k);
  return 0;
}

vuz_hook_package *vuz8430_int_hook_package_get(vuz_hook_package *p) {
  *p = {vuz8430_int_hook, vuz8430_int_idle_hook, vuz8430_int_enable, vuz8430_int_disable, vuz8430_int_init};
  return p;
}
