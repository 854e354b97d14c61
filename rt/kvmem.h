// Memory pools of the board: the board heap (segment arena), the 64 KB
// host-service heap and the host-visible global memory pool, plus the
// aligned word copy into host-visible memory.
//
// Context column: bg = background/start-up only, any = background or
// interrupt context. "lock" = takes the timed interrupt lock itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/board.h"

// ---------------------------------------------------------------------------
// Board heap
// ---------------------------------------------------------------------------

// Smallest board heap accepted by bgheap_init.
constexpr uint32_t MIN_HEAP_SIZE = 0x70000;

// sbrk's refusal value (an address no heap can have).
constexpr uintptr_t BGHEAP_SBRK_FAIL = 0xFFFFFFFFu;

// Bytes kept behind the top chunk of the heap (end marker and range record);
// the in-use statistic subtracts them with the top chunk.
constexpr uint32_t BGHEAP_TOP_TRAILER = 40;

// Start, current break and end of the board heap segment (0 before
// bgheap_init). The break moves only through bgheap_sbrk.
extern uintptr_t BG_HEAP_START;
extern uintptr_t BG_HEAP;
extern uintptr_t BG_HEAP_END;

// Heap information block published to the host (24 bytes in global memory,
// memory block of the "Malloc Library" record 4403).
struct vcm_heap_info {
    uint32_t in_use;    // bytes held by allocated blocks incl. headers (on host request)
    uint32_t free;      // heap end minus break
    uint32_t start;     // heap start address
    uint32_t end;       // heap end address
    uint32_t brk;       // current break
    uint32_t peak;      // most bytes ever obtained from sbrk (0 before first request)
};
static_assert(sizeof(vcm_heap_info) == 24);
static_assert(offsetof(vcm_heap_info, brk) == 16 && offsetof(vcm_heap_info, peak) == 20);

// Module word values of record 4403 (the host's statistics handshake).
constexpr uint32_t HEAPINFO_IDLE = 1, HEAPINFO_REQUEST = 2, HEAPINFO_BUSY = 3;

// bg. Takes everything the segment allocator still has as the board heap,
// fills it with 0x7F. 0 ok; 1 when the segment is below MIN_HEAP_SIZE.
// A second successful call returns 0 at once.
int bgheap_init();

// bg/any (under the lock when called by the allocator). Moves the break by a
// signed increment; returns the old break, or BGHEAP_SBRK_FAIL when the new
// break would not lie strictly between start and end. 0 returns the break.
uintptr_t bgheap_sbrk(intptr_t increment);

// any, lock. The board heap allocator. Sizes above the heap's size are
// refused (none). brdlib_free(none) does nothing; freeing a block that is not
// allocated (double free, foreign pointer) changes nothing and is counted in
// bgheap_bad_free_count. brdlib_realloc(p, 0) frees p and returns none.
// Returned blocks are 16-byte aligned.
void* brdlib_malloc(size_t size);
void* brdlib_calloc(size_t count, size_t size);
void* brdlib_realloc(void* block, size_t size);
void brdlib_free(void* block);

// Frees refused because the block was not an allocated block.
extern uint32_t bgheap_bad_free_count;

// any, lock. Heap end minus break / break minus start.
uint32_t dlmalloc_get_free_heap();
uint32_t dlmalloc_get_used_heap();

// Figures of the allocator (for tests and the statistics).
struct bgheap_stats {
    uint64_t obtained;      // bytes obtained from sbrk
    uint64_t peak;          // most bytes ever obtained
    uint64_t in_use;        // bytes in allocated chunks incl. headers (running count)
    uint64_t free_chunks;   // bytes in free chunks (not counting top)
    uint64_t top;           // bytes in the top chunk
    uint32_t allocated_blocks;
    uint32_t requests;      // served requests since start
};

// any, lock. Running figures of the allocator.
bgheap_stats bgheap_stats_get();

// any, lock. Walks every chunk and checks the heap's invariants (sizes,
// boundary tags, no two adjacent free chunks, free lists = free chunks,
// running figures = walked figures). 0 when sound, else a code > 0 naming the
// first violation. Fills walked_in_use when given.
int bgheap_check(uint64_t* walked_in_use = nullptr);

// bg. Registers record 4403 "Malloc Library" with its information block and
// the statistics background hook. 0 ok; 1 when record 4359 or the new
// record is missing.
int dlmalloc_init();

// bg (background hook). Answers the host's statistics request (module word 2).
void update_malloc_statistics();

// ---------------------------------------------------------------------------
// Host-service heap (64 KB, first fit, 8-byte headers)
// ---------------------------------------------------------------------------

// Start, break and end of the host-service heap (set by the start-up).
extern uintptr_t KV_HEAP_START;
extern uintptr_t KV_HEAP;
extern uintptr_t KV_HEAP_END;

// Header of a host-service heap block and of a global-memory block.
struct kvmem_header {
    board_addr_t next;  // next free block
    uint32_t size;      // size in 8-byte units including this header
};
static_assert(sizeof(kvmem_header) == 8);

// 1 once an inconsistent kv_free marked the free list corrupt.
extern uint8_t kv_badlist;

// bg. As bgheap_sbrk on the host-service heap's three words.
uintptr_t kv_sbrk(intptr_t increment);
// bg. A block of at least size bytes (0 counts as 1), or none.
void* kv_malloc(size_t size);
// bg. Returns a block; none is ignored; a double free changes nothing; a
// block overlapping a free block marks the list corrupt.
void kv_free(void* block);
// bg. Forgets the host-service heap's free list (tests and re-set-up).
void kv_heap_reset(uintptr_t start, uintptr_t end);

// ---------------------------------------------------------------------------
// Global memory (host-visible pool in the configuration section's limits)
// ---------------------------------------------------------------------------

// bg. Sets pool start and top, once.
void kvmem_init();
// bg. Registers record 4384 "Memory Management Module".
void kvmem_vcm_register();
// bg. A block of global memory (8-byte aligned), or none. Sizes above the
// pool's size are refused.
void* malloc_global(size_t size);
// bg. Returns a block that malloc_global gave; none is ignored.
void free_global(void* block);
// bg. Grows the free list from the pool top by units 8-byte units; returns
// the roving pointer or none when the pool is exhausted.
kvmem_header* more_globalmem(uint64_t units);

// any, lock per merged word. Copies count bytes with aligned 32-bit accesses
// only; destination bytes outside [dst, dst + count) never change.
void* kv_memcpyx(void* destination, const void* source, size_t count);
