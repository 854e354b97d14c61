// The board heap: a boundary-tag allocator on one segment of the arena,
// taking memory only through bgheap_sbrk.
//
// Every entry point runs inside one timed interrupt lock: the timer task
// allocates (blocks do in their output step) and may interrupt the
// background while it is inside the allocator, so plain unlocked calls
// would corrupt the heap.
//
// Layout of the obtained range [BG_HEAP_START, BG_HEAP_START + obtained):
//   chunk chunk ... chunk | top chunk | trailer (40 bytes)
// A chunk is a 16-byte header {prev_size, head} and its payload; head holds
// the size (multiple of 16) and two flags: this chunk in use, previous chunk
// in use. A free chunk keeps its size in the next chunk's prev_size and two
// list links in its payload. The top chunk is the free space behind the last
// chunk; its size is 8 mod 16 because the trailer is 40 bytes.
#include "rt/kvmem.h"

#include <cstring>

#include "platform/board.h"
#include "rt/brdlib_int.h"
#include "rt/kv3720_cfg.h"
#include "rt/kvseg.h"

uintptr_t BG_HEAP_START = 0;
uintptr_t BG_HEAP = 0;
uintptr_t BG_HEAP_END = 0;
uint32_t bgheap_bad_free_count = 0;

namespace {

constexpr uint64_t CINUSE = 1;
constexpr uint64_t PINUSE = 2;
constexpr uint64_t FLAGS = 3;
constexpr uint64_t HDR = 16;
constexpr uint64_t MIN_CHUNK = 32;
constexpr uint64_t MIN_TOP = 24;            // header and one word: top always exists
constexpr uint64_t TRAILER_MAGIC = 0x54524c52454e4442ull;
constexpr uint64_t GROW_STEP = 64 * 1024;   // granularity of heap growth

constexpr int NSMALL = 64;                  // exact bins of 16 .. 1008 bytes
constexpr int NBINS = NSMALL + 40;          // then one bin per power of two

struct chunk {
    uint64_t prev_size;
    uint64_t head;
    chunk* fd;      // free chunks only
    chunk* bk;
};
static_assert(sizeof(chunk) == MIN_CHUNK);

struct trailer {
    uint64_t prev_size;
    uint64_t head;      // CINUSE with size 0: the walk's end marker
    uint64_t range_start;
    uint64_t range_size;
    uint64_t magic;
};
static_assert(sizeof(trailer) == BGHEAP_TOP_TRAILER);

struct heap_state {
    int init_done;
    uint64_t obtained;
    uint64_t peak;
    uint64_t in_use;
    uint64_t free_bytes;
    uint32_t allocated;
    uint32_t requests;
    chunk* top;
    uint64_t topsize;
    chunk bins[NBINS];          // list heads (only fd/bk used)
    uint64_t bitmap[2];
};

heap_state H;

inline uint64_t csize(const chunk* c) { return c->head & ~FLAGS; }
inline chunk* next_chunk(chunk* c) { return reinterpret_cast<chunk*>(reinterpret_cast<char*>(c) + csize(c)); }
inline chunk* at(void* p, uint64_t off) { return reinterpret_cast<chunk*>(static_cast<char*>(p) + off); }
inline void* payload(chunk* c) { return reinterpret_cast<char*>(c) + HDR; }
inline chunk* of_payload(void* p) { return reinterpret_cast<chunk*>(static_cast<char*>(p) - HDR); }
inline uintptr_t uaddr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

int bin_index(uint64_t size)
{
    if (size < NSMALL * 16)
        return static_cast<int>(size >> 4);
    int lg = 63 - __builtin_clzll(size);     // >= 10
    int idx = NSMALL + (lg - 10);
    return idx < NBINS ? idx : NBINS - 1;
}

void bins_init()
{
    for (int i = 0; i < NBINS; ++i)
        H.bins[i].fd = H.bins[i].bk = &H.bins[i];
    H.bitmap[0] = H.bitmap[1] = 0;
}

void bin_insert(chunk* c)
{
    int i = bin_index(csize(c));
    chunk* b = &H.bins[i];
    c->fd = b->fd;
    c->bk = b;
    b->fd->bk = c;
    b->fd = c;
    H.bitmap[i >> 6] |= 1ull << (i & 63);
}

void bin_unlink(chunk* c)
{
    c->fd->bk = c->bk;
    c->bk->fd = c->fd;
    int i = bin_index(csize(c));
    if (H.bins[i].fd == &H.bins[i])
        H.bitmap[i >> 6] &= ~(1ull << (i & 63));
}

// Marks c (of size sz) free: head, footer, next chunk's PINUSE cleared.
void set_free(chunk* c, uint64_t sz, uint64_t pinuse)
{
    c->head = sz | pinuse;
    chunk* n = at(c, sz);
    n->prev_size = sz;
    n->head &= ~PINUSE;
}

void write_trailer()
{
    auto* t = reinterpret_cast<trailer*>(reinterpret_cast<char*>(H.top) + H.topsize);
    t->prev_size = H.topsize;
    t->head = CINUSE;
    t->range_start = BG_HEAP_START;
    t->range_size = H.obtained;
    t->magic = TRAILER_MAGIC;
}

// Grows the obtained range so that the top holds at least need bytes.
bool grow_top(uint64_t need)
{
    uint64_t pool = BG_HEAP_END - BG_HEAP_START;
    uint64_t have = H.obtained ? H.topsize : 0;
    uint64_t fixed = H.obtained ? 0 : BGHEAP_TOP_TRAILER;
    if (need > pool)
        return false;
    uint64_t missing = need - (need < have ? need : have) + fixed;
    missing = (missing + 15) & ~uint64_t(15);
    uint64_t inc = (missing + GROW_STEP - 1) / GROW_STEP * GROW_STEP;
    uintptr_t old = BGHEAP_SBRK_FAIL;
    if (inc <= pool)
        old = bgheap_sbrk(static_cast<intptr_t>(inc));
    if (old == BGHEAP_SBRK_FAIL) {
        inc = missing;
        old = bgheap_sbrk(static_cast<intptr_t>(inc));
        if (old == BGHEAP_SBRK_FAIL)
            return false;
    }
    if (old != BG_HEAP_START + H.obtained) {
        // Someone else moved the break: the range is no longer contiguous.
        bgheap_sbrk(-static_cast<intptr_t>(inc));
        return false;
    }
    if (H.obtained == 0) {
        H.top = reinterpret_cast<chunk*>(BG_HEAP_START);
        H.topsize = inc - BGHEAP_TOP_TRAILER;
        H.top->prev_size = 0;
        H.top->head = H.topsize | PINUSE;
    } else {
        H.topsize += inc;
        H.top->head = H.topsize | (H.top->head & PINUSE);
    }
    H.obtained += inc;
    if (H.obtained > H.peak)
        H.peak = H.obtained;
    write_trailer();
    return true;
}

// Splits the surplus of an in-use chunk c (size have) down to want bytes and
// frees the rest (merging it with a free successor or the top).
void trim_inuse(chunk* c, uint64_t have, uint64_t want);

void* alloc_unlocked(size_t size)
{
    uint64_t pool = BG_HEAP_END - BG_HEAP_START;
    if (!H.init_done || size > pool)
        return nullptr;
    uint64_t need = (static_cast<uint64_t>(size) + HDR + 15) & ~uint64_t(15);
    if (need < MIN_CHUNK)
        need = MIN_CHUNK;

    chunk* c = nullptr;
    int i = bin_index(need);
    if (i >= NSMALL) {
        for (chunk* p = H.bins[i].fd; p != &H.bins[i]; p = p->fd)
            if (csize(p) >= need) { c = p; break; }
    } else if (H.bins[i].fd != &H.bins[i]) {
        c = H.bins[i].fd;
    }
    if (!c) {
        for (int j = i + 1; j < NBINS; ++j) {
            uint64_t word = H.bitmap[j >> 6] >> (j & 63);
            if (!word) { j = ((j >> 6) + 1) * 64 - 1; continue; }
            j += __builtin_ctzll(word);
            if (j >= NBINS)
                break;
            c = H.bins[j].fd;
            break;
        }
    }
    if (c) {
        bin_unlink(c);
        uint64_t sz = csize(c);
        H.free_bytes -= sz;
        c->head = sz | (c->head & PINUSE) | CINUSE;
        next_chunk(c)->head |= PINUSE;
        H.in_use += sz;
        trim_inuse(c, sz, need);
    } else {
        if (!H.obtained || H.topsize < need + MIN_TOP) {
            if (!grow_top(need + MIN_TOP))
                return nullptr;
        }
        c = H.top;
        uint64_t pin = c->head & PINUSE;
        H.top = at(c, need);
        H.topsize -= need;
        H.top->head = H.topsize | PINUSE;
        c->head = need | pin | CINUSE;
        H.in_use += need;
        write_trailer();
    }
    ++H.allocated;
    ++H.requests;
    return payload(c);
}

// Validates p as the payload of an in-use chunk.
chunk* inuse_chunk(void* p)
{
    if (!H.obtained)
        return nullptr;
    uintptr_t a = uaddr(p);
    if ((a & 15) || a < BG_HEAP_START + HDR || a >= uaddr(H.top) + HDR)
        return nullptr;
    chunk* c = of_payload(p);
    uint64_t sz = csize(c);
    if (!(c->head & CINUSE) || sz < MIN_CHUNK || (sz & 15) || uaddr(c) + sz > uaddr(H.top))
        return nullptr;
    if (!(next_chunk(c)->head & PINUSE))
        return nullptr;
    return c;
}

// Frees the in-use (or just carved) chunk c of size sz, merging neighbours.
void release(chunk* c, uint64_t sz)
{
    H.in_use -= sz;
    uint64_t pin = c->head & PINUSE;
    if (!pin) {
        chunk* prev = at(c, 0 - c->prev_size);
        uint64_t psz = csize(prev);
        bin_unlink(prev);
        H.free_bytes -= psz;
        c->head = 0;          // a stale pointer to c is no longer a chunk
        c = prev;
        sz += psz;
        pin = c->head & PINUSE;
    }
    chunk* n = at(c, sz);
    if (n == H.top) {
        H.topsize += sz;
        n->head = 0;
        H.top = c;
        c->head = H.topsize | pin;
        write_trailer();
        return;
    }
    if (!(n->head & CINUSE)) {
        uint64_t nsz = csize(n);
        bin_unlink(n);
        H.free_bytes -= nsz;
        n->head = 0;
        sz += nsz;
    }
    set_free(c, sz, pin);
    H.free_bytes += sz;
    bin_insert(c);
}

void trim_inuse(chunk* c, uint64_t have, uint64_t want)
{
    if (have - want < MIN_CHUNK)
        return;
    chunk* rest = at(c, want);
    c->head = want | (c->head & PINUSE) | CINUSE;
    rest->head = (have - want) | PINUSE | CINUSE;
    release(rest, have - want);   // takes the surplus off the in-use bytes
}

void free_unlocked(void* p)
{
    if (!p)
        return;
    chunk* c = inuse_chunk(p);
    if (!c) {
        ++bgheap_bad_free_count;
        return;
    }
    --H.allocated;
    release(c, csize(c));
}

void* realloc_unlocked(void* p, size_t size)
{
    if (!p)
        return alloc_unlocked(size);
    if (size == 0) {
        free_unlocked(p);
        return nullptr;
    }
    chunk* c = inuse_chunk(p);
    if (!c) {
        ++bgheap_bad_free_count;
        return nullptr;
    }
    if (size > BG_HEAP_END - BG_HEAP_START)
        return nullptr;
    uint64_t need = (static_cast<uint64_t>(size) + HDR + 15) & ~uint64_t(15);
    if (need < MIN_CHUNK)
        need = MIN_CHUNK;
    uint64_t have = csize(c);
    if (need <= have) {
        trim_inuse(c, have, need);
        return p;
    }
    chunk* n = next_chunk(c);
    if (n == H.top && H.topsize >= need - have + MIN_TOP) {
        uint64_t grow = need - have;
        H.topsize -= grow;
        H.top = at(n, grow);
        H.top->head = H.topsize | PINUSE;
        c->head = need | (c->head & PINUSE) | CINUSE;
        H.in_use += grow;
        write_trailer();
        return p;
    }
    if (n != H.top && !(n->head & CINUSE) && have + csize(n) >= need) {
        uint64_t nsz = csize(n);
        bin_unlink(n);
        H.free_bytes -= nsz;
        n->head = 0;
        c->head = (have + nsz) | (c->head & PINUSE) | CINUSE;
        next_chunk(c)->head |= PINUSE;
        H.in_use += nsz;
        trim_inuse(c, have + nsz, need);
        return p;
    }
    void* q = alloc_unlocked(size);
    if (!q)
        return nullptr;
    std::memcpy(q, p, have - HDR);
    --H.allocated;
    release(c, have);
    return q;
}

} // namespace

