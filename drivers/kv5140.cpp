// KV5140 interrupt sources: enable word at 0x404 + 0x10 x kind, status word
// 4 bytes above it (bits 27 to 31: a pending channel's number).
#include "drivers/kv5140.h"

#include "platform/board_hw.h"

namespace {

// Only kinds 0 to 3 and channels 1 to 16 pass; the public calls ignore anything else.
bool kv5140_ok(int32_t kind, int32_t c) { return kind >= 0 && kind <= 3 && c >= 1 && c <= 16; }
// Each kind's words are 0x10 apart: for kind 2, enable is at board + 0x424 and status at board +
// 0x428.
board_addr_t kv5140_enable_reg(board_addr_t board, int32_t kind) { return board + 0x404u + 0x10u * uint32_t(kind); }
board_addr_t kv5140_status_reg(board_addr_t board, int32_t kind) { return kv5140_enable_reg(board, kind) + 4; }

// A store fence follows every write, which orders it before any later access to the board.
void kv5140_wr(board_addr_t a, uint32_t v) {
  hw_wr32(a, v);
  hw_sfence();
}

}  // namespace

int32_t kv5140_int_pending(board_addr_t board, int32_t kind) {
  if (kind < 0 || kind > 3) return 0;
  // Bits 27 to 31 move down to 0 to 31; per the header they hold a pending channel number from 1
  // to 16, or 0 for none.
  return int32_t(hw_rd32(kv5140_status_reg(board, kind)) >> 27);
}

void kv5140_int_ack(board_addr_t board, int32_t kind, int32_t c) {
  // Acknowledging writes the channel's single bit to the status word; channel 3 writes 0x4,
  // channel 16 writes 0x8000.
  if (kv5140_ok(kind, c)) kv5140_wr(kv5140_status_reg(board, kind), (1u << (c - 1)) & 0xFFFFu);
}

void kv5140_int_enable(board_addr_t board, int32_t kind, int32_t c) {
  if (!kv5140_ok(kind, c)) return;
  board_addr_t a = kv5140_enable_reg(board, kind);
  // The read-modify-write keeps the enable bits of the other channels; between the read and the
  // write it is not atomic.
  kv5140_wr(a, hw_rd32(a) | (1u << (c - 1)));
}

void kv5140_int_disable(board_addr_t board, int32_t kind, int32_t c) {
  if (!kv5140_ok(kind, c)) return;
  board_addr_t a = kv5140_enable_reg(board, kind);
  kv5140_wr(a, hw_rd32(a) & ~(1u << (c - 1)));
}

// Each kind gets four wrappers that fix the kind argument and forward to the general functions.
#define KV5140_KIND_FUNCTIONS(name, kind)                                                          \
  int32_t kv5140_##name##_int_pending(board_addr_t b) { return kv5140_int_pending(b, kind); }     \
  void kv5140_##name##_int_ack(board_addr_t b, int32_t c) { kv5140_int_ack(b, kind, c); }         \
  void kv5140_##name##_int_enable(board_addr_t b, int32_t c) { kv5140_int_enable(b, kind, c); }   \
  void kv5140_##name##_int_disable(board_addr_t b, int32_t c) { kv5140_int_disable(b, kind, c); }

KV5140_KIND_FUNCTIONS(burst_start, KV5140_BURST_START)
KV5140_KIND_FUNCTIONS(data_ready, KV5140_DATA_READY)
KV5140_KIND_FUNCTIONS(data_lost, KV5140_DATA_LOST)
KV5140_KIND_FUNCTIONS(conv_trigger_ovfl, KV5140_CONV_TRIGGER_OVFL)
