// Board addresses: everything the host or a 32-bit word names lies below
// 4 GB at a fixed place, so 32-bit board addresses work unchanged in the
// board process and in the host tool.
#pragma once
#include <cstdint>
#include <cstddef>

typedef uint32_t board_addr_t;

// Global memory of the core: cached window and its uncached alias (the
// same memory object mapped twice). The configuration section is the top
// 64 KB of the object.
constexpr board_addr_t BRD_GLOBAL_MEM_BASE      = 0x00400000u;
constexpr uint32_t     BRD_GLOBAL_MEM_SIZE      = 0x07C00000u;  // 0x00400000..0x07FFFFFF
constexpr board_addr_t BRD_GLOBAL_MEM_UNCACHED  = 0x20000000u;
constexpr uint32_t     BRD_GLOBAL_MEM_OBJ_SIZE  = 0x08000000u;  // whole object, seen through the alias
constexpr board_addr_t BRD_CFG_SECTION_ADDR     = 0x07FF0000u;
constexpr uint32_t     BRD_CFG_SECTION_SIZE     = 0x00010000u;
constexpr board_addr_t BRD_EXC_DUMP_AREA        = 0x00700000u;
// Offset of global memory's cached window inside the memory object: the
// object starts at physical 0, the cached window shows it from 0x400000 on.
constexpr uint32_t     BRD_GLOBAL_MEM_OBJ_OFFSET = BRD_GLOBAL_MEM_BASE;

// Device register windows (reserved, reachable only through hw_rd32/hw_wr32).
constexpr board_addr_t BRD_DEVICE_WIN_BASE      = 0x08000000u;  // LNK bus .. crossbar
constexpr uint32_t     BRD_DEVICE_WIN_SIZE      = 0x14000000u;  // up to 0x1C000000
constexpr board_addr_t BRD_FPGA_BASE            = 0x10000000u;
constexpr uint32_t     BRD_FPGA_SIZE            = 0x00001000u;

// Segment arena: core stack record, board heap, host-service heap.
constexpr board_addr_t BRD_SEGMENT_ARENA_BASE   = 0x30000000u;
constexpr uint32_t     BRD_SEGMENT_ARENA_SIZE   = 0x10000000u;  // 256 MB

// Executable code and static data of the board application.
constexpr board_addr_t BRD_IMAGE_BASE           = 0x40000000u;

// Pointer -> board address. nullptr gives 0; a pointer at or above 4 GB
// aborts the process (it would be truncated silently otherwise). Either context.
board_addr_t brd_addr(const void* p);

// Board address -> pointer; 0 gives nullptr. Either context.
template <class T>
inline T* brd_ptr(board_addr_t a) {
  return a == 0 ? nullptr : reinterpret_cast<T*>(static_cast<uintptr_t>(a));
}

// True when [p, p+len) lies inside the mapped global memory (cached or
// uncached) or the segment arena; used to check host-supplied addresses.
bool brd_addr_valid(board_addr_t a, uint32_t len);
