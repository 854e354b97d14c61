// Hook packages of the counter boards KV9210 and KV9110: their sources are
// channels 1..16, read and acknowledged in the slot's register window.
#include "rt/vuz_hook.h"

#include "rt/vuz_internal.h"
#include "drivers/kvtiming.h"

// Bits 0..7 hold the saved rising-edge enables and bits 8..15 the saved mark; the falling mask has
// no mark of its own, so the mark is only ever read from here.
int32_t vuz8120_rise_mask = 0;
int32_t vuz8120_fall_mask = 0;
// Filled by vuz9110_save and written back to the board on enable; -1 means no level was saved.
int32_t vuz9110_intlen[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

namespace {

// A device that never stops reporting must not hold the core for ever.
constexpr int32_t VUZ_HOOK_MAX_PASSES = 64;

board_addr_t vuz_hook_regs(int32_t lnk_entry) { return vuz_hook_reg_window(lnk_entry); }

uint32_t rd(board_addr_t a) { return hw_rd32(a); }
// The store fence keeps the board writes in program order, and the sequences below rely on that
// order.
void wr(board_addr_t a, uint32_t v) {
  hw_wr32(a, v);
  hw_sfence();
}

// Channels outside 1..32 give 0, so writes built with it touch no channel bit. Example: channel 5
// gives 0x10.
uint32_t vuz_hook_bit(int32_t ch) { return (ch >= 1 && ch <= 32) ? 1u << (ch - 1) : 0u; }


// A board that never reports its command word idle (absent, or broken) must
// not hang the interrupt handler: the wait gives up after this many reads.
constexpr int32_t VUZ_HOOK_MAX_SPINS = 100000;

// --- KV8120 ------------------------------------------------------------------

bool vuz8120_channel_ok(int32_t ch) { return ch >= 1 && ch <= 8; }

// Eight channel records per slot; an entry may be null, and both callers check for that.
kv8120_channel *vuz8120_rec(int32_t slot, int32_t ch) { return kv8120_pp[slot * 8 + ch - 1]; }

// Waits until the low 7 bits of the word at 0x10 read zero, giving up after VUZ_HOOK_MAX_SPINS
// reads; the caller is not told which of the two ended the wait.
void vuz8120_wait_idle(board_addr_t w) {
  for (int32_t i = 0; i < VUZ_HOOK_MAX_SPINS && (rd(w + 0x10) & 0x7F) != 0; ++i) {
  }
}

// The count is read from the board even when there is no record to store it in.
void vuz8120_take_length(board_addr_t w, int32_t slot, int32_t ch) {
  int32_t len = kv8120_length_sread(w, ch - 1);
  if (kv8120_channel *p = vuz8120_rec(slot, ch)) p->length_carry = len;
}

// Switches the channel's edges off (saving those that were on), drops its
// pending request and takes its count. r and f: the edge enables found.
void vuz8120_quiet(board_addr_t w, int32_t slot, int32_t ch, uint32_t *r, uint32_t *f) {
  uint32_t b = vuz_hook_bit(ch);
  *r = rd(w + 0x20);
  *f = rd(w + 0x24);
  // Saves only while the channel has an edge on. A second quiet, finding the edges already off,
  // therefore keeps the edges saved earlier, and enable can still restore them.
  if ((*r | *f) & b) {
    // Example: channel 3 gives b = 4, so bit 2 takes the rising edge found and bit 10 (0x400)
    // marks the channel as saved.
    vuz8120_rise_mask = int32_t((uint32_t(vuz8120_rise_mask) & ~b) | (*r & b) | (b << 8));
    vuz8120_fall_mask = int32_t((uint32_t(vuz8120_fall_mask) & ~b) | (*f & b));
    wr(w + 0x20, *r & ~b);
    wr(w + 0x24, *f & ~b);
  }
  // Writes back bits 16..23 of the current word with only this channel's bit, so the requests of
  // the other channels are left standing.
  wr(w + 0x3C, (rd(w + 0x3C) & 0xFF0000u) | b);
  wr(w + 0x10, uint32_t(ch + 7));
  wr(w + 0x28, uint32_t(0x1FF9 + 16 * ch));
  vuz8120_take_length(w, slot, ch);
  wr(w + 0x10, uint32_t(ch + 15));
}

// The status word is read and written back once, and bits 0..7 give the channels to serve. A
// channel can be put back in pending below, so the outer loop repeats until nothing is pending or
// VUZ_HOOK_MAX_PASSES passes have run.
void vuz8120_serve(int32_t lnk_entry, void (*serve)(int32_t, int32_t)) {
  int32_t s = vuz_task_mapping_table[lnk_entry].hook_service;
  board_addr_t w = vuz_hook_regs(lnk_entry);
  int32_t slot = vuz_hook_slot(lnk_entry);
  uint32_t st = rd(w + 0x3C);
  wr(w + 0x3C, st & 0x00FF00FFu);
  uint32_t pending = st & 0xFF;
  for (int32_t pass = 0; pending && pass < VUZ_HOOK_MAX_PASSES; ++pass) {
    for (int32_t ch = 1; ch <= 8; ++ch) {
      uint32_t b = vuz_hook_bit(ch);
      if (!(pending & b)) continue;
      // Cleared before service so that only the reserve check below can make this channel run
      // again.
      pending &= ~b;
      wr(w + 0x28, uint32_t(0x1FF9 + 16 * ch));
      wr(w + 0x10, uint32_t(ch + 7));
      vuz8120_wait_idle(w);
      vuz8120_take_length(w, slot, ch);
      vuz8120_wait_idle(w);
      wr(w + 0x10, uint32_t(ch + 15));
      const kv8120_channel *p = vuz8120_rec(slot, ch);
      if (p && p->reserve_level > 0) {
        vuz8120_wait_idle(w);
        wr(w + 0x10, uint32_t(ch + 7));
        vuz8120_wait_idle(w);
        // Example: reserve_level 4 and a low byte of 6 put the channel back in pending, so it is
        // served again in the next pass.
        if (int32_t(rd(w + 0x08) & 0xFF) >= p->reserve_level) pending |= b;
      }
      // Here k is the channel number 1..8 itself.
      serve(s, ch);
    }
  }
  vuz_hook_finish();
}

// --- KV9210 ------------------------------------------------------------------

void vuz9210_serve(int32_t lnk_entry, void (*serve)(int32_t, int32_t)) {
  int32_t s = vuz_task_mapping_table[lnk_entry].hook_service;
  board_addr_t w = vuz_hook_regs(lnk_entry);
  // A channel counts only when its bit is set both in the mask word at 0x2C and in the request
  // word at 0x28.
  uint32_t pending = rd(w + 0x2C) & rd(w + 0x28) & 0xFFFF;
  for (int32_t pass = 0; pending && pass < VUZ_HOOK_MAX_PASSES; ++pass) {
    // All pending requests are dropped before any is served, so a request arriving during service
    // shows up at the re-read below.
    wr(w + 0x28, pending);
    for (int32_t ch = 1; ch <= 16; ++ch)
      if (pending & vuz_hook_bit(ch)) serve(s, ch);
    pending = rd(w + 0x2C) & rd(w + 0x28) & 0xFFFF;
  }
  vuz_hook_finish();
}

// --- KV9110 ------------------------------------------------------------------

void vuz9110_select(board_addr_t w, int32_t ch) { wr(w + 0x24, (rd(w + 0x24) & ~0xFu) | uint32_t(ch - 1)); }

// Channel ch is stored in word 111 + ch (112..127); with no board record the store is skipped, but
// the word at 0x34 is still zeroed.
void vuz9110_carry(board_addr_t w, int32_t slot, int32_t ch) {
  int32_t len = kv9110_length_read(w, ch - 1);
  if (kv9110_board *b = kv9110_pp[slot]) b->word[111 + ch] = len;
  wr(w + 0x34, 0);
}

// Moves a non-zero level from the board into vuz9110_intlen and clears it on the board; a zero
// level leaves the earlier saved value in place.
void vuz9110_save(board_addr_t w, int32_t ch) {
  vuz9110_select(w, ch);
  uint32_t level = rd(w + 0x38);
  if (level != 0) {
    vuz9110_intlen[ch - 1] = int32_t(level);
    wr(w + 0x38, 0);
  }
}

// Each channel is checked once per call, with no repeat pass. Example: level 10 and a reading of
// 12 at 0x34 serve the channel, and the carry then zeroes that reading.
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

// Enabled is set before the lock and the board is touched only after init has marked the entry:
// mask the channel, drop its request, then unmask it.
void vuz9210_chint_enable(int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  e->status |= VUZ_ST_ENABLED;
  uint32_t lock = brdlib_int_lock();
  if (e->status & VUZ_ST_HW_INIT) {
    board_addr_t w = vuz_hook_regs(vuz_hook_parent_entry(service));
    // Here k is the channel 1..16; k 0 gives bit 0, so no channel bit is changed.
    uint32_t bit = vuz_hook_bit(vuz_hook_k(entry, service));
    uint32_t m = rd(w + 0x2C) & ~bit;
    wr(w + 0x2C, m);
    wr(w + 0x28, bit);  // an old request must not fire
    wr(w + 0x2C, m | bit);
  }
  brdlib_int_unlock(lock);
}

// Enabled is cleared only after the board is masked and unlocked.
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

// Masks the channel and drops its request before marking it initialised, so the first enable
// starts from a quiet channel.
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
    // A channel that never had a level saved (-1) is left without a level.
    if (on && vuz9110_intlen[ch - 1] != -1) wr(w + 0x38, uint32_t(vuz9110_intlen[ch - 1]));
  }
  brdlib_int_unlock(lock);
  if (!on) e->status &= ~VUZ_ST_ENABLED;
}

