// Host-side reading of the message ring.
#include "tools/hostctl/decode/hc_messages.h"

#include <algorithm>

#include "rt/kv3720_cfg.h"

namespace {

// Entries never written read as all ones.
constexpr uint32_t NEVER_WRITTEN = 0xFFFFFFFFu;

// Reads one entry: the closing sequence first, the sequence last, so a
// post that began or ended during the read shows as unequal words.
bool read_entry(board_addr_t a, msg_entry* e)
{
    e->closing_sequence = hc_rd32(a + offsetof(msg_entry, closing_sequence));
    hc_read_fence();
    e->type = hc_rd32(a + offsetof(msg_entry, type));
    e->number = hc_rd32(a + offsetof(msg_entry, number));
    hc_copy_in(e->text, a + offsetof(msg_entry, text), sizeof e->text);
    hc_read_fence();
    e->sequence = hc_rd32(a + offsetof(msg_entry, sequence));
    return e->sequence == e->closing_sequence;
}

} // namespace

const char* hc_message_class_name(int cls)
{
    static const char* const names[] = {"log", "info", "warning", "error"};
    return cls >= 0 && cls <= 3 ? names[cls] : "?";
}

int hc_messages_read(hc_message_ring* out)
{
    *out = hc_message_ring{};
    uint32_t offs = kv3720_cfg()->msg_offs;
    if (offs == 0) {
        out->error = "no message buffer published (msg_offs is 0)";
        return HC_NOT_SET_UP;
    }
    board_addr_t base = hc_cfg_offset_addr(offs);
    if (!hc_block_ok(base, sizeof(msg_buffer))) {
        out->error = "message buffer offset leaves global memory";
        return HC_BAD_LINK;
    }
    msg_header h;
    hc_copy_in(&h, base, sizeof h);
    if (h.capacity != MSG_CAPACITY || h.text_size != MSG_TEXT_SIZE) {
        out->error = "message buffer header: capacity " + std::to_string(h.capacity) + ", text size " +
                     std::to_string(h.text_size);
        return HC_BAD_LAYOUT;
    }
    out->mode = h.mode;
    out->count = h.count;
    for (uint32_t i = 0; i < MSG_CAPACITY; ++i) {
        board_addr_t a = base + offsetof(msg_buffer, entries) + i * sizeof(msg_entry);
        msg_entry e;
        bool complete = false;
        // An entry being written takes a few microseconds; look again a
        // couple of times before calling it incomplete.
        for (int tries = 0; tries < 3 && !complete; ++tries)
            complete = read_entry(a, &e);
        if (e.sequence == NEVER_WRITTEN)
            continue;
        if (!complete) {
            ++out->incomplete;
            if (e.sequence != 0 && (out->first_pending == 0 || e.sequence < out->first_pending))
                out->first_pending = e.sequence;
            continue;
        }
        // Sequences above the count belong to the ring's life before a
        // reset (the ring starts over at entry 0 with sequence 1).
        if (e.sequence == 0 || e.sequence > out->count) {
            ++out->stale;
            continue;
        }
        hc_message m;
        m.sequence = e.sequence;
        m.type = e.type;
        m.number = e.number;
        m.cls = static_cast<int>((e.type >> 24) & 0xF);
        m.preset = static_cast<int>((e.type >> 20) & 0xF);
        m.submodule = static_cast<int>((e.type >> 8) & 0xFFF);
        m.text = hc_field_text(e.text, MSG_MAX_TEXT + 1);
        out->messages.push_back(std::move(m));
    }
    std::sort(out->messages.begin(), out->messages.end(),
              [](const hc_message& x, const hc_message& y) { return x.sequence < y.sequence; });
    return HC_OK;
}

std::vector<hc_message> hc_messages_after(const hc_message_ring& r, uint32_t* last, uint32_t* lost)
{
    *lost = 0;
    if (r.count < *last)
        *last = 0;
    std::vector<hc_message> fresh;
    for (const hc_message& m : r.messages) {
        if (m.sequence <= *last)
            continue;
        if (r.first_pending && m.sequence > r.first_pending && r.first_pending > *last)
            break;
        if (m.sequence > *last + 1)
            *lost += m.sequence - *last - 1;
        *last = m.sequence;
        fresh.push_back(m);
    }
    return fresh;
}
