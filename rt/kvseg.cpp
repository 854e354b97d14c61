// Segment allocator over the segment arena.
#include "rt/kvseg.h"

#include "platform/board.h"

namespace {
constexpr uint64_t ARENA_LO = BRD_SEGMENT_ARENA_BASE;
constexpr uint64_t ARENA_HI = static_cast<uint64_t>(BRD_SEGMENT_ARENA_BASE) + BRD_SEGMENT_ARENA_SIZE;
constexpr uint64_t PAGE = 4096;
// Bottom of the unallocated arena. It only grows, from ARENA_LO up to at most ARENA_HI.
uint64_t next_segment = ARENA_LO;
} // namespace

void vSegmentIncVirtBy4M()
{
    constexpr uint64_t FOUR_MB = 4ull << 20;
    // Rounds up to the next multiple of 4 MB and keeps values that are already aligned; for
    // example, 0x00500000 becomes 0x00800000. The result is capped at the arena top.
    uint64_t n = (next_segment + FOUR_MB - 1) / FOUR_MB * FOUR_MB;
    next_segment = n > ARENA_HI ? ARENA_HI : n;
}

uintptr_t ulGetSegment(uint32_t* size)
{
    if (!size || !plat_mem_mapped())
        return 0;
    // Rounds up to whole pages, so 5000 becomes 8192. A zero request or too little space returns 0
    // and leaves *size unchanged.
    uint64_t want = (static_cast<uint64_t>(*size) + PAGE - 1) / PAGE * PAGE;
    if (want == 0 || next_segment + want > ARENA_HI)
        return 0;
    uintptr_t seg = static_cast<uintptr_t>(next_segment);
    next_segment += want;
    *size = static_cast<uint32_t>(want);
    return seg;
}

uint32_t ulSegmentMemAvailable()
{
    return static_cast<uint32_t>(ARENA_HI - next_segment);
}
