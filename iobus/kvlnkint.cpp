// LNK I/O bus: slot list, slave interrupt units and their interrupt lines,
// the acknowledge spin lock shared between cores.
#include <atomic>

#include "iobus/kvlnk.h"
#include "rt/brdlib_int.h"
#include "rt/kvts.h"
#include "rt/kvvcm.h"

// Maps LNK board addresses to slots and programs each slot's slave interrupt unit through its
// registers at 0x11000000 + 64 x slot. Mask changes go through a per-slot shadow, so one bit can
// change without reading the register back. A slot's board type comes from a slot list found by
// module id: two 32-bit words per slot, with the type first. The spin lock counts a positive byte
// as free, takes it by swapping in 0, and returns -57 once the timestamp interval passes 1.0.
uint32_t lnk_peripheral_init = 0;
int32_t lnkint_lost_int_counter = 0;
int32_t lnkint_icu_not_responding_counter = 0;
volatile uint8_t lnk_spinlock_int_ack = 1;

static lnkint_handler_t lnkint_vectors[128];
// Shadow copies of the slave units' mask registers.
static uint32_t lnkint_mask_shadow[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

static constexpr uint32_t LNK_SLOT_LIST_ID = 4097;
static constexpr board_addr_t LNK_REG_BASE = 0x11000000;

// The list must hold at least 16 x 8 bytes, which is 16 pairs of int32. Slot 5 reads list[10]. A
// slot out of range or a missing list gives -1.
int32_t lnk_board_type_from_slot_get(int32_t slot) {
  if (slot < 0 || slot > 15) return -1;
  vcm_module_entry *rec = vcm_module_find(LNK_SLOT_LIST_ID, nullptr);
  if (!rec || rec->memory_size < 16 * 8) return -1;
  const int32_t *list = static_cast<const int32_t *>(vcm_memory_ptr_get(rec));
  return list ? list[slot * 2] : -1;
}

int32_t lnk_spin_lock(volatile uint8_t *lock) {
  ts_timestamp start, now;
  ts_timestamp_read(&start);
  for (;;) {
    // The exchange tests and takes the lock in one step, and only the caller that reads back a
    // positive value owns it. A loser writes 0 onto a lock that already holds 0, so a held lock
    // stays held.
    uint8_t old = __atomic_exchange_n(lock, uint8_t(0), __ATOMIC_ACQ_REL);
    if (int8_t(old) > 0) return 0;
    ts_timestamp_read(&now);
    if (ts_timestamp_interval(&start, &now) > 1.0) return -57;
  }
}

void lnk_spin_unlock(volatile uint8_t *lock) { __atomic_store_n(lock, uint8_t(1), __ATOMIC_RELEASE); }

// Slot of a base: register form 0x11000000 + 64 x slot, else a memory
// window with the slot in bits 23 to 26.
static int32_t lnkint_slot_of(board_addr_t base) {
  // Example: 0x110000C0 is slot 3 (0xC0 >> 6). 0x11800000 lies outside the 0x400-byte register
  // range, so it uses bits 23 to 26 and also gives slot 3.
  if (base >= LNK_REG_BASE && base < LNK_REG_BASE + 0x400) return int32_t((base >> 6) & 0xF);
  return int32_t((base >> 23) & 0xF);
}

static board_addr_t lnkint_regs(int32_t slot) { return LNK_REG_BASE + 64u * uint32_t(slot); }

static bool lnkint_virtual_slot(int32_t slot) { return lnk_board_type_from_slot_get(slot) == -3; }

int32_t lnkint_slave_int_init(board_addr_t base, int32_t n) {
  if (n < 0 || n > 7) return 1;
  int32_t slot = lnkint_slot_of(base);
  // One LNK line per slave unit; the slot's line is kept once assigned.
  hw_wr32(lnkint_regs(slot) + LNK_SLOT_SI_LINE, uint32_t(slot & 7));
  hw_sfence();
  return 0;
}

static void lnkint_mask_change(board_addr_t base, int32_t n, bool enable) {
  if (n < 0 || n > 7) return;
  int32_t slot = lnkint_slot_of(base);
  if (lnkint_virtual_slot(slot)) return;
  uint32_t lock = brdlib_int_lock();
  uint32_t &m = lnkint_mask_shadow[slot];
  // A set bit masks the source, so enabling clears bit n and disabling sets it. The shadow starts
  // with sources 0..7 masked. Virtual slots are left alone. The interrupt lock keeps the shadow
  // update and the register write together.
  m = enable ? (m & ~(1u << n)) : (m | (1u << n));
  hw_wr32(lnkint_regs(slot) + LNK_SLOT_SI_MASK, m);
  hw_sfence();
  brdlib_int_unlock(lock);
}

void lnkint_enable_slave_int(board_addr_t base, int32_t n) { lnkint_mask_change(base, n, true); }
void lnkint_disable_slave_int(board_addr_t base, int32_t n) { lnkint_mask_change(base, n, false); }

int32_t lnkint_get_assigned_int_line(board_addr_t base) {
  return int32_t(hw_rd32(lnkint_regs(lnkint_slot_of(base)) + LNK_SLOT_SI_LINE) & 7u);
}

lnkint_handler_t lnkint_vector_get(int32_t index) {
  return (index >= 0 && index < 128) ? lnkint_vectors[index] : nullptr;
}

void lnkint_vector_set(int32_t index, lnkint_handler_t handler) {
  if (index >= 0 && index < 128) lnkint_vectors[index] = handler;
}
