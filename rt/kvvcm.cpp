// Module registry.
#include "rt/kvvcm.h"

#include <cstring>

#include "rt/kv3720_cfg.h"
#include "rt/kvmem.h"

// Counts damaged links met so far: vcm_module_find and vcm_module_register add one per failed
// walk, while vcm_chain_check only reports and never adds; nothing here resets it.
uint32_t vcm_chain_faults = 0;

namespace {

constexpr uint64_t GM_LO = BRD_GLOBAL_MEM_BASE;
// Computed in 64 bits so base plus size cannot wrap; each record and memory block must lie within
// [GM_LO, GM_HI).
constexpr uint64_t GM_HI = static_cast<uint64_t>(BRD_GLOBAL_MEM_BASE) + BRD_GLOBAL_MEM_SIZE;

// Upper bound of any walk: the record count, but never more records than
// global memory can hold (the count is host-writable too).
uint32_t walk_bound()
{
    uint32_t n = kv3720_cfg()->vcm_num_modules;
    // The count is clamped to how many 88-byte records fit in global memory; for example, 8800
    // bytes of global memory would give a cap of 100.
    constexpr uint32_t cap = BRD_GLOBAL_MEM_SIZE / sizeof(vcm_module_entry);
    return n < cap ? n : cap;
}

// Follows one link; sets *bad when the link is damaged.
vcm_module_entry* follow(uint32_t offset, bool* bad)
{
    // Offset 0 marks the end of a list, not damage, so *bad stays untouched and the caller's loop
    // simply ends.
    if (offset == 0)
        return nullptr;
    vcm_module_entry* e = vcm_entry_at(offset);
    // A nonzero offset that vcm_entry_at rejects is damage; *bad is only ever set here, never
    // cleared, so callers must test it as well as the pointer.
    if (!e)
        *bad = true;
    return e;
}

// Last record of a sibling list starting at first (none when empty).
// Returns false when the list is damaged or longer than the bound.
bool last_sibling(vcm_module_entry* first, vcm_module_entry** last)
{
    *last = nullptr;
    bool bad = false;
    uint32_t bound = walk_bound();
    vcm_module_entry* e = first;
    for (uint32_t i = 0; e; ++i) {
        // i counts records already passed; reaching the bound means the list is longer than the
        // registry can be, for instance because of a cycle, so the walk fails instead of looping.
        if (i >= bound)
            return false;
        *last = e;
        e = follow(e->next_sibling, &bad);
        if (bad)
            return false;
    }
    return true;
}

// Same bounded walk as last_sibling but along next_in_chain from the section's head; *last stays
// none for an empty chain, which tells vcm_module_register to write the head instead.
bool last_in_chain(vcm_module_entry** last)
{
    *last = nullptr;
    bool bad = false;
    vcm_module_entry* e = follow(kv3720_cfg()->vcm_first_entry, &bad);
    if (bad)
        return false;
    uint32_t bound = walk_bound();
    for (uint32_t i = 0; e; ++i) {
        if (i >= bound)
            return false;
        *last = e;
        e = follow(e->next_in_chain, &bad);
        if (bad)
            return false;
    }
    return true;
}

inline uint32_t version_high(uint8_t major, uint8_t minor, uint8_t sub, uint8_t kind)
{
    // Major sits in the top byte, so comparing packed values as unsigned orders by major, then
    // minor, sub and kind; for example, 1.8 release (kind 15) packs to 0x0108000F.
    return static_cast<uint32_t>(major) << 24 | static_cast<uint32_t>(minor) << 16 |
           static_cast<uint32_t>(sub) << 8 | kind;
}

} // namespace

uint32_t vcm_offset_of(const void* p)
{
    // A null pointer maps to 0, the none marker used in every link field.
    return p ? brd_addr(p) - BRD_CFG_SECTION_ADDR : 0;
}

void* vcm_address_of(uint32_t offset)
{
    // Unlike vcm_entry_at, this conversion checks neither range nor alignment.
    return offset ? brd_ptr<void>(BRD_CFG_SECTION_ADDR + offset) : nullptr;
}

