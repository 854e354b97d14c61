// Host-service heap, global memory pool, heap statistics for the host and
// the aligned word copy into host-visible memory.
#include "rt/kvmem.h"

#include <cstring>

#include "platform/board.h"
#include "rt/brdlib_int.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_stdsvc.h"
#include "rt/kvvcm.h"

// Bounds of the host-service heap, set by kv_heap_reset; KV_HEAP is the break that kv_sbrk moves.
uintptr_t KV_HEAP_START = 0;
uintptr_t KV_HEAP = 0;
uintptr_t KV_HEAP_END = 0;
// Sticky: once set, kv_malloc returns none and kv_free does nothing until kv_heap_reset clears it.
uint8_t kv_badlist = 0;

// Board heap internals shared with kvmem_bgheap.cpp.
uint64_t bgheap_walk_in_use_unlocked();
uint64_t bgheap_peak_unlocked();

namespace {

inline uintptr_t uaddr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
inline kvmem_header* hdr_at(uintptr_t a) { return reinterpret_cast<kvmem_header*>(a); }
inline kvmem_header* hdr_next(const kvmem_header* h) { return brd_ptr<kvmem_header>(h->next); }
// size counts 8-byte units including the header, so a block of size 3 at 0x1000 ends at 0x1018.
inline uintptr_t hdr_end(const kvmem_header* h) { return uaddr(h) + 8ull * h->size; }

// ---------------------------------------------------------------------------
// Host-service heap
// ---------------------------------------------------------------------------

// Base element of the free list: size 0, not part of the heap (static data
// lies below 4 GB, so its address fits the 32-bit link).
kvmem_header kv_base;
// Roving pointer into the circular free list. It stays null until the first kv_malloc builds the
// list with kv_base alone, and kv_free does nothing before that.
kvmem_header* kv_avail = nullptr;

// A free-list block is acceptable when it is the base or lies in the heap.
bool kv_block_ok(const kvmem_header* p)
{
    // The base is accepted wherever it lies, since it is static data and never part of the heap.
    if (p == &kv_base)
        return true;
    uintptr_t a = uaddr(p);
    // A block must be 8-aligned, have a nonzero size and end at or below the break.
    return (a & 7) == 0 && a >= KV_HEAP_START && a < KV_HEAP && p->size != 0 && hdr_end(p) <= KV_HEAP;
}

// Bound for every walk of the host-service list.
uint64_t kv_walk_limit()
{
    // For a 64 KB heap this is 65536 / 8 + 2 = 8194 steps, more than the number of blocks the heap
    // can hold.
    return (KV_HEAP_END - KV_HEAP_START) / 8 + 2;
}

// ---------------------------------------------------------------------------
// Global memory
// ---------------------------------------------------------------------------

kvmem_header* gm_avail = nullptr;    // roving pointer (null before first call)
// malloc_global refuses every request until kvmem_init has set the pool's start and top.
int kvmem_init_done = 0;

// The pool bounds live in the configuration section and are read through volatile references on
// every use.
inline volatile uint32_t& pool_start() { return kv3720_cfg()->memptr_malloc_start; }
inline volatile uint32_t& pool_end() { return kv3720_cfg()->memptr_malloc_end; }
inline volatile uint32_t& pool_top() { return kv3720_cfg()->memptr_malloc_ptr; }

// The free list lives in host-visible memory: every link is checked to stay
// inside the part of the pool given to the allocator, and every walk is
// bounded, so a damaged list fails the request instead of hanging the core.
bool gm_block_ok(const kvmem_header* p)
{
    uintptr_t a = uaddr(p);
    // Unlike kv_block_ok, a size of 0 passes here, because the base header sits at pool_start with
    // size 0 and must pass the same test.
    return (a & 7) == 0 && a >= pool_start() && a + 8 <= pool_top() && hdr_end(p) <= pool_top();
}

uint64_t gm_walk_limit()
{
    return (static_cast<uint64_t>(pool_top()) - pool_start()) / 8 + 2;
}

// ---------------------------------------------------------------------------
// Heap information block
// ---------------------------------------------------------------------------

vcm_module_entry* heap_record = nullptr;
// Stays null when the information block could not be allocated; the statistics updates then do
// nothing.
vcm_heap_info* heap_info = nullptr;

} // namespace

// ---------------------------------------------------------------------------
// Host-service heap
// ---------------------------------------------------------------------------

