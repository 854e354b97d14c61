// Timing and counter boards on the LNK bus (KV8120, KV9110): the channel and
// board records their interrupt hook packages read, and the length reads.
#pragma once

#include <cstdint>

#include "platform/board_addr.h"

struct kv8120_channel {
  int32_t length_carry;   // carried-over length added to the next read
  int32_t reserve_level;  // count at which the channel is served again; 0 or less off
};
// Index slot x 8 + channel - 1; none = no record.
extern kv8120_channel *kv8120_pp[128];

struct kv9110_board {
  int32_t word[128];      // words 112..127: carried-over lengths of channels 1..16
};
// Index slot; none = no record.
extern kv9110_board *kv9110_pp[16];

// [any] base = the slot's register window (0x11000000 + 64 x slot), n =
// channel - 1. (9-bit count + carried-over length), 511 at 512 or more.
int32_t kv8120_length_sread(board_addr_t base, int32_t n);
int32_t kv9110_length_read(board_addr_t base, int32_t n);