vcm_module_entry* vcm_entry_at(uint32_t offset)
{
    if (offset == 0)
        return nullptr;
    // The sum is truncated to 32 bits before the checks, and the record must be 4-aligned with all
    // 88 bytes below GM_HI.
    uint64_t a = static_cast<uint32_t>(BRD_CFG_SECTION_ADDR + offset);
    if ((a & 3) || a < GM_LO || a + sizeof(vcm_module_entry) > GM_HI)
        return nullptr;
    return brd_ptr<vcm_module_entry>(static_cast<board_addr_t>(a));
}

namespace {
vcm_alloc_fn vcm_alloc = nullptr;
}

vcm_alloc_fn vcm_allocator_set(vcm_alloc_fn fn)
{
    // Returning the old allocator lets the caller restore it after a temporary swap.
    vcm_alloc_fn old = vcm_alloc;
    vcm_alloc = fn;
    return old;
}

void* vcm_cfg_malloc(size_t size)
{
    return vcm_alloc ? vcm_alloc(size) : malloc_global(size);
}

void vcm_entry_changed()
{
    // Record 1001 owns a 32-bit change counter that every registry mutation bumps; the function
    // returns quietly while that record is missing or has no memory of at least 4 bytes, as during
    // vcm_init's own registration.
    vcm_module_entry* e = vcm_module_find(1001, nullptr);
    if (!e || e->memory_offset == 0 || e->memory_size < 4)
        return;
    uint64_t a = static_cast<uint32_t>(BRD_CFG_SECTION_ADDR + e->memory_offset);
    if ((a & 3) || a < GM_LO || a + 4 > GM_HI)
        return;
    volatile uint32_t* counter = brd_ptr<volatile uint32_t>(static_cast<board_addr_t>(a));
    *counter = *counter + 1;
}

void vcm_init()
{
    kv3720_cfg_section_t* c = kv3720_cfg();
    // The valid word is cleared first and written last, so it reads VCM_VALID_WORD only once the
    // head, count and record 1001 are in place.
    c->vcm_valid_word = 0;
    c->vcm_first_entry = 0;
    c->vcm_max_name_length = VCM_MAX_NAME;
    c->vcm_version_high = VCM_VERSION_HIGH;
    c->vcm_version_low = 0;
    c->vcm_num_modules = 0;
    vcm_module_entry* e = vcm_module_register(1001, nullptr, "Version Control Module", 1, 8, 0, VCM_RELEASE,
                                              0, 0, 0, 1);
    if (e) {
        void* counter = vcm_cfg_malloc(4);
        if (counter) {
            *static_cast<volatile uint32_t*>(counter) = 0;
            vcm_memory_ptr_set(e, counter, 4);
        }
        vcm_module_status_set(e, 1);
    }
    c->vcm_valid_word = VCM_VALID_WORD;
}

