// Host side of the event log.
#include "tools/hostctl/decode/hc_elog.h"

#include <algorithm>

#include "rt/kvts.h"
#include "tools/hostctl/decode/hc_registry.h"

namespace {

// A slot the board never wrote reads as all ones; together with a count of 0 this marks the slot
// as empty when records are read.
constexpr uint32_t NEVER_WRITTEN = 0xFFFFFFFFu;

// The information block's address, or 0 with the reason.
board_addr_t info_block(const hc_registry& reg, std::string* error)
{
    // A missing registration and a missing or out-of-range block both yield address 0; the error
    // text tells the two apart.
    const hc_record* rec = hc_registry_find(reg, 4377);
    if (!rec) {
        *error = "record 4377 \"Event Logging Module\" is not registered";
        return 0;
    }
    board_addr_t a = hc_record_block(*rec, sizeof(elog_info));
    if (!a)
        *error = "record 4377 has no information block of 56 bytes inside global memory";
    return a;
}

// Reads the registry again on every call and reports through *result: the registry's own code when
// it cannot be read, HC_NO_RECORD without the block, or HC_OK with the address.
board_addr_t find_info(std::string* error, int* result)
{
    hc_registry reg;
    *result = hc_registry_read(&reg);
    if (*result != HC_OK) {
        *error = "registry: " + reg.error;
        return 0;
    }
    board_addr_t a = info_block(reg, error);
    *result = a ? HC_OK : HC_NO_RECORD;
    return a;
}

// Reads a record: closing count first, count last (a copy running
// meanwhile makes them differ).
bool read_record(board_addr_t a, elog_record* r)
{
    // The fences keep the payload reads between the two guard reads; a write that overlaps the
    // read leaves them unequal, e.g. closing_count 7 and count 8, and the record is reported
    // incomplete.
    r->closing_count = hc_rd32(a + offsetof(elog_record, closing_count));
    hc_read_fence();
    r->ts_mat = hc_rd32(a + offsetof(elog_record, ts_mat));
    r->ts_mit = hc_rd32(a + offsetof(elog_record, ts_mit));
    r->code = hc_rd32(a + offsetof(elog_record, code));
    r->value = hc_rd32(a + offsetof(elog_record, value));
    r->object_id = hc_rd32(a + offsetof(elog_record, object_id));
    hc_read_fence();
    r->count = hc_rd32(a + offsetof(elog_record, count));
    return r->count == r->closing_count;
}

// Only the low 8 bits of code are compared with d.event. An entry whose object_id also matches
// wins at once; otherwise the first entry with that event number is used, or nullptr if there is
// none.
const elog_event_entry* describe(const hc_elog& l, const elog_record& r)
{
    const elog_event_entry* by_number = nullptr;
    for (const elog_event_entry& d : l.descriptions) {
        if (d.event != (r.code & 0xFFu))
            continue;
        if (d.object_id == r.object_id)
            return &d;
        if (!by_number)
            by_number = &d;
    }
    return by_number;
}

} // namespace

