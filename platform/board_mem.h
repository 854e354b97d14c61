// The board memory objects and their fixed mappings.
#pragma once
#include "platform/board_addr.h"

// Creates the memory objects (global memory, segment arena) and maps them
// at their fixed addresses; reserves the device windows PROT_NONE.
// Background, once per process; 0 on success, -1 (errno kept, reason in
// the kernel log) when an object cannot be created or an address is taken.
int plat_mem_create(void);

// Maps memory objects created by another process (the host tool): the
// file descriptors of global memory and of the segment arena. The device
// windows are not reserved. 0 on success, -1 on failure.
int plat_mem_attach(int global_fd, int arena_fd);

// File descriptors of the objects (-1 before create/attach).
int plat_mem_global_fd(void);
int plat_mem_arena_fd(void);

// 1 once the objects are mapped in this process.
int plat_mem_mapped(void);

// Makes [addr, addr + size) inside the reserved device windows plain
// memory (a memory-like window such as LNK board memory), replacing the
// reservation. Page-aligned; 0 on success, -1 outside the reservation or
// on failure. Background.
int plat_mem_map_window(board_addr_t addr, uint32_t size);