uintptr_t kv_sbrk(intptr_t increment)
{
    uintptr_t old = KV_HEAP;
    if (increment == 0)
        return old;
    uintptr_t nb = old + static_cast<uintptr_t>(increment);
    bool wrapped = increment > 0 ? nb < old : nb > old;
    // The new break must lie strictly between start and end: with end 0x20000 and break 0x1FF00,
    // an increment of 0x100 fails.
    if (wrapped || nb >= KV_HEAP_END || nb <= KV_HEAP_START)
        return BGHEAP_SBRK_FAIL;
    KV_HEAP = nb;
    return old;
}

void kv_heap_reset(uintptr_t start, uintptr_t end)
{
    KV_HEAP_START = KV_HEAP = start;
    KV_HEAP_END = end;
    kv_avail = nullptr;
    // Clearing kv_avail makes the next kv_malloc rebuild the base list from scratch.
    kv_badlist = 0;
}

void kv_free(void* block)
{
    if (!block || !kv_avail)
        return;
    kvmem_header* bp = static_cast<kvmem_header*>(block) - 1;
    // A pointer outside the heap, or to the base, marks the whole list corrupt instead of being
    // ignored as free_global does.
    if (!kv_block_ok(bp) || bp == &kv_base) {
        kv_badlist = 1;
        return;
    }
    uintptr_t b = uaddr(bp), be = hdr_end(bp);
    // Free block in front of bp in address order (the list wraps from the
    // highest block to the lowest).
    kvmem_header* p = kv_avail;
    uint64_t limit = kv_walk_limit();
    // Finds p with bp between p and its successor. The second test covers the wrap from the
    // highest block back to the lowest, where bp lies beyond the highest block or below the
    // lowest.
    for (;;) {
        kvmem_header* n = hdr_next(p);
        if (!kv_block_ok(n) || limit-- == 0) {
            kv_badlist = 1;
            return;
        }
        if (uaddr(p) < b && b <= uaddr(n))
            break;
        if (uaddr(p) >= uaddr(n) && (b > uaddr(p) || b <= uaddr(n)))
            break;
        p = n;
    }
    kvmem_header* n = hdr_next(p);
    // Freed twice: it is the next free block itself, or lies wholly inside
    // the free block in front.
    if (bp == n || (uaddr(p) < b && be <= hdr_end(p))) {
        kv_avail = p;
        return;
    }
    // A block that overlaps a free neighbour without lying inside it means the list and the
    // pointer disagree, so the list is marked corrupt.
    if ((uaddr(p) < b && hdr_end(p) > b) || (uaddr(n) > b && be > uaddr(n))) {
        kv_badlist = 1;
        return;
    }
    // Merges with the following free block. The base is excluded because it is not heap memory and
    // must keep size 0.
    if (be == uaddr(n) && n != &kv_base) {
        bp->size += n->size;
        bp->next = n->next;
    } else {
        bp->next = brd_addr(n);
    }
    // Merges into the preceding free block, e.g. p of 4 units at 0x1000 and bp at 0x1020 become
    // one block of 4 + bp->size units.
    if (p != &kv_base && hdr_end(p) == b) {
        p->size += bp->size;
        p->next = bp->next;
    } else {
        p->next = brd_addr(bp);
    }
    kv_avail = p;
}

