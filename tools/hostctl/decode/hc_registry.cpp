// Host-side reading of the module registry.
#include "tools/hostctl/decode/hc_registry.h"

#include <cstdio>
#include <unordered_map>

#include "rt/kv3720_cfg.h"

// Gives the phrase printed for each HC_ result code. Any value not listed, including a code added
// later without a case here, prints as "unknown".
const char* hc_result_text(int r)
{
    switch (r) {
    case HC_OK: return "ok";
    case HC_NOT_SET_UP: return "not set up";
    case HC_BAD_LAYOUT: return "unexpected layout";
    case HC_BAD_LINK: return "damaged link";
    case HC_NO_RECORD: return "record not registered";
    case HC_TIMEOUT: return "no answer from the board";
    default: return "unknown";
    }
}

namespace {

// Formats as 0x plus eight zero-padded hex digits, so 4096 becomes "0x00001000". Ten characters
// and the terminator fit the 16-byte buffer.
std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", static_cast<unsigned>(v));
    return b;
}

// A record at an offset, or false when the offset is not a sound link.
bool read_record(uint32_t offset, hc_record* rec)
{
    // The offset counts from the configuration section base. The whole entry is checked before
    // anything is copied, so a bad link returns false and leaves *rec unfilled. The entry is
    // copied once, and every later look at this record uses that copy. The attached block is only
    // flagged here and never read: an offset of 0 or a block that does not fit global memory
    // leaves block_ok false.
    board_addr_t a = hc_cfg_offset_addr(offset);
    if (!hc_block_ok(a, sizeof(vcm_module_entry)))
        return false;
    rec->offset = offset;
    hc_copy_in(&rec->e, a, sizeof rec->e);
    rec->name = hc_field_text(rec->e.name, sizeof rec->e.name);
    uint64_t block = hc_cfg_offset_addr(rec->e.memory_offset);
    rec->block_ok = rec->e.memory_offset != 0 && hc_in_global(block, rec->e.memory_size);
    return true;
}

} // namespace

