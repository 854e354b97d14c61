// A/D board KV5140 on the LNK bus: the interrupt sources of its converter
// channels 1 to 16, per source kind an enable word and a status word in the
// slot's memory window (board = 0x8000000 + slot x 0x800000).
#pragma once

#include <cstdint>

#include "platform/board_addr.h"

enum kv5140_int_kind : int32_t {
  KV5140_BURST_START = 0,     // enable 0x404, status 0x408
  KV5140_DATA_READY = 1,      // enable 0x414, status 0x418
  KV5140_DATA_LOST = 2,       // enable 0x424, status 0x428
  KV5140_CONV_TRIGGER_OVFL = 3,  // enable 0x434, status 0x438
};

// All [any], no lock (callers that share the words with the interrupt take
// one). Channels outside 1..16 and kinds outside 0..3 are ignored.
// Pending: the number 1..16 of a pending channel, 0 none.
int32_t kv5140_int_pending(board_addr_t board, int32_t kind);
void kv5140_int_ack(board_addr_t board, int32_t kind, int32_t c);
void kv5140_int_enable(board_addr_t board, int32_t kind, int32_t c);
void kv5140_int_disable(board_addr_t board, int32_t kind, int32_t c);

int32_t kv5140_burst_start_int_pending(board_addr_t board);
void kv5140_burst_start_int_ack(board_addr_t board, int32_t c);
void kv5140_burst_start_int_enable(board_addr_t board, int32_t c);
void kv5140_burst_start_int_disable(board_addr_t board, int32_t c);
int32_t kv5140_data_ready_int_pending(board_addr_t board);
void kv5140_data_ready_int_ack(board_addr_t board, int32_t c);
void kv5140_data_ready_int_enable(board_addr_t board, int32_t c);
void kv5140_data_ready_int_disable(board_addr_t board, int32_t c);
int32_t kv5140_data_lost_int_pending(board_addr_t board);
void kv5140_data_lost_int_ack(board_addr_t board, int32_t c);
void kv5140_data_lost_int_enable(board_addr_t board, int32_t c);
void kv5140_data_lost_int_disable(board_addr_t board, int32_t c);
int32_t kv5140_conv_trigger_ovfl_int_pending(board_addr_t board);
void kv5140_conv_trigger_ovfl_int_ack(board_addr_t board, int32_t c);
void kv5140_conv_trigger_ovfl_int_enable(board_addr_t board, int32_t c);
void kv5140_conv_trigger_ovfl_int_disable(board_addr_t board, int32_t c);