void* kv_malloc(size_t size)
{
    // First use: a circular list holding only the size-0 base, so the first search finds nothing
    // and grows the heap.
    if (!kv_avail) {
        kv_base.next = brd_addr(&kv_base);
        kv_base.size = 0;
        kv_avail = &kv_base;
    }
    if (size == 0)
        size = 1;
    // The limit keeps units within 32 bits: 0xFFFFFFF7 gives 0x20000000 units.
    if (size > 0xFFFFFFF7u || kv_badlist)
        return nullptr;
    // One unit for the header plus the payload rounded up: 20 bytes give 3 + 1 = 4 units, and 0
    // bytes (counted as 1) give 2.
    uint64_t units = (static_cast<uint64_t>(size) + 7) / 8 + 1;
    kvmem_header* prev = kv_avail;
    // The walk may pass the roving pointer several times while the heap grows, so it gets four
    // times the single-walk bound.
    uint64_t limit = 4 * kv_walk_limit();
    for (kvmem_header* p = hdr_next(prev);; prev = p, p = hdr_next(p)) {
        if (!kv_block_ok(p) || limit-- == 0) {
            kv_badlist = 1;
            return nullptr;
        }
        if (p->size >= units) {
            // The front part is handed out and the rest stays free. A surplus of up to 2 units
            // stays with the block instead of becoming a tiny free block.
            if (p->size > units + 2) {
                kvmem_header* rest = p + units;
                rest->size = static_cast<uint32_t>(p->size - units);
                rest->next = p->next;
                prev->next = brd_addr(rest);
                p->size = static_cast<uint32_t>(units);
            } else {
                prev->next = p->next;
            }
            kv_avail = prev;
            return p + 1;
        }
        // Back at the roving pointer after a full circle with no fit: the heap must grow.
        if (p == kv_avail) {
            // Grows by at least 128 units (1 KB) so small requests do not call kv_sbrk each time.
            uint64_t grow = units > 128 ? units : 128;
            uint64_t span = KV_HEAP_END - KV_HEAP_START;
            // A request as large as the whole heap is refused before kv_sbrk is asked.
            uintptr_t r = grow * 8 < span ? kv_sbrk(static_cast<intptr_t>(grow * 8)) : BGHEAP_SBRK_FAIL;
            if (r == BGHEAP_SBRK_FAIL) {
                // The highest free block is the one in front of the base.
                grow = units;
                kvmem_header* h = &kv_base;
                uint64_t l = kv_walk_limit();
                while (hdr_next(h) != &kv_base && l-- && kv_block_ok(hdr_next(h)))
                    h = hdr_next(h);
                if (h != &kv_base && hdr_end(h) == KV_HEAP)
                    grow = units - h->size;
                r = grow * 8 < span ? kv_sbrk(static_cast<intptr_t>(grow * 8)) : BGHEAP_SBRK_FAIL;
                if (r == BGHEAP_SBRK_FAIL)
                    return nullptr;
            }
            kvmem_header* fresh = hdr_at(r);
            fresh->size = static_cast<uint32_t>(grow);
            // The fresh block joins the list through kv_free, merging with its neighbours. The
            // walk resumes after kv_avail and reaches the merged block at the latest when it comes
            // round to kv_avail again.
            kv_free(fresh + 1);
            if (kv_badlist)
                return nullptr;
            p = kv_avail;
        }
    }
}

// ---------------------------------------------------------------------------
// Global memory
// ---------------------------------------------------------------------------

void kvmem_init()
{
    if (kvmem_init_done)
        return;
    kv3720_cfg_section_t* c = kv3720_cfg();
    // The pool starts right behind the host memory area.
    uint32_t start = c->memptr_hostmem_start + c->hostmem_size;
    c->memptr_malloc_start = start;
    c->memptr_malloc_ptr = start;
    gm_avail = nullptr;
    kvmem_init_done = 1;
}

void kvmem_vcm_register()
{
    vcm_module_entry* e = vcm_module_find(4384, nullptr);
    // An existing record with status 1 is kept, so a second call registers nothing.
    if (e && vcm_module_status_get(e) == 1)
        return;
    e = vcm_module_register(4384, vcm_module_find(4359, nullptr), "Memory Management Module",
                            1, 2, 0, VCM_RELEASE, 0, 0, 0, 0);
    vcm_module_status_set(e, 1);
}

void free_global(void* block)
{
    if (!block || !gm_avail)
        return;
    kvmem_header* bp = static_cast<kvmem_header*>(block) - 1;
    // Unlike kv_free, bad pointers are ignored silently and mark nothing.
    if (!gm_block_ok(bp) || bp->size == 0)
        return;
    uintptr_t b = uaddr(bp);
    kvmem_header* p = gm_avail;
    uint64_t limit = gm_walk_limit();
    for (;;) {
        kvmem_header* n = hdr_next(p);
        if (!gm_block_ok(n) || limit-- == 0)
            return;                          // damaged list: leave it alone
        // Strict comparisons here, so a block equal to p or n reaches the already-free test below.
        if (uaddr(p) < b && b < uaddr(n))
            break;
        if (uaddr(p) >= uaddr(n) && (b > uaddr(p) || b < uaddr(n)))
            break;
        if (b == uaddr(p) || b == uaddr(n))
            return;                          // already free
        p = n;
    }
    kvmem_header* n = hdr_next(p);
    // No block can end at the base, since the base sits at pool_start below every block, so
    // merging never touches it.
    if (hdr_end(bp) == uaddr(n)) {
        bp->size += n->size;
        bp->next = n->next;
    } else {
        bp->next = brd_addr(n);
    }
    if (hdr_end(p) == b) {
        p->size += bp->size;
        p->next = bp->next;
    } else {
        p->next = brd_addr(bp);
    }
    gm_avail = p;
}

