// Host-side access to board memory. Every address the host follows comes
// from words the board (or another host tool) may have written, so each
// block is checked to lie inside global memory before anything is read.
// The board writes concurrently: reads are single aligned 32-bit loads.
// Runs in the host tool and in tests, never on the board.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/board_addr.h"

// True when [addr, addr + len) lies inside global memory's cached window.
inline bool hc_in_global(uint64_t addr, uint64_t len)
{
    constexpr uint64_t lo = BRD_GLOBAL_MEM_BASE, hi = lo + BRD_GLOBAL_MEM_SIZE;
    return len <= BRD_GLOBAL_MEM_SIZE && addr >= lo && addr + len <= hi;
}

// Board address of an offset from the configuration section (offsets wrap
// modulo 2^32 below the section, as the board computes them).
inline board_addr_t hc_cfg_offset_addr(uint32_t offset)
{
    return static_cast<board_addr_t>(BRD_CFG_SECTION_ADDR + offset);
}

// True when a block of len bytes at a is 4-aligned and inside global memory.
inline bool hc_block_ok(board_addr_t a, uint64_t len)
{
    return a != 0 && (a & 3) == 0 && hc_in_global(a, len);
}

// One aligned 32-bit read / write; the caller has checked the address.
inline uint32_t hc_rd32(board_addr_t a)
{
    return *reinterpret_cast<const volatile uint32_t*>(static_cast<uintptr_t>(a));
}
inline void hc_wr32(board_addr_t a, uint32_t v)
{
    *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(a)) = v;
}

// Copies a checked, 4-aligned block of n bytes (n a multiple of 4) word by
// word into host memory.
inline void hc_copy_in(void* dst, board_addr_t a, size_t n)
{
    auto* d = static_cast<unsigned char*>(dst);
    for (size_t i = 0; i < n; i += 4) {
        uint32_t w = hc_rd32(static_cast<board_addr_t>(a + i));
        std::memcpy(d + i, &w, 4);
    }
}

// Orders the reads of a record against its guard words.
inline void hc_read_fence()
{
    std::atomic_thread_fence(std::memory_order_acquire);
}

// Text of a fixed-size field: up to its first zero byte, never beyond it.
inline std::string hc_field_text(const char* field, size_t n)
{
    size_t len = strnlen(field, n);
    std::string s(field, len);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
            c = '?';
    return s;
}

// Result codes of the decoders.
enum hc_result : int {
    HC_OK = 0,
    HC_NOT_SET_UP = 1,     // the board has not published the structure (yet)
    HC_BAD_LAYOUT = 2,     // a header or block does not have the expected shape
    HC_BAD_LINK = 3,       // a link leaves global memory, is unaligned or loops
    HC_NO_RECORD = 4,      // the module record is not registered
    HC_TIMEOUT = 5,        // the board did not answer a request in time
};

const char* hc_result_text(int r);
