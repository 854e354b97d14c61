// KV8430 LIN board: interrupt objects and the interrupt words.
#include "drivers/kvlin.h"

#include "platform/board_hw.h"

namespace {

// Per-slot board state: up is set only by kvlin_board_init, and objects[0..count) holds the
// registered objects in order of registration, with nothing ever removed.
struct kvlin_board {
  bool up;
  int32_t count;
  kvlin_interrupt *objects[KVLIN_MAX_INTERRUPTS];
};

kvlin_board kvlin_boards[16];

// Slot memory window; for example, slot 2 gives 0x8000000 + 2 x 0x800000 = 0x9000000.
board_addr_t kvlin_mem(int32_t slot) { return 0x8000000u + 0x800000u * uint32_t(slot); }

// Null for a slot outside 0..15 or a board that kvlin_board_init has not brought up.
kvlin_board *kvlin_board_of(int32_t slot) {
  return (slot >= 0 && slot < 16 && kvlin_boards[slot].up) ? &kvlin_boards[slot] : nullptr;
}

// Linear search in registration order, so when the same id is registered twice the first object
// wins.
kvlin_interrupt *kvlin_find(kvlin_board *b, int32_t id) {
  for (int32_t i = 0; i < b->count; ++i)
    if (b->objects[i]->id == id) return b->objects[i];
  return nullptr;
}

int32_t kvlin_switch(int32_t slot, kvlin_interrupt *obj, bool on) {
  if (!obj || obj->id < 0 || obj->id >= KVLIN_MAX_INTERRUPTS) return 0;
  // Enable word 0x800 + 4 x (id / 32), bit id % 32; for example, id 70 gives word 0x808, bit 6.
  board_addr_t a = kvlin_mem(slot) + 0x800u + 4u * uint32_t(obj->id / 32);
  uint32_t b = 1u << (obj->id % 32);
  // Read-modify-write leaves the other 31 enable bits as they were, but it is not atomic against
  // another caller on the same word.
  hw_wr32(a, on ? hw_rd32(a) | b : hw_rd32(a) & ~b);
  hw_sfence();
  return 1;
}

}  // namespace

int32_t kvlin_board_init(int32_t slot) {
  if (slot < 0 || slot > 15) return -1;
  kvlin_boards[slot].up = true;
  kvlin_boards[slot].count = 0;
  // Clears all 64 enable words (2048 / 32); a second init also drops every earlier registration by
  // resetting count.
  for (uint32_t w = 0; w < KVLIN_MAX_INTERRUPTS / 32; ++w) hw_wr32(kvlin_mem(slot) + 0x800u + 4u * w, 0);
  hw_sfence();
  return 0;
}

int32_t kvlin_interrupt_register(int32_t slot, kvlin_interrupt *obj) {
  kvlin_board *b = kvlin_board_of(slot);
  if (!b) return 120;
  // The count check keeps objects within the array; the same record may still be added more than
  // once.
  if (!obj || obj->id < 0 || obj->id >= KVLIN_MAX_INTERRUPTS || b->count >= KVLIN_MAX_INTERRUPTS) return -1;
  b->objects[b->count++] = obj;
  return 0;
}

int32_t kvlin_interrupt_hw_enable(int32_t slot, kvlin_interrupt *obj) { return kvlin_switch(slot, obj, true); }
int32_t kvlin_interrupt_hw_disable(int32_t slot, kvlin_interrupt *obj) { return kvlin_switch(slot, obj, false); }

int32_t kvlin_interrupt_decode(int32_t board) {
  if (!kvlin_board_of(board)) return -1;
  uint32_t v = hw_rd32(kvlin_mem(board) + 0x44);
  // An all-ones read counts as a read error and a clear bit 31 as none; 0x80000005 yields
  // interrupt 5.
  if (v == 0xFFFFFFFFu || !(v & 0x80000000u)) return -1;
  return int32_t(v & 0x7FF);
}

int32_t kvlin_interrupt_enable(int32_t board, int32_t id) {
  kvlin_board *b = kvlin_board_of(board);
  if (!b) return 120;
  kvlin_interrupt *o = kvlin_find(b, id);
  // An unregistered id returns 0, the same as a function that returns 0.
  if (!o) return 0;
  return o->enable ? o->enable(board, o) : 200;
}

int32_t kvlin_interrupt_disable(int32_t board, int32_t id) {
  kvlin_board *b = kvlin_board_of(board);
  if (!b) return 120;
  kvlin_interrupt *o = kvlin_find(b, id);
  if (!o) return 0;
  return o->disable ? o->disable(board, o) : 200;
}

// The value read is discarded; only the read's clearing effect is wanted.
void kv8430_dpmem_interrupt_clear(board_addr_t window) { (void)hw_rd32(window + 0x40); }
