// LIN board KV8430 on the LNK bus: its interrupt objects and the words of
// its memory window (0x8000000 + slot x 0x800000) the interrupt path uses:
//   0x040 dual-port-memory interrupt word (reading it clears the interrupt)
//   0x044 LIN interrupt word: reading takes the next raised interrupt,
//         bit 31 set and its number in bits 0 to 10; 0 when none
//   0x800 enable bits of interrupts 0 to 2047, bit n % 32 of word n / 32
#pragma once

#include <cstdint>

#include "platform/board_addr.h"

constexpr int32_t KVLIN_MAX_INTERRUPTS = 2048;

struct kvlin_interrupt {
  int32_t id;
  int32_t (*enable)(int32_t slot, kvlin_interrupt *obj);   // none = no function
  int32_t (*disable)(int32_t slot, kvlin_interrupt *obj);
};

// [bg] Brings the LIN board of the slot up (all interrupts disabled, no
// objects): 0, -1 for a slot out of range.
int32_t kvlin_board_init(int32_t slot);
// [bg] Adds an interrupt object (caller's record) to the slot's board: 0, 120
// no board, -1 id out of range or the board full.
int32_t kvlin_interrupt_register(int32_t slot, kvlin_interrupt *obj);
// The board's own enable and disable of an interrupt object: set or clear
// its enable bit. [any], no lock.
int32_t kvlin_interrupt_hw_enable(int32_t slot, kvlin_interrupt *obj);
int32_t kvlin_interrupt_hw_disable(int32_t slot, kvlin_interrupt *obj);

// [any] board = slot number. The next raised interrupt's number, -1 for no
// board, a read error or none.
int32_t kvlin_interrupt_decode(int32_t board);
// [any] Calls the enable or disable function of the board's object with
// that id: its result, 120 no board, 200 no function, 0 not found.
int32_t kvlin_interrupt_enable(int32_t board, int32_t id);
int32_t kvlin_interrupt_disable(int32_t board, int32_t id);
// [any] Clears the board's dual-port-memory interrupt (window = the slot's
// memory window) by reading its interrupt word.
void kv8430_dpmem_interrupt_clear(board_addr_t window);
