// Host side of the heap statistics handshake on record 4403 "Malloc
// Library": the host writes 2 into the record's module word, the board's
// background loop writes 3 while it computes and 1 when the information
// block is fresh. Host tool and tests only.
#pragma once

#include <cstdint>
#include <string>

#include "rt/kvmem.h"
#include "tools/hostctl/decode/hc_mem.h"

struct hc_heap_answer {
    vcm_heap_info info{};     // the block as read at the end
    bool fresh = false;       // the board answered the request
    std::string error;
};

// Called between two looks at the module word (the host tool sleeps; a test
// lets the board's background step run).
using hc_idle_fn = void (*)(void* ctx);

// Requests fresh statistics and waits for the answer, at most polls looks
// at the module word (calling idle before each). A request already pending
// (word 2 or 3) is waited for first rather than written over.
// HC_NO_RECORD without record 4403 or its 24-byte block; HC_TIMEOUT when
// the board did not answer (the block read is then the old one).
int hc_heap_query(hc_heap_answer* out, uint32_t polls, hc_idle_fn idle, void* ctx);
