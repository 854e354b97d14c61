// Device registers: board code reaches them only through these accessors,
// which route to the device models behind the reserved windows.
#pragma once
#include <cstdint>
#include "platform/board_addr.h"

// Reads and writes of one device register. Either context. An address with
// no device model reads 0xFFFFFFFF and ignores writes (counted).
uint32_t hw_rd32(board_addr_t addr);
void hw_wr32(board_addr_t addr, uint32_t value);
uint16_t hw_rd16(board_addr_t addr);
void hw_wr16(board_addr_t addr, uint16_t value);
uint8_t hw_rd8(board_addr_t addr);
void hw_wr8(board_addr_t addr, uint8_t value);

// Store fence after a register write (the ordering the Parts ask for).
static inline void hw_sfence(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

// A device model: register accessors for the window [base, base + size).
// Offsets are from the window base; width is 1, 2 or 4 bytes (a model
// with byte registers sees its byte accesses as such, so read-to-clear
// registers are not disturbed).
struct plat_hw_model {
  const char* name;
  board_addr_t base;
  uint32_t size;
  uint32_t (*rd)(uint32_t offset, int width);
  void (*wr)(uint32_t offset, uint32_t value, int width);
};

// Registers a device model; 0 on success, -1 when the table is full or the
// window overlaps another. Background, before the core runs.
int plat_hw_register(const plat_hw_model* model);

// Accesses that found no device model (for tests and diagnostics).
extern uint32_t plat_hw_stray_count;

// Devices of the board that become reachable only when the application maps
// the window they sit in (the fixed-address mapping of the board kernel):
// an offered model is registered by plat_hw_map_window. Background.
int plat_hw_offer(const plat_hw_model* model);
// Registers every offered model inside [base, base + size); returns how
// many were registered. Background.
int plat_hw_map_window(board_addr_t base, uint32_t size);