vcm_module_entry* vcm_module_register(uint32_t id, vcm_module_entry* parent, const char* name,
                                      uint8_t major, uint8_t minor, uint8_t sub_version, uint8_t kind,
                                      uint16_t kind_number, uint16_t patch, uint32_t module_word,
                                      uint32_t entry_kind)
{
    kv3720_cfg_section_t* c = kv3720_cfg();
    // Find both places to link first, so a damaged chain links nothing.
    vcm_module_entry* sib = nullptr;
    vcm_module_entry* tail = nullptr;
    bool ok;
    // With a parent, the new record goes after the parent's last child; at top level it goes after
    // the last sibling of the list starting at the chain head.
    if (parent) {
        bool bad = false;
        vcm_module_entry* first = follow(parent->first_child, &bad);
        ok = !bad && last_sibling(first, &sib);
    } else {
        bool bad = false;
        vcm_module_entry* first = follow(c->vcm_first_entry, &bad);
        ok = !bad && last_sibling(first, &sib);
    }
    // Every record, whatever its parent, is also appended to the single next_in_chain list that
    // find and check walk.
    ok = ok && last_in_chain(&tail);
    if (!ok) {
        // Only damage is counted; an allocation failure below returns none without touching the
        // counter.
        ++vcm_chain_faults;
        return nullptr;
    }
    auto* e = static_cast<vcm_module_entry*>(vcm_cfg_malloc(sizeof(vcm_module_entry)));
    if (!e)
        return nullptr;
    // Zeroing leaves links, status, memory and reserved fields at 0 and guarantees the name's
    // terminator.
    std::memset(e, 0, sizeof *e);
    e->id = id;
    e->kind = kind;
    e->sub_version = sub_version;
    e->minor = minor;
    e->major = major;
    e->patch = patch;
    e->kind_number = kind_number;
    e->module_word = module_word;
    e->entry_kind = entry_kind;
    if (name) {
        // At most 31 bytes are copied, so a 40-character name keeps its first 31 and the zeroed
        // last byte terminates it.
        size_t n = strnlen(name, VCM_MAX_NAME - 1);
        std::memcpy(e->name, name, n);
    }
    uint32_t off = vcm_offset_of(e);
    if (parent) {
        if (sib)
            sib->next_sibling = off;
        else
            parent->first_child = off;
    } else if (sib) {
        sib->next_sibling = off;
    }
    // For a first top-level record, writing the chain head also starts the top-level sibling list,
    // since both lists begin at vcm_first_entry.
    if (tail)
        tail->next_in_chain = off;
    else
        c->vcm_first_entry = off;
    c->vcm_num_modules = c->vcm_num_modules + 1;
    vcm_entry_changed();
    return e;
}

vcm_module_entry* vcm_module_find(uint32_t id, vcm_module_entry* after)
{
    bool bad = false;
    // Starting behind after lets repeated calls, each passing the previous result, enumerate every
    // record with the same id.
    vcm_module_entry* e = follow(after ? after->next_in_chain : kv3720_cfg()->vcm_first_entry, &bad);
    uint32_t bound = walk_bound();
    for (uint32_t i = 0; e && !bad; ++i) {
        if (i >= bound) {
            bad = true;
            break;
        }
        if (e->id == id)
            return e;
        e = follow(e->next_in_chain, &bad);
    }
    if (bad)
        ++vcm_chain_faults;
    return nullptr;
}

int vcm_chain_check(uint32_t* records)
{
    bool bad = false;
    uint32_t n = 0;
    vcm_module_entry* e = follow(kv3720_cfg()->vcm_first_entry, &bad);
    uint32_t bound = walk_bound();
    while (e && !bad) {
        if (n >= bound) {
            bad = true;
            break;
        }
        ++n;
        bool b2 = false;
        follow(e->first_child, &b2);
        follow(e->next_sibling, &b2);
        // Child and sibling links and the memory block are only range-checked, not followed; the
        // block check covers its whole size.
        if (e->memory_offset && !b2) {
            uint64_t a = static_cast<uint32_t>(BRD_CFG_SECTION_ADDR + e->memory_offset);
            b2 = a < GM_LO || a + e->memory_size > GM_HI;
        }
        bad = b2;
        if (!bad)
            e = follow(e->next_in_chain, &bad);
    }
    // n includes the record where damage was found; for example, a second record with a bad
    // sibling link gives 2 and VCM_BAD_CHAIN.
    if (records)
        *records = n;
    return bad ? VCM_BAD_CHAIN : VCM_OK;
}

int vcm_module_status_set(vcm_module_entry* e, uint32_t status)
{
    if (!e)
        return VCM_NO_RECORD;
    e->status = status;
    vcm_entry_changed();
    return VCM_OK;
}

uint32_t vcm_module_status_get(vcm_module_entry* e)
{
    return e ? e->status : 0;
}

int vcm_memory_ptr_set(vcm_module_entry* e, void* address, uint32_t size)
{
    if (!e)
        return VCM_NO_RECORD;
    // The address is stored as an offset, so a null address gives 0, which vcm_memory_ptr_get
    // reads as no memory.
    e->memory_offset = vcm_offset_of(address);
    e->memory_size = size;
    vcm_entry_changed();
    return VCM_OK;
}

