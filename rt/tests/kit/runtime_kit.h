// Test kit: the board's runtime services brought up in a test process.
#pragma once

// Maps board memory (brdkit_map_memory), runs the firmware's registry
// set-up, then brings up the host-service heap, the board heap, global
// memory, the board library's record "BrdLib3720", the heap statistics,
// the message module and time stamps, in the order of the board start-up.
// Idempotent. Afterwards msg_*_printf posts into the ring and
// brdlib_malloc/brdlib_free serve from the board heap.
void brdkit_runtime_up();
