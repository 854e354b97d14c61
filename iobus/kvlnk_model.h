// Test and launcher access to the link-port and LNK-slot device models.
#pragma once
#include <cstdint>

uint32_t kvlnk_model_ipi_sent(int32_t port, int32_t n);   // IPIs sent over a port
void kvlnk_model_reset(void);
void kvlnk_model_sint_raise(int32_t port, int32_t j);      // the far side raises sub-interrupt j
uint32_t kvlnk_model_slot_eoi(int32_t slot);               // end-of-interrupt commands seen
void kvlnk_model_slot_request_lost(int32_t slot, int32_t lost);
// Board behaviour of a slot's registers (board type index, 0 none) and raw
// register access as the board itself sets and sees them.
void kvlnk_model_slot_board_set(int32_t slot, int32_t board_type);
void kvlnk_model_slot_reg_set(int32_t slot, uint32_t offset, uint32_t value);
uint32_t kvlnk_model_slot_reg_get(int32_t slot, uint32_t offset);
// KV8120 slot: the counts channel ch (1..8) shows one after the other, each
// taken by command ch + 15 (at most 4; 0 after the last).
void kvlnk_model_kv8120_counts(int32_t slot, int32_t ch, const uint32_t *counts, int32_t n);
// Raw words of a slot's memory window (offsets below 4 KB) as the board
// itself sets and sees them.
void kvlnk_model_slot_mem_set(int32_t slot, uint32_t offset, uint32_t value);
uint32_t kvlnk_model_slot_mem_get(int32_t slot, uint32_t offset);
// KV8430 slot: the board raises LIN interrupt id when it is enabled there:
// 1 raised, 0 not (disabled, or 16 already waiting).
int32_t kvlnk_model_lin_raise(int32_t slot, int32_t id);
