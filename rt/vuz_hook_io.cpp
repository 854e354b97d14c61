// Hook packages of the counter boards KV9210 and KV9110: their sources are
// channels 1..16, read and acknowledged in the slot's register window.
#include "rt/vuz_hook.h"

#include "rt/vuz_internal.h"
#include "drivers/kvtiming.h"

int32_t vuz9110_intlen[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

namespace {

// A device that never stops reporting must not hold the core for ever.
constexpr int32_t VUZ_HOOK_MAX_PASSES = 64;

board_addr_t vuz_hook_regs(int32_t lnk_entry) { return 0x11000000u + 64u * uint32_t(vuz_hook_slot(lnk_entry)); }

uint32_t rd(board_addr_t a) { return hw_rd32(a); }
void wr(board_addr_t a, uint32_t v) {
  hw_wr32(a, v);
  hw_sfence();
}

uint32_t vuz_hook_bit(int32_t ch) { return (ch >= 1 && ch <= 32) ? 1u << (ch - 1) : 0u; }

vuz_task_mapping *vuz_hook_sub_entry(int32_t service, int32_t k) { return vuz_get_mapping_table_entry(service, k); }

void vuz_hook_mark_init(int32_t service, int32_t k) {
  if (vuz_task_mapping *e = vuz_hook_sub_entry(service, k)) e->status |= VUZ_ST_HW_INIT;
}

int32_t vuz_hook_k(int32_t entry, int32_t service) { return entry - vuz_handler_descriptor_table[service].first_entry; }

// --- KV9210 ------------------------------------------------------------------

void vuz9210_serve(int32_t lnk_entry, void (*serve)(int32_t, int32_t)) {
  int32_t s = vuz_task_mapping_table[lnk_entry].hook_service;
  board_addr_t w = vuz_hook_regs(lnk_entry);
  uint32_t pending = rd(w + 0x2C) & rd(w + 0x28) & 0xFFFF;
  for (int32_t pass = 0; pending && pass < VUZ_HOOK_MAX_PASSES; ++pass) {
    wr(w + 0x28, pending);
    for (int32_t ch = 1; ch <= 16; ++ch)
      if (pending & vuz_hook_bit(ch)) serve(s, ch);
    pending = rd(w + 0x2C) & rd(w + 0x28) & 0xFFFF;
  }
  vuz_hook_finish();
}

// --- KV9110 ------------------------------------------------------------------

void vuz9110_select(board_addr_t w, int32_t ch) { wr(w + 0x24, (rd(w + 0x24) & ~0xFu) | uint32_t(ch - 1)); }

void vuz9110_carry(board_addr_t w, int32_t slot, int32_t ch) {
  int32_t len = kv9110_length_read(w, ch - 1);
  if (kv9110_board *b = kv9110_pp[slot]) b->word[111 + ch] = len;
  wr(w + 0x34, 0);
}

void vuz9110_save(board_addr_t w, int32_t ch) {
  vuz9110_select(w, ch);
  uint32_t level = rd(w + 0x38);
  if (level != 0) {
    vuz9110_intlen[ch - 1] = int32_t(level);
    wr(w + 0x38, 0);
  }
}

void vuz9110_serve(int32_t lnk_entry, void (*serve)(int32_t, int32_t)) {
  int32_t s = vuz_task_mapping_table[lnk_entry].hook_service;
  board_addr_t w = vuz_hook_regs(lnk_entry);
  int32_t slot = vuz_hook_slot(lnk_entry);
  for (int32_t ch = 1; ch <= 16; ++ch) {
    vuz9110_select(w, ch);
    uint32_t level = rd(w + 0x38);
    if (level != 0 && rd(w + 0x34) >= level) {
      vuz9110_carry(w, slot, ch);
      serve(s, ch);
    }
  }
  vuz_hook_finish();
}

bool vuz9110_channel_ok(int32_t ch) { return ch >= 1 && ch <= 16; }

}  // namespace

void vuz9210_chint_hook(int32_t entry) { vuz9210_serve(entry, vuz_hook_serve); }
void vuz9210_chint_idle_hook(int32_t entry) { vuz9210_serve(entry, vuz_hook_serve_idle); }

void vuz9210_chint_enable(int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  e->status |= VUZ_ST_ENABLED;
  uint32_t lock = brdlib_int_lock();
  if (e->status & VUZ_ST_HW_INIT) {
    board_addr_t w = vuz_hook_regs(vuz_hook_parent_entry(service));
    uint32_t bit = vuz_hook_bit(vuz_hook_k(entry, service));
    uint32_t m = rd(w + 0x2C) & ~bit;
    wr(w + 0x2C, m);
    wr(w + 0x28, bit);  // an old request must not fire
    wr(w + 0x2C, m | bit);
  }
  brdlib_int_unlock(lock);
}

void vuz9210_chint_disable(int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  uint32_t lock = brdlib_int_lock();
  if (e->status & VUZ_ST_HW_INIT) {
    board_addr_t w = vuz_hook_regs(vuz_hook_parent_entry(service));
    uint32_t bit = vuz_hook_bit(vuz_hook_k(entry, service));
    wr(w + 0x2C, rd(w + 0x2C) & ~bit);
    wr(w + 0x28, bit);
  }
  brdlib_int_unlock(lock);
  e->status &= ~VUZ_ST_ENABLED;
}

int32_t vuz9210_chint_init(int32_t service, int32_t ch, double) {
  board_addr_t w = vuz_hook_regs(vuz_hook_parent_entry(service));
  uint32_t bit = vuz_hook_bit(ch);
  wr(w + 0x2C, rd(w + 0x2C) & ~bit);
  wr(w + 0x28, bit);
  vuz_hook_mark_init(service, ch);
  return 0;
}

vuz_hook_package *vuz9210_chint_hook_package_get(vuz_hook_package *p) {
  *p = {vuz9210_chint_hook, vuz9210_chint_idle_hook, vuz9210_chint_enable, vuz9210_chint_disable, vuz9210_chint_init};
  return p;
}

void vuz9110_lenint_hook(int32_t entry) { vuz9110_serve(entry, vuz_hook_serve); }
void vuz9110_lenint_idle_hook(int32_t entry) { vuz9110_serve(entry, vuz_hook_serve_idle); }

// Enable and disable: the saved level comes back only on enable, so a
// disable after init keeps the level saved at init.
static void vuz9110_switch(int32_t entry, int32_t service, bool on) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  if (on) e->status |= VUZ_ST_ENABLED;
  int32_t ch = vuz_hook_k(entry, service);
  uint32_t lock = brdlib_int_lock();
  if ((e->status & VUZ_ST_HW_INIT) && vuz9110_channel_ok(ch)) {
    int32_t parent = vuz_hook_parent_entry(service);
    board_addr_t w = vuz_hook_regs(parent);
    vuz9110_save(w, ch);
    vuz9110_carry(w, vuz_hook_slot(parent), ch);
    if (on && vuz9110_intlen[ch - 1] != -1) wr(w + 0x38, uint32_t(vuz9110_intlen[ch - 1]));
  }
  brdlib_int_unlock(lock);
  if (!on) e->status &= ~VUZ_ST_ENABLED;
}

void vuz9110_lenint_enable(int32_t entry, int32_t service) { vuz9110_switch(entry, service, true); }
void vuz9110_lenint_disable(int32_t entry, int32_t service) { vuz9110_switch(entry, service, false); }

int32_t vuz9110_lenint_init(int32_t service, int32_t ch, double) {
  if (vuz9110_channel_ok(ch)) {
    int32_t parent = vuz_hook_parent_entry(service);
    board_addr_t w = vuz_hook_regs(parent);
    vuz9110_save(w, ch);
    vuz9110_select(w, ch);
    vuz9110_carry(w, vuz_hook_slot(parent), ch);
  }
  vuz_hook_mark_init(service, ch);
  return 0;
}

vuz_hook_package *vuz9110_lenint_hook_package_get(vuz_hook_package *p) {
  *p = {vuz9110_lenint_hook, vuz9110_lenint_idle_hook, vuz9110_lenint_enable, vuz9110_lenint_disable,
        vuz9110_lenint_init};
  return p;
}