int hc_registry_read(hc_registry* out)
{
    *out = hc_registry{};
    const kv3720_cfg_section_t* c = kv3720_cfg();
    out->valid_word = c->vcm_valid_word;
    out->version_high = c->vcm_version_high;
    out->num_modules = c->vcm_num_modules;
    // Only the valid word gates the walk. The three header fields are filled in even when it
    // fails, so the caller can print what was found.
    if (out->valid_word != VCM_VALID_WORD) {
        out->error = "registry not set up (valid word " + hex(out->valid_word) + ")";
        return HC_NOT_SET_UP;
    }
    // The walk is bounded by the record count, but never by more records
    // than global memory holds: the count is host-writable too.
    constexpr uint32_t cap = BRD_GLOBAL_MEM_SIZE / sizeof(vcm_module_entry);
    // bound is the smaller of the published count and the most entries global memory could hold.
    // So even a count of 0xFFFFFFFF cannot make the walk run without end.
    uint32_t bound = out->num_modules < cap ? out->num_modules : cap;
    // Maps each record offset to its index in chain. The chain walk uses it to spot a revisited
    // offset, and the tree walk uses it to turn links into records.
    std::unordered_map<uint32_t, size_t> at;
    uint32_t off = c->vcm_first_entry;
    while (off != 0) {
        // This is tested before the next link is read. A chain of exactly bound records ending in
        // a 0 link passes. With a count of 3 and five records, the fourth link fails here.
        if (out->chain.size() >= bound) {
            out->error = "chain longer than the record count " + std::to_string(out->num_modules) +
                         " (a loop?) at offset " + hex(off);
            return HC_BAD_LINK;
        }
        // A loop within the count is caught here. A loop the count cannot hold trips the length
        // check above first. Both give HC_BAD_LINK.
        if (at.count(off)) {
            out->error = "chain loops back to offset " + hex(off);
            return HC_BAD_LINK;
        }
        hc_record rec;
        // The message names the record whose next link failed, by id, or says the first entry
        // itself was bad.
        if (!read_record(off, &rec)) {
            out->error = "chain link " + hex(off) + (out->chain.empty() ? " (first entry)" : " behind record " +
                         std::to_string(out->chain.back().e.id)) + " leaves global memory or is unaligned";
            return HC_BAD_LINK;
        }
        at[off] = out->chain.size();
        out->chain.push_back(rec);
        off = rec.e.next_in_chain;
    }
    // The change counter is the first 32-bit word of record 1001's block. A missing record, or a
    // block under 4 bytes, only leaves has_counter false and is not an error.
    if (const hc_record* vc = hc_registry_find(*out, 1001)) {
        if (board_addr_t a = hc_record_block(*vc, 4)) {
            out->change_counter = hc_rd32(a);
            out->has_counter = true;
        }
    }
    // The tree: top level from the first record, children by first-child
    // links, siblings by next-sibling links. Every link must name a record of
    // the chain and no record may be reached twice.
    struct Item { uint32_t off; int depth; uint32_t from; };
    // An explicit stack drives the depth-first walk. Each item keeps the id of the record whose
    // link led to it (0 for the top level), which the error messages use.
    std::vector<Item> stack;
    if (c->vcm_first_entry)
        stack.push_back({c->vcm_first_entry, 0, 0});
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        auto f = at.find(it.off);
        // Tree links must name an offset the chain walk already validated. This is why no record
        // is read a second time from board memory here.
        if (f == at.end()) {
            out->error = "tree link " + hex(it.off) + " from record " + std::to_string(it.from) +
                         " names no record of the chain";
            return HC_BAD_LINK;
        }
        hc_record& rec = out->chain[f->second];
        // in_tree doubles as the visited mark. A sibling loop, or a child link back to an
        // ancestor, ends here with an error rather than looping.
        if (rec.in_tree) {
            out->error = "tree link from record " + std::to_string(it.from) + " reaches record " +
                         std::to_string(rec.e.id) + " a second time";
            return HC_BAD_LINK;
        }
        rec.in_tree = true;
        rec.depth = it.depth;
        // tree holds chain indices in visit order. Records never reached keep in_tree false and
        // depth 0, and they are missing from tree.
        out->tree.push_back(f->second);
        // Sibling below child on the stack, so children come first.
        if (rec.e.next_sibling)
            stack.push_back({rec.e.next_sibling, it.depth, rec.e.id});
        if (rec.e.first_child)
            stack.push_back({rec.e.first_child, it.depth + 1, rec.e.id});
    }
    return HC_OK;
}

// Linear scan in registration order, so with duplicate ids the earliest record wins. The pointer
// points into r.chain and is only good while r is unchanged.
const hc_record* hc_registry_find(const hc_registry& r, uint32_t id)
{
    for (const hc_record& rec : r.chain)
        if (rec.e.id == id)
            return &rec;
    return nullptr;
}

// Both the flag from the read and a fresh range check over the recorded size must pass. With
// memory_size 16, a min_size of 32 gives 0.
board_addr_t hc_record_block(const hc_record& rec, uint32_t min_size)
{
    if (!rec.block_ok || rec.e.memory_size < min_size)
        return 0;
    board_addr_t a = hc_cfg_offset_addr(rec.e.memory_offset);
    return hc_block_ok(a, rec.e.memory_size) ? a : 0;
}

// Major 1, minor 3, sub 0, beta 2, patch 4 gives "1.3b2p4". A zero sub_version or patch is left
// out, and kinds other than alpha or beta add no letter.
std::string hc_version_text(const vcm_module_entry& e)
{
    std::string s = std::to_string(e.major) + "." + std::to_string(e.minor);
    if (e.sub_version)
        s += "." + std::to_string(e.sub_version);
    if (e.kind == VCM_ALPHA)
        s += "a" + std::to_string(e.kind_number);
    else if (e.kind == VCM_BETA)
        s += "b" + std::to_string(e.kind_number);
    if (e.patch)
        s += "p" + std::to_string(e.patch);
    return s;
}
