// Segment allocator over the segment arena.
#include "rt/kvseg.h"

#include "platform/board.h"
#include "platform/board_scenario.h"

namespace {
constexpr uint64_t ARENA_LO = BRD_SEGMENT_ARENA_BASE;
constexpr uint64_t ARENA_MAX = static_cast<uint64_t>(BRD_SEGMENT_ARENA_BASE) + BRD_SEGMENT_ARENA_SIZE;
// End of what the board kernel hands out: the configured segment memory,
// never more than the arena.
uint64_t arena_hi()
{
    uint64_t mb = plat_board()->segment_arena_mb;
    uint64_t hi = mb ? ARENA_LO + (mb << 20) : ARENA_MAX;
    return hi < ARENA_MAX ? hi : ARENA_MAX;
}
constexpr uint64_t PAGE = 4096;
uint64_t next_segment = ARENA_LO;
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
    return next_segment < arena_hi() ? static_cast<uint32_t>(arena_hi() - next_segment) : 0;
}
