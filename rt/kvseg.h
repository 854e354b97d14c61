// The board kernel's segment allocator: hands out the segment arena from
// the bottom up (the core's stack record, the host-service heap, the board
// heap). Background, start-up only; no lock.
#pragma once

#include <cstdint>

// Advances the allocator's next segment to the next 4 MB boundary.
void vSegmentIncVirtBy4M();
// A segment of *size bytes (rounded up to whole pages); stores the size
// obtained. 0 when the arena has not that much left (or is not mapped).
uintptr_t ulGetSegment(uint32_t* size);
// Bytes the arena still has behind the next segment.
uint32_t ulSegmentMemAvailable();
