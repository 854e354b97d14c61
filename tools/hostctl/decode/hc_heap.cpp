// Host side of the heap statistics handshake.
#include "tools/hostctl/decode/hc_heap.h"

#include "tools/hostctl/decode/hc_registry.h"

namespace {

// Waits until the word reads neither REQUEST nor BUSY; false when it still
// does after the polls.
bool wait_idle(board_addr_t word, uint32_t* polls, hc_idle_fn idle, void* ctx)
{
    // polls is the caller's budget and is used up in place, so two waits in a row share it: with
    // 10 polls, if the first wait uses 3, the second has 7 left.
    for (;;) {
        uint32_t w = hc_rd32(word);
        if (w != HEAPINFO_REQUEST && w != HEAPINFO_BUSY)
            return true;
        if (*polls == 0)
            return false;
        --*polls;
        if (idle)
            idle(ctx);
    }
}

} // namespace

int hc_heap_query(hc_heap_answer* out, uint32_t polls, hc_idle_fn idle, void* ctx)
{
    *out = hc_heap_answer{};
    hc_registry reg;
    int r = hc_registry_read(&reg);
    if (r != HC_OK) {
        out->error = "registry: " + reg.error;
        return r;
    }
    const hc_record* rec = hc_registry_find(reg, 4403);
    if (!rec) {
        out->error = "record 4403 \"Malloc Library\" is not registered";
        return HC_NO_RECORD;
    }
    board_addr_t block = hc_record_block(*rec, sizeof(vcm_heap_info));
    if (!block) {
        out->error = "record 4403 has no heap information block of 24 bytes inside global memory";
        return HC_NO_RECORD;
    }
    // The module word lives in the record's module entry, found from the configuration section by
    // the record's offset.
    board_addr_t word = hc_cfg_offset_addr(rec->offset) + offsetof(vcm_module_entry, module_word);
    int result = HC_OK;
    // A request already pending is waited out, never written over.
    if (!wait_idle(word, &polls, idle, ctx)) {
        out->error = "an earlier request is still pending (module word " + std::to_string(hc_rd32(word)) + ")";
        result = HC_TIMEOUT;
    } else {
        hc_wr32(word, HEAPINFO_REQUEST);
        if (!wait_idle(word, &polls, idle, ctx)) {
            out->error = "the board did not answer the request (module word " + std::to_string(hc_rd32(word)) +
                         "; is its background loop running?)";
            result = HC_TIMEOUT;
        }
    }
    // The block is copied even after a timeout, so info then holds the earlier statistics; fresh
    // tells which case applies.
    hc_read_fence();
    hc_copy_in(&out->info, block, sizeof out->info);
    out->fresh = result == HC_OK;
    return result;
}
