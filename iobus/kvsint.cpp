// Sub-interrupt receivers over board memory.
#include "iobus/kvsint.h"

#include "platform/board_hw.h"

namespace {

// Implements both receivers over board words, each a 32-bit word at base + 4 x index. An
// acknowledge pass gathers new requests into a two-word pending bitmap and rewinds the decode
// position. Decode calls then return pending numbers in ascending order from that position,
// clearing each one, until they return -1. Every store is followed by a store fence.
constexpr uint32_t KVSINT_WB_IDLE = 4, KVSINT_WB_RECEIVED = 6, KVSINT_WB_REQUEST = 7;

void kvsint_wr(board_addr_t a, uint32_t v) {
  hw_wr32(a, v);
  hw_sfence();
}

// Clipping keeps count inside the two-word bitmaps and the 64-entry state buffer used by the
// word-based acknowledge.
int32_t kvsint_clip(int32_t count) { return count < 1 ? 1 : count > KVSINT_MAX ? KVSINT_MAX : count; }
int32_t kvsint_words(int32_t count) { return (count + 31) / 32; }
uint32_t kvsint_bit(int32_t n) { return 1u << (n % 32); }
// Bits of word w that name sub-interrupts below count.
uint32_t kvsint_valid(int32_t count, int32_t w) {
  int32_t left = count - 32 * w;
  // Example: count 40 gives 0xFFFFFFFF for word 0 and (1 << 8) - 1 = 0xFF for word 1. Toggles at
  // or above count are never marked pending.
  return left >= 32 ? 0xFFFFFFFFu : left <= 0 ? 0u : (1u << left) - 1u;
}

}  // namespace

void kvsint_receiver_init(kvsint_receiver *r, board_addr_t request, board_addr_t ack, int32_t count) {
  *r = {};
  r->request = request;
  r->ack = ack;
  r->count = kvsint_clip(count);
  for (int32_t w = 0; w < kvsint_words(r->count); ++w) {
    r->seen[w] = hw_rd32(request + 4u * uint32_t(w));
    // Echoing the current words tells the sender that everything is acknowledged. Recording them
    // as seen keeps earlier toggles from counting as new requests.
    kvsint_wr(ack + 4u * uint32_t(w), r->seen[w]);
  }
}

void kvsint_acknowledge(kvsint_receiver *r) {
  if (!r) return;
  r->pos = 0;
  for (int32_t w = 0; w < kvsint_words(r->count); ++w) {
    uint32_t v = hw_rd32(r->request + 4u * uint32_t(w));
    // A request is a bit that changed since the last pass: seen 0b0101 and read 0b0110 mark
    // sub-interrupts 0 and 1. Pending bits build up until decode returns them.
    r->pending[w] |= (v ^ r->seen[w]) & kvsint_valid(r->count, w);
    r->seen[w] = v;
    kvsint_wr(r->ack + 4u * uint32_t(w), v);
  }
}

int32_t kvsint_decode(kvsint_receiver *r) {
  if (!r) return -1;
  for (int32_t n = r->pos; n < r->count; ++n) {
    uint32_t b = kvsint_bit(n);
    // A disabled sub-interrupt keeps its pending bit, so its request is not lost while it is
    // disabled.
    if (r->pending[n / 32] & r->enabled[n / 32] & b) {
      r->pending[n / 32] &= ~b;
      r->pos = n + 1;
      return n;
    }
  }
  r->pos = r->count;
  return -1;
}

void kvsint_subint_enable(kvsint_receiver *r, int32_t n) {
  if (r && n >= 0 && n < r->count) r->enabled[n / 32] |= kvsint_bit(n);
}

void kvsint_subint_disable(kvsint_receiver *r, int32_t n) {
  if (r && n >= 0 && n < r->count) r->enabled[n / 32] &= ~kvsint_bit(n);
}

void kvsint_subint_reset(kvsint_receiver *r, int32_t n) {
  if (!r) return;
  kvsint_acknowledge(r);
  if (n >= 0 && n < r->count) r->pending[n / 32] &= ~kvsint_bit(n);
}

void kvsint_wb_receiver_init(kvsint_wb_receiver *r, board_addr_t states, board_addr_t enables, int32_t count) {
  *r = {};
  r->states = states;
  r->enables = enables;
  r->count = kvsint_clip(count);
  for (int32_t n = 0; n < r->count; ++n) {
    kvsint_wr(states + 4u * uint32_t(n), KVSINT_WB_IDLE);
    kvsint_wr(enables + 4u * uint32_t(n), 0);
  }
}

void kvsint_wb_acknowledge(kvsint_wb_receiver *r) {
  if (!r) return;
  r->pos = 0;
  uint32_t st[KVSINT_MAX];
  // All state words are read before any is written, so one pass works on a single snapshot. A
  // request written after the read waits for the next acknowledge.
  for (int32_t n = 0; n < r->count; ++n) st[n] = hw_rd32(r->states + 4u * uint32_t(n));
  for (int32_t n = 0; n < r->count; ++n) {
    if (st[n] != KVSINT_WB_REQUEST) continue;
    kvsint_wr(r->states + 4u * uint32_t(n), KVSINT_WB_RECEIVED);
    r->pending[n / 32] |= kvsint_bit(n);
  }
}

int32_t kvsint_wb_decode(kvsint_wb_receiver *r) {
  if (!r) return -1;
  for (int32_t n = r->pos; n < r->count; ++n) {
    uint32_t b = kvsint_bit(n);
    if (r->pending[n / 32] & b) {
      r->pending[n / 32] &= ~b;
      r->pos = n + 1;
      return n;
    }
  }
  r->pos = r->count;
  return -1;
}

void kvsint_wb_subint_enable(kvsint_wb_receiver *r, int32_t n) {
  if (r && n >= 0 && n < r->count) kvsint_wr(r->enables + 4u * uint32_t(n), 1);
}

void kvsint_wb_subint_disable(kvsint_wb_receiver *r, int32_t n) {
  if (r && n >= 0 && n < r->count) kvsint_wr(r->enables + 4u * uint32_t(n), 0);
}

void kvsint_wb_subint_reset(kvsint_wb_receiver *r, int32_t n) {
  if (!r || n < 0 || n >= r->count) return;
  board_addr_t a = r->states + 4u * uint32_t(n);
  // Only a word still in state 7 goes back to idle. A word an acknowledge already set to received
  // (6) keeps that state, and the pending bit is not changed.
  if (hw_rd32(a) == KVSINT_WB_REQUEST) kvsint_wr(a, KVSINT_WB_IDLE);
}