void vuz9110_lenint_enable(int32_t entry, int32_t service) { vuz9110_switch(entry, service, true); }
void vuz9110_lenint_disable(int32_t entry, int32_t service) { vuz9110_switch(entry, service, false); }

// An invalid channel touches no register but is still marked initialised.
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

void vuz8120_lenint_hook(int32_t entry) { vuz8120_serve(entry, vuz_hook_serve); }
void vuz8120_lenint_idle_hook(int32_t entry) { vuz8120_serve(entry, vuz_hook_serve_idle); }

// Quiet runs first, switching the edges off (saving any that are on), dropping the request and
// taking the count. The saved edges are written back only when the channel's mark bit is set.
void vuz8120_lenint_enable(int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  e->status |= VUZ_ST_ENABLED;
  int32_t ch = vuz_hook_k(entry, service);
  uint32_t lock = brdlib_int_lock();
  if ((e->status & VUZ_ST_HW_INIT) && vuz8120_channel_ok(ch)) {
    int32_t parent = vuz_hook_parent_entry(service);
    board_addr_t w = vuz_hook_regs(parent);
    uint32_t r, f, b = vuz_hook_bit(ch);
    vuz8120_quiet(w, vuz_hook_slot(parent), ch, &r, &f);
    if (uint32_t(vuz8120_rise_mask) & (b << 8)) {
      wr(w + 0x20, r | (uint32_t(vuz8120_rise_mask) & b));
      wr(w + 0x24, f | (uint32_t(vuz8120_fall_mask) & b));
    }
  }
  brdlib_int_unlock(lock);
}

