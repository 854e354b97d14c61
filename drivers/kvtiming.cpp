// Length reads of the timing and counter boards.
#include "drivers/kvtiming.h"

#include "platform/board.h"

kv8120_channel *kv8120_pp[128];
kv9110_board *kv9110_pp[16];

// Slot from a register-window address; 0x110000C0 gives (0xC0 >> 6) & 0xF = 3.
static int32_t kvtiming_slot(board_addr_t base) { return int32_t(((base - 0x11000000u) >> 6) & 0xF); }

static int32_t kvtiming_clip(int32_t v) { return v >= 512 ? 511 : v; }

int32_t kv8120_length_sread(board_addr_t base, int32_t n) {
  int32_t v = int32_t(hw_rd32(base + 0x08) & 0x1FF);
  // With n out of range, the count is returned without any carried-over length.
  if (n < 0 || n > 7) return kvtiming_clip(v);
  // Channel record at slot x 8 + n; a missing record adds nothing.
  const kv8120_channel *c = kv8120_pp[kvtiming_slot(base) * 8 + n];
  return kvtiming_clip(v + (c ? c->length_carry : 0));
}

int32_t kv9110_length_read(board_addr_t base, int32_t n) {
  int32_t v = int32_t(hw_rd32(base + 0x34) & 0x1FF);
  if (n < 0 || n > 15) return kvtiming_clip(v);
  const kv9110_board *b = kv9110_pp[kvtiming_slot(base)];
  // Channel n's carried-over length is word 112 + n of the board record.
  return kvtiming_clip(v + (b ? b->word[112 + n] : 0));
}