kvmem_header* more_globalmem(uint64_t units)
{
    uint64_t top = pool_top();
    // Refused unless the new top stays below pool_end: top 0x1000, end 0x1040 and 8 units (0x40
    // bytes) fail.
    if (top + 8 * units >= pool_end())
        return nullptr;
    kvmem_header* up = hdr_at(top);
    top += 8 * units;
    top = (top + 7) & ~uint64_t(7);
    pool_top() = static_cast<uint32_t>(top);
    up->size = static_cast<uint32_t>(units);
    // The new block is freed into the list, so it merges with a free block that ends at the old
    // top.
    free_global(up + 1);
    // The malloc_global walk resumes after this pointer.
    return gm_avail;
}

void* malloc_global(size_t size)
{
    if (!kvmem_init_done)
        return nullptr;
    if (!gm_avail) {
        // First request: the base header is placed at pool_start with size 0, linked to itself,
        // and the top moves past it so gm_block_ok accepts the base.
        kvmem_header* base = hdr_at(pool_start());
        base->next = pool_start();
        base->size = 0;
        pool_top() = pool_start() + 8;
        gm_avail = base;
    }
    if (size > static_cast<uint64_t>(pool_end()) - pool_start())
        return nullptr;
    uint64_t units = (static_cast<uint64_t>(size) + 7) / 8 + 1;
    kvmem_header* prev = gm_avail;
    uint64_t limit = 4 * gm_walk_limit() + 8;
    for (kvmem_header* p = hdr_next(prev);; prev = p, p = hdr_next(p)) {
        if (!gm_block_ok(p) || limit-- == 0)
            return nullptr;
        if (p->size >= units) {
            // An exact fit is unlinked. Otherwise the tail is carved off and the free block keeps
            // its place and links: from 10 free units, a 4-unit request leaves 6 and returns the
            // header at unit 6.
            if (p->size == units) {
                prev->next = p->next;
            } else {
                p->size -= static_cast<uint32_t>(units);
                p += p->size;
                p->size = static_cast<uint32_t>(units);
            }
            gm_avail = prev;
            return p + 1;
        }
        if (p == gm_avail) {
            // No fit after a full circle: the pool is extended from its top and the walk goes on
            // from the returned roving pointer.
            p = more_globalmem(units);
            if (!p)
                return nullptr;
        }
    }
}

// ---------------------------------------------------------------------------
// Aligned word copy
// ---------------------------------------------------------------------------

namespace {
// Every access is one volatile aligned 32-bit load or store. may_alias allows it on memory of any
// type.
typedef volatile uint32_t __attribute__((may_alias)) vword;

inline uint32_t rd_word(uintptr_t a) { return *reinterpret_cast<const vword*>(a); }
inline void wr_word(uintptr_t a, uint32_t v) { *reinterpret_cast<vword*>(a) = v; }

// Bytes [j0, j1) of the destination word come from the source bytes at
// sa + j0 .. sa + j1 - 1; only the aligned source words holding them are read.
inline uint32_t gather(uintptr_t sa, unsigned j0, unsigned j1)
{
    uint32_t v = 0;
    // The all-ones start matches no aligned address, so the first byte always triggers a read.
    uintptr_t w = ~uintptr_t(0);
    uint32_t word = 0;
    for (unsigned j = j0; j < j1; ++j) {
        uintptr_t x = sa + j;
        if ((x & ~uintptr_t(3)) != w) {
            w = x & ~uintptr_t(3);
            word = rd_word(w);
        }
        // For sa 0x1003 and bytes 1 to 2, the source bytes at 0x1004 and 0x1005 both come from the
        // one word at 0x1004, which is read once.
        v |= ((word >> (8 * (x & 3))) & 0xFFu) << (8 * j);
    }
    return v;
}
} // namespace