int bgheap_init()
{
    if (H.init_done)
        return 0;
    uint32_t size = ulSegmentMemAvailable();
    uintptr_t seg = size ? ulGetSegment(&size) : 0;
    if (!seg)
        return 1;
    // The allocator hands out 16-byte aligned blocks.
    uintptr_t start = (seg + 15) & ~uintptr_t(15);
    BG_HEAP_START = BG_HEAP = start;
    BG_HEAP_END = seg + size;
    printk("bgmem_init: size actually used: 0x%lx\n", static_cast<unsigned long>(size));
    if (BG_HEAP_END - BG_HEAP_START < MIN_HEAP_SIZE)
        return 1;
    printk("bgmem_init: _BG_HEAP_START %08X, _BG_HEAP_END %08X \n",
           static_cast<unsigned>(BG_HEAP_START), static_cast<unsigned>(BG_HEAP_END));
    std::memset(reinterpret_cast<void*>(BG_HEAP_START), 0x7F, BG_HEAP_END - BG_HEAP_START);
    H = heap_state{};
    bins_init();
    H.init_done = 1;
    return 0;
}

// Stores the break and the free bytes in the information block when present.
void kvmem_heapinfo_break_changed();

uintptr_t bgheap_sbrk(intptr_t increment)
{
    uintptr_t old = BG_HEAP;
    if (increment == 0)
        return old;
    uintptr_t nb = old + static_cast<uintptr_t>(increment);
    bool wrapped = increment > 0 ? nb < old : nb > old;
    if (wrapped || nb >= BG_HEAP_END || nb <= BG_HEAP_START)
        return BGHEAP_SBRK_FAIL;
    BG_HEAP = nb;
    kvmem_heapinfo_break_changed();
    return old;
}