// Each failure returns early, leaving *out filled only up to that step, with error set.
int hc_elog_read(hc_elog* out, int which)
{
    *out = hc_elog{};
    hc_registry reg;
    int r = hc_registry_read(&reg);
    if (r != HC_OK) {
        out->error = "registry: " + reg.error;
        return r;
    }
    board_addr_t ia = info_block(reg, &out->error);
    if (!ia)
        return HC_NO_RECORD;
    hc_copy_in(&out->info, ia, sizeof out->info);
    const elog_info& in = out->info;
    // Records and tables are read with the host's struct layouts, so the sizes the board reports
    // must equal the host's constants.
    if (in.records_per_buffer != ELOG_RECORDS || in.display_name_bytes != ELOG_DISPLAY_NAME ||
        in.label_bytes != ELOG_LABEL) {
        out->error = "information block: " + std::to_string(in.records_per_buffer) + " records per buffer, " +
                     std::to_string(in.display_name_bytes) + "-byte names, " + std::to_string(in.label_bytes) +
                     "-byte labels";
        return HC_BAD_LAYOUT;
    }
    // Time stamps to seconds with the parameters the time-stamp module
    // publishes for the host.
    kvts_host_parameter tp{};
    // Time is optional: without record 4368, without its block, or with both periods zero,
    // has_time stays false and every seconds value stays 0.
    if (const hc_record* ts = hc_registry_find(reg, 4368)) {
        if (board_addr_t a = hc_record_block(*ts, sizeof tp)) {
            hc_copy_in(&tp, a, sizeof tp);
            out->has_time = tp.mat_period > 0 || tp.mit_period > 0;
        }
    }
    // Tables: a count is trusted only as far as the table lies inside
    // global memory.
    if (in.displays) {
        // The length is computed in 64 bits so that a large count cannot wrap into a small length
        // that passes the check.
        if (!hc_block_ok(in.display_table, uint64_t(in.displays) * sizeof(elog_display_entry))) {
            out->error = "display table leaves global memory";
            return HC_BAD_LINK;
        }
        for (uint32_t i = 0; i < in.displays; ++i) {
            elog_display_entry d;
            hc_copy_in(&d, in.display_table + i * sizeof d, sizeof d);
            out->displays.push_back(hc_field_text(d.name, sizeof d.name));
        }
    }
    if (in.events) {
        if (!hc_block_ok(in.event_table, uint64_t(in.events) * sizeof(elog_event_entry))) {
            out->error = "event-description table leaves global memory";
            return HC_BAD_LINK;
        }
        out->descriptions.resize(in.events);
        hc_copy_in(out->descriptions.data(), in.event_table, in.events * sizeof(elog_event_entry));
    }
    // A negative which follows the buffer being filled; any other value keeps only its low bit, so
    // 2 reads buffer 0 and 3 reads buffer 1.
    out->buffer_index = which < 0 ? (in.filling_index & 1u) : (static_cast<uint32_t>(which) & 1u);
    board_addr_t buf = in.host_buf[out->buffer_index];
    if (!hc_block_ok(buf, ELOG_BUFFER_BYTES)) {
        out->error = "host buffer " + std::to_string(out->buffer_index) + " leaves global memory";
        return HC_BAD_LINK;
    }
    for (uint32_t i = 0; i < ELOG_RECORDS; ++i) {
        hc_elog_event ev;
        bool complete = read_record(buf + i * sizeof(elog_record), &ev.r);
        if (ev.r.closing_count == NEVER_WRITTEN && ev.r.ts_mat == NEVER_WRITTEN && ev.r.count == 0) {
            ++out->empty;
            continue;
        }
        // Incomplete records are counted and dropped, not read again.
        if (!complete) {
            ++out->incomplete;
            continue;
        }
        if (out->has_time)
            ev.seconds = ev.r.ts_mat * tp.mat_period + ev.r.ts_mit * tp.mit_period;
        if (const elog_event_entry* d = describe(*out, ev.r)) {
            ev.label = hc_field_text(d->label, sizeof d->label);
            // A display index beyond the display table shows as "?".
            ev.display = d->display < out->displays.size() ? out->displays[d->display] : "?";
        }
        out->events.push_back(ev);
    }
    // The sort is not stable, so records with equal counts end up in no defined order.
    std::sort(out->events.begin(), out->events.end(),
              [](const hc_elog_event& a, const hc_elog_event& b) { return a.r.count < b.r.count; });
    return HC_OK;
}

// The index is read before the swap is requested, so *completed names the buffer that was filling
// then. The loop reads the request word polls + 1 times at most and calls idle before every read
// after the first, waiting for the board to clear it to 0.
int hc_elog_swap(uint32_t* completed, uint32_t polls, hc_idle_fn idle, void* ctx, std::string* error)
{
    int r;
    board_addr_t ia = find_info(error, &r);
    if (!ia)
        return r;
    board_addr_t req = ia + offsetof(elog_info, swap_request);
    uint32_t before = hc_rd32(ia + offsetof(elog_info, filling_index)) & 1u;
    hc_wr32(req, 1);
    for (;;) {
        if (hc_rd32(req) == 0) {
            *completed = before;
            return HC_OK;
        }
        if (polls-- == 0)
            break;
        if (idle)
            idle(ctx);
    }
    *error = "the board did not swap its buffers (is its background loop running?)";
    return HC_TIMEOUT;
}

int hc_elog_category_request(uint32_t mask, std::string* error)
{
    int r;
    board_addr_t ia = find_info(error, &r);
    if (!ia)
        return r;
    // The fence makes the mask visible before the flag that tells the board to take it. The
    // function returns without waiting for the board to act.
    hc_wr32(ia + offsetof(elog_info, category), mask);
    std::atomic_thread_fence(std::memory_order_seq_cst);   // the mask before the flag
    hc_wr32(ia + offsetof(elog_info, change_flags), 2);
    return HC_OK;
}
