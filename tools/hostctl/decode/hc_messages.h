// Host-side reading of the board's message ring. Host tool and tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rt/kvmsg.h"
#include "tools/hostctl/decode/hc_mem.h"

struct hc_message {
    uint32_t sequence = 0;
    uint32_t type = 0;
    uint32_t number = 0;
    int cls = 0;          // 0 log, 1 info, 2 warning, 3 error
    int preset = 0;       // dialog preset
    int submodule = 0;
    std::string text;
};

struct hc_message_ring {
    uint32_t mode = 0;          // 1 cyclic, 0 blocking
    uint32_t count = 0;         // messages posted since start-up or reset
    std::vector<hc_message> messages;   // complete entries, sequence order
    uint32_t incomplete = 0;    // entries being written while read
    uint32_t first_pending = 0; // lowest sequence of those (0 when none)
    uint32_t stale = 0;         // entries left from before a reset
    std::string error;
};

// Reads the ring once: HC_NOT_SET_UP while msg_offs is 0; HC_BAD_LINK when
// the buffer would leave global memory; HC_BAD_LAYOUT for a header that is
// not 64 entries of 404 text bytes.
int hc_messages_read(hc_message_ring* out);

// The messages of a reading that follow sequence *last, in order, stopping
// before an entry still being written; advances *last. A message count
// below *last (the ring was reset) starts over from 0. *lost receives the
// messages overwritten before they could be read.
std::vector<hc_message> hc_messages_after(const hc_message_ring& r, uint32_t* last, uint32_t* lost);

// "log", "info", "warning", "error" (or "?").
const char* hc_message_class_name(int cls);