void* vcm_memory_ptr_get(vcm_module_entry* e)
{
    if (!e || e->memory_offset == 0)
        return nullptr;
    uint64_t a = static_cast<uint32_t>(BRD_CFG_SECTION_ADDR + e->memory_offset);
    // Only the block's start is tested here; vcm_memory_update separately checks the end.
    if (a < GM_LO || a >= GM_HI)
        return nullptr;
    return brd_ptr<void>(static_cast<board_addr_t>(a));
}

int vcm_memory_update(vcm_module_entry* e, const void* source, uint32_t count)
{
    if (!e)
        return VCM_NO_RECORD;
    if (count > e->memory_size)
        return VCM_TOO_LARGE;
    auto* dst = static_cast<volatile uint32_t*>(vcm_memory_ptr_get(e));
    if (!dst)
        return VCM_NO_RECORD;
    uint64_t a = reinterpret_cast<uintptr_t>(dst);
    if (a + count > GM_HI)
        return VCM_TOO_LARGE;
    const auto* src = static_cast<const unsigned char*>(source);
    // Copies count / 4 whole words through a local, so the source needs no alignment and each
    // store is one 32-bit volatile write; a count of 10 writes 2 words.
    for (uint32_t i = 0; i < count / 4; ++i) {
        uint32_t w;
        std::memcpy(&w, src + 4 * i, 4);
        dst[i] = w;
    }
    vcm_entry_changed();
    return VCM_OK;
}

int vcm_version_update(vcm_module_entry* e, uint8_t major, uint8_t minor, uint8_t sub_version,
                       uint8_t kind, uint16_t kind_number, uint16_t patch)
{
    if (!e)
        return VCM_NO_RECORD;
    e->major = major;
    e->minor = minor;
    e->sub_version = sub_version;
    e->kind = kind;
    e->kind_number = kind_number;
    e->patch = patch;
    vcm_entry_changed();
    return VCM_OK;
}

vcm_version vcm_version_get(vcm_module_entry* e)
{
    if (!e)
        return {0, 0};
    return {version_high(e->major, e->minor, e->sub_version, e->kind),
            static_cast<uint32_t>(e->kind_number) << 16 | e->patch};
}

uint32_t vcm_version_compare(vcm_module_entry* e, uint32_t mask, uint8_t major, uint8_t minor,
                             uint8_t sub_version, uint8_t kind, uint16_t kind_number, uint16_t patch)
{
    if (!e)
        return 0;
    vcm_version r = vcm_version_get(e);
    uint32_t gh = version_high(major, minor, sub_version, kind);
    uint32_t gl = static_cast<uint32_t>(kind_number) << 16 | patch;
    // Gives the mask bit for how the record relates to the given version (4 greater, 1 less, 2
    // equal); the high half decides first, so record 1.8 against 1.9 yields mask & 1 whatever the
    // patch.
    if (r.high != gh)
        return mask & (r.high > gh ? 4u : 1u);
    if (r.low != gl)
        return mask & (r.low > gl ? 4u : 1u);
    return mask & 2u;
}

int vcm_version_print(char* buffer, uint8_t major, uint8_t minor, uint8_t sub_version, uint8_t kind,
                      uint16_t kind_number, uint16_t patch)
{
    constexpr size_t N = 24;
    // Builds major.minor, then ".sub" only when nonzero, "a" or "b" with kind_number only for
    // alpha or beta, and "p" with patch when nonzero; 2.1.3 beta 4 patch 5 gives "2.1.3b4p5",
    // length 9.
    int n = brd_snprintf(buffer, N, "%u.%u", major, minor);
    if (sub_version)
        n += brd_snprintf(buffer + n, N - n, ".%u", sub_version);
    if (kind == VCM_ALPHA)
        n += brd_snprintf(buffer + n, N - n, "a%u", kind_number);
    else if (kind == VCM_BETA)
        n += brd_snprintf(buffer + n, N - n, "b%u", kind_number);
    if (patch)
        n += brd_snprintf(buffer + n, N - n, "p%u", patch);
    return n;
}

int vcm_module_version_print(char* buffer, vcm_module_entry* e)
{
    if (!e)
        return 0;
    return vcm_version_print(buffer, e->major, e->minor, e->sub_version, e->kind, e->kind_number, e->patch);
}
