// Host side of the event log: the information block of record 4377
// "Event Logging Module", its host buffers, display and event-description
// tables, and the host's swap and category requests. Host tool and tests
// only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rt/kvelog.h"
#include "tools/hostctl/decode/hc_heap.h"
#include "tools/hostctl/decode/hc_mem.h"

struct hc_elog_event {
    elog_record r{};
    double seconds = 0;       // from the time-stamp parameters (when known)
    std::string display;      // display (timeline row) of the event kind, "" when undescribed
    std::string label;        // label of the event kind
};

struct hc_elog {
    elog_info info{};
    uint32_t buffer_index = 0;        // host buffer read (0 or 1)
    bool has_time = false;            // seconds computed from record 4368's block
    std::vector<std::string> displays;
    std::vector<elog_event_entry> descriptions;
    std::vector<hc_elog_event> events;   // complete records, event-count order
    uint32_t empty = 0;               // records never written
    uint32_t incomplete = 0;          // records caught during a copy
    std::string error;
};

// Reads host buffer which (0 or 1; -1: the one being filled) with the
// tables. HC_NO_RECORD without record 4377 or its 56-byte block; HC_BAD_LINK
// when a buffer or table address leaves global memory; HC_BAD_LAYOUT when
// the block's sizes are not the board's.
int hc_elog_read(hc_elog* out, int which = -1);

// Asks the board to swap its buffers and waits until it has (at most polls
// looks, idle before each). Fills *completed with the index of the host
// buffer that stops being filled. HC_TIMEOUT when the board did not swap.
int hc_elog_swap(uint32_t* completed, uint32_t polls, hc_idle_fn idle, void* ctx, std::string* error);

// Asks the board to record the categories of mask from its next background
// pass on. HC_NO_RECORD without the information block.
int hc_elog_category_request(uint32_t mask, std::string* error);