void* brdlib_malloc(size_t size)
{
    auto s = brdlib_int_lock();
    void* p = alloc_unlocked(size);
    brdlib_int_unlock(s);
    return p;
}

void* brdlib_calloc(size_t count, size_t size)
{
    size_t total;
    if (__builtin_mul_overflow(count, size, &total))
        return nullptr;
    auto s = brdlib_int_lock();
    void* p = alloc_unlocked(total);
    brdlib_int_unlock(s);
    // Clearing outside the lock: the block is ours alone already.
    if (p)
        std::memset(p, 0, total);
    return p;
}

void* brdlib_realloc(void* block, size_t size)
{
    auto s = brdlib_int_lock();
    void* p = realloc_unlocked(block, size);
    brdlib_int_unlock(s);
    return p;
}

void brdlib_free(void* block)
{
    auto s = brdlib_int_lock();
    free_unlocked(block);
    brdlib_int_unlock(s);
}

uint32_t dlmalloc_get_free_heap()
{
    return static_cast<uint32_t>(BG_HEAP_END - BG_HEAP);
}

uint32_t dlmalloc_get_used_heap()
{
    return static_cast<uint32_t>(BG_HEAP - BG_HEAP_START);
}

bgheap_stats bgheap_stats_get()
{
    auto s = brdlib_int_lock();
    bgheap_stats r{H.obtained, H.peak, H.in_use, H.free_bytes, H.obtained ? H.topsize : 0,
                   H.allocated, H.requests};
    brdlib_int_unlock(s);
    return r;
}

