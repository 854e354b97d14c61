// Sub-interrupt receivers carried over board memory: a board's sender raises
// numbered sub-interrupts on one slave interrupt, the receiver finds them.
//
// Bit-based: one toggle bit per sub-interrupt in request words the sender
// writes; the receiver echoes them to acknowledge words so that the sender
// can raise them again. Word-based: one state word per sub-interrupt (4
// idle, 7 requested by the sender, 6 received) and one enable flag word per
// sub-interrupt that the sender reads.
#pragma once

#include <cstdint>

#include "platform/board_addr.h"

constexpr int32_t KVSINT_MAX = 64;

struct kvsint_receiver {
  board_addr_t request;   // request words (2 for more than 32 sub-interrupts)
  board_addr_t ack;       // acknowledge words
  int32_t count;          // sub-interrupts 0 .. count - 1
  int32_t pos;            // decode position
  uint32_t seen[2];       // request words at the last acknowledge
  uint32_t pending[2];
  uint32_t enabled[2];
};

struct kvsint_wb_receiver {
  board_addr_t states;    // state words, one per sub-interrupt
  board_addr_t enables;   // enable flag words, one per sub-interrupt
  int32_t count;
  int32_t pos;
  uint32_t pending[2];
};

// [bg] Sets a receiver up on the board words (count clipped to 1..64): all
// sub-interrupts disabled, nothing pending, the current request words taken
// as seen (word-based: every state word idle).
void kvsint_receiver_init(kvsint_receiver *r, board_addr_t request, board_addr_t ack, int32_t count);
void kvsint_wb_receiver_init(kvsint_wb_receiver *r, board_addr_t states, board_addr_t enables, int32_t count);

// All [any], no lock; the caller serialises a receiver's users (its hook
// runs with interrupts disabled). A missing receiver or a sub-interrupt
// number out of range is ignored (decode: -1).
// Restarts decoding at 0, adds the requests toggled since the last
// acknowledge to the pending set and echoes the request words.
void kvsint_acknowledge(kvsint_receiver *r);
// Next pending and enabled sub-interrupt from the decode position on, its
// pending bit cleared; -1 none.
int32_t kvsint_decode(kvsint_receiver *r);
void kvsint_subint_enable(kvsint_receiver *r, int32_t n);
void kvsint_subint_disable(kvsint_receiver *r, int32_t n);
// Acknowledges, then drops a pending request of n.
void kvsint_subint_reset(kvsint_receiver *r, int32_t n);

// Restarts decoding, reads all state words and turns each request (7) into
// received (6), marking it pending.
void kvsint_wb_acknowledge(kvsint_wb_receiver *r);
// Next pending sub-interrupt from the decode position on (the enable flag
// is the sender's to honour), cleared; -1 none.
int32_t kvsint_wb_decode(kvsint_wb_receiver *r);
void kvsint_wb_subint_enable(kvsint_wb_receiver *r, int32_t n);
void kvsint_wb_subint_disable(kvsint_wb_receiver *r, int32_t n);
// Returns the state word of n to idle (4) when it still holds a request (7).
void kvsint_wb_subint_reset(kvsint_wb_receiver *r, int32_t n);