void* kv_memcpyx(void* destination, const void* source, size_t count)
{
    uintptr_t d = uaddr(destination), s = uaddr(source);
    if (count == 0)
        return destination;
    // Fast path when both addresses and the count are multiples of 4: plain word-to-word copy.
    if (((d | s | count) & 3) == 0) {
        for (size_t i = 0; i < count; i += 4)
            wr_word(d + i, rd_word(s + i));
        return destination;
    }
    uintptr_t de = d + count;
    // Walks every destination word that the range touches, starting with the word that holds d.
    for (uintptr_t a = d & ~uintptr_t(3); a < de; a += 4) {
        unsigned j0 = a < d ? static_cast<unsigned>(d - a) : 0;
        // For d 0x2002 and count 5, the word at 0x2000 takes bytes 2 to 3 and the word at 0x2004
        // takes bytes 0 to 2.
        unsigned j1 = a + 4 > de ? static_cast<unsigned>(de - a) : 4;
        uintptr_t sa = s + (a - d);      // source address of destination byte a (wraps harmlessly)
        if (j0 == 0 && j1 == 4) {
            uint32_t v;
            if ((sa & 3) == 0) {
                v = rd_word(sa);
            } else {
                unsigned r = static_cast<unsigned>(sa & 3);
                uintptr_t w = sa & ~uintptr_t(3);
                // A whole destination word from an unaligned source joins two aligned words; r is
                // 1 to 3, so both shifts stay below 32.
                v = (rd_word(w) >> (8 * r)) | (rd_word(w + 4) << (32 - 8 * r));
            }
            wr_word(a, v);
        } else {
            uint32_t v = gather(sa, j0, j1);
            // Selects bytes j0 to j1 - 1: j0 2 and j1 4 give 0xFFFF0000, and j0 0 and j1 3 give
            // 0x00FFFFFF.
            uint32_t mask = (j1 == 4 ? 0xFFFFFFFFu : ((1u << (8 * j1)) - 1)) & ~((1u << (8 * j0)) - 1);
            // The read-modify-write of a partial word runs under the lock, so an interrupt writing
            // the word's other bytes in between is not lost.
            auto lk = brdlib_int_lock();
            wr_word(a, (rd_word(a) & ~mask) | (v & mask));
            brdlib_int_unlock(lk);
        }
    }
    return destination;
}

// ---------------------------------------------------------------------------
// Heap information for the host
// ---------------------------------------------------------------------------

void kvmem_heapinfo_break_changed()
{
    // Null before dlmalloc_init, or when its block could not be allocated.
    if (!heap_info)
        return;
    // Called from bgheap_sbrk each time the break moves, so brk and free keep up without a host
    // request.
    heap_info->brk = static_cast<uint32_t>(BG_HEAP);
    heap_info->free = static_cast<uint32_t>(BG_HEAP_END - BG_HEAP);
}

int dlmalloc_init()
{
    vcm_module_entry* lib = vcm_module_find(4359, nullptr);
    if (!lib)
        return 1;
    vcm_module_entry* e = vcm_module_register(4403, lib, "Malloc Library", 1, 1, 1, VCM_RELEASE, 0, 0,
                                              HEAPINFO_IDLE, 0);
    if (!e)
        return 1;
    auto* info = static_cast<vcm_heap_info*>(vcm_cfg_malloc(sizeof(vcm_heap_info)));
    // Without an information block the record is still registered and marked, but
    // update_malloc_statistics does nothing.
    if (info) {
        vcm_memory_ptr_set(e, info, sizeof(vcm_heap_info));
        std::memset(info, 0, sizeof *info);
        info->start = static_cast<uint32_t>(BG_HEAP_START);
        info->end = static_cast<uint32_t>(BG_HEAP_END);
        info->brk = static_cast<uint32_t>(BG_HEAP);
        info->free = static_cast<uint32_t>(BG_HEAP_END - BG_HEAP);
        info->peak = 0;
    }
    heap_record = e;
    heap_info = info;
    // The statistics handshake is served from the background loop.
    brdlib_background_hook(update_malloc_statistics);
    vcm_module_status_set(e, 1);
    return 0;
}

void update_malloc_statistics()
{
    if (!heap_record || !heap_info)
        return;
    volatile uint32_t* word = &heap_record->module_word;
    // Handshake: the host writes 2; the answer shows 3 while the figures are computed and 1 once
    // they are in the block.
    if (*word != HEAPINFO_REQUEST)
        return;
    *word = HEAPINFO_BUSY;
    // Only the walk runs under the lock, because interrupt-context allocations change chunks; the
    // host-visible block is written after unlocking.
    auto lk = brdlib_int_lock();
    uint64_t used = bgheap_walk_in_use_unlocked();
    uint64_t peak = bgheap_peak_unlocked();
    brdlib_int_unlock(lk);
    heap_info->in_use = static_cast<uint32_t>(used);
    heap_info->peak = static_cast<uint32_t>(peak);
    *word = HEAPINFO_IDLE;
}