// Walks the obtained range; returns the in-use bytes as the host statistic
// defines them (0 before the first request). Caller holds the lock.
uint64_t bgheap_walk_in_use_unlocked()
{
    if (!H.requests || !H.obtained)
        return 0;
    uint64_t free_sum = 0;
    uintptr_t end = BG_HEAP_START + H.obtained;
    chunk* c = reinterpret_cast<chunk*>(BG_HEAP_START);
    while (c != H.top && uaddr(c) < end) {
        uint64_t sz = csize(c);
        if (sz == 0 || c->head == CINUSE)
            break;   // end marker
        if (!(c->head & CINUSE))
            free_sum += sz;
        c = at(c, sz);
    }
    return H.obtained - (H.topsize + BGHEAP_TOP_TRAILER) - free_sum;
}

uint64_t bgheap_peak_unlocked()
{
    return H.peak;
}

int bgheap_check(uint64_t* walked_in_use)
{
    auto s = brdlib_int_lock();
    int rc = 0;
    if (H.obtained) {
        uint64_t used = 0, freeb = 0, nfree = 0, nused = 0;
        chunk* c = reinterpret_cast<chunk*>(BG_HEAP_START);
        bool prev_free = false;
        uintptr_t end = BG_HEAP_START + H.obtained;
        while (!rc && c != H.top) {
            uint64_t sz = csize(c);
            if (sz < MIN_CHUNK || (sz & 15) || uaddr(c) + sz > uaddr(H.top)) { rc = 1; break; }
            bool inuse = c->head & CINUSE;
            if (((c->head & PINUSE) != 0) == prev_free) rc = 2;
            if (!inuse) {
                if (prev_free) rc = 3;                       // two free neighbours
                if (at(c, sz)->prev_size != sz) rc = 4;      // footer
                freeb += sz; ++nfree;
            } else {
                used += sz; ++nused;
            }
            prev_free = !inuse;
            c = at(c, sz);
        }
        if (!rc && prev_free) rc = 5;                        // free chunk before top
        if (!rc && ((H.top->head & PINUSE) == 0) != prev_free) rc = 2;
        if (!rc && uaddr(H.top) + H.topsize + BGHEAP_TOP_TRAILER != end) rc = 6;
        if (!rc) {
            auto* t = reinterpret_cast<trailer*>(uaddr(H.top) + H.topsize);
            if (t->magic != TRAILER_MAGIC || t->head != CINUSE || t->range_size != H.obtained) rc = 7;
        }
        uint64_t listed = 0, nlisted = 0;
        for (int i = 0; !rc && i < NBINS; ++i) {
            bool nonempty = H.bins[i].fd != &H.bins[i];
            if (nonempty != bool(H.bitmap[i >> 6] & (1ull << (i & 63)))) rc = 8;
            for (chunk* p = H.bins[i].fd; !rc && p != &H.bins[i]; p = p->fd) {
                if (p->fd->bk != p || (p->head & CINUSE) || bin_index(csize(p)) != i) rc = 9;
                listed += csize(p);
                if (++nlisted > nfree) rc = 10;
            }
        }
        if (!rc && (listed != freeb || nlisted != nfree)) rc = 10;
        if (!rc && (used != H.in_use || freeb != H.free_bytes || nused != H.allocated)) rc = 11;
        if (!rc && H.obtained != used + freeb + H.topsize + BGHEAP_TOP_TRAILER) rc = 12;
        if (!rc && BG_HEAP != BG_HEAP_START + H.obtained) rc = 13;
    }
    if (walked_in_use)
        *walked_in_use = bgheap_walk_in_use_unlocked();
    brdlib_int_unlock(s);
    return rc;
}
