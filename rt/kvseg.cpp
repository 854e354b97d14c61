// Segment allocator over the segment arena.
#include "rt/kvseg.h"

#include "platform/board.h"
#include "platform/board_scenario.h"

namespace {
constexpr uint64_t ARENA_LO = BRD_SEGMENT_ARENA_BASE;
constexpr uint64_t ARENA_MAX = static_cast<uint64_t>(BRD_SEGMENT_ARENA_BASE) + BRD_SEGMENT_ARENA_SIZE;
constexpr uint64_t PAGE = 4096;
uint64_t next_segment = ARENA_LO;

// The board configuration says how much segment memory the board kernel
// offers; the arena is only the address range reserved for it.
uint64_t arena_hi()
{
    uint64_t want = static_cast<uint64_t>(plat_board()->segment_mb) << 20;
    uint64_t hi = ARENA_LO + want;
    return (want == 0 || hi > ARENA_MAX) ? ARENA_MAX : hi;
}
} // namespace

void vSegmentIncVirtBy4M()
{
    constexpr uint64_t FOUR_MB = 4ull << 20;
    uint64_t n = (next_segment + FOUR_MB - 1) / FOUR_MB * FOUR_MB;
    next_segment = n > arena_hi() ? arena_hi() : n;
}

uintptr_t ulGetSegment(uint32_t* size)
{
    if (!size || !plat_mem_mapped())
        return 0;
    uint64_t want = (static_cast<uint64_t>(*size) + PAGE - 1) / PAGE * PAGE;
    if (want == 0 || next_segment + want > arena_hi())
        return 0;
    uintptr_t seg = static_cast<uintptr_t>(next_segment);
    next_segment += want;
    *size = static_cast<uint32_t>(want);
    return seg;
}

uint32_t ulSegmentMemAvailable()
{
    uint64_t hi = arena_hi();
    return next_segment < hi ? static_cast<uint32_t>(hi - next_segment) : 0;
}