// Quiet saves the edges that are on, so a later enable restores them.
void vuz8120_lenint_disable(int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  int32_t ch = vuz_hook_k(entry, service);
  uint32_t lock = brdlib_int_lock();
  if ((e->status & VUZ_ST_HW_INIT) && vuz8120_channel_ok(ch)) {
    int32_t parent = vuz_hook_parent_entry(service);
    uint32_t r, f;
    vuz8120_quiet(vuz_hook_regs(parent), vuz_hook_slot(parent), ch, &r, &f);
  }
  brdlib_int_unlock(lock);
  e->status &= ~VUZ_ST_ENABLED;
}

// Saves the edges found before init, so the first enable turns the same edges back on.
int32_t vuz8120_lenint_init(int32_t service, int32_t ch, double) {
  if (vuz8120_channel_ok(ch)) {
    int32_t parent = vuz_hook_parent_entry(service);
    uint32_t r, f;
    vuz8120_quiet(vuz_hook_regs(parent), vuz_hook_slot(parent), ch, &r, &f);
  }
  vuz_hook_mark_init(service, ch);
  return 0;
}

vuz_hook_package *vuz8120_lenint_hook_package_get(vuz_hook_package *p) {
  *p = {vuz8120_lenint_hook, vuz8120_lenint_idle_hook, vuz8120_lenint_enable, vuz8120_lenint_disable,
        vuz8120_lenint_init};
  return p;
}
