// Memory pools: board heap, host-service heap, global memory, word copy,
// heap statistics handshake.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rt/kv3720_cfg.h"
#include "rt/kv3720_stdsvc.h"
#include "rt/kvmem.h"
#include "rt/kvvcm.h"
#include "rt/tests/kit/runtime_kit.h"

namespace {

class Heap : public ::testing::Test {
protected:
    // Every Heap test starts from brdkit_runtime_up, so the pools and host module are in place.
    void SetUp() override { brdkit_runtime_up(); }
};

TEST_F(Heap, BoundaryCasesAreRefused)
{
    // The pool is the whole heap span, so asking for one byte more must fail.
    uint64_t pool = BG_HEAP_END - BG_HEAP_START;
    // Size 0 succeeds. Sizes at or just under the 32-bit and size_t maxima must be refused, never
    // turned into a small block.
    struct Case { size_t size; bool ok; } cases[] = {
        {0, true}, {1, true}, {16, true}, {4096, true},
        {static_cast<size_t>(pool) + 1, false},
        {0xFFFFFFFFu, false}, {0xFFFFFFF8u, false}, {SIZE_MAX, false}, {SIZE_MAX - 15, false},
    };
    for (const Case& c : cases) {
        void* p = brdlib_malloc(c.size);
        EXPECT_EQ(p != nullptr, c.ok) << c.size;
        if (p) {
            // Returned blocks are 16-byte aligned and lie wholly inside [BG_HEAP_START,
            // BG_HEAP_END).
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
            EXPECT_GE(reinterpret_cast<uintptr_t>(p), BG_HEAP_START);
            EXPECT_LT(reinterpret_cast<uintptr_t>(p) + c.size, BG_HEAP_END);
        }
        // Refused cases pass nullptr here too, so freeing null must be harmless.
        brdlib_free(p);
    }
    // SIZE_MAX / 2 × 3 overflows size_t, and 0x10000 × 0x10000 = 4 GiB exceeds the pool. Both must
    // return null.
    EXPECT_EQ(brdlib_calloc(SIZE_MAX / 2, 3), nullptr);
    EXPECT_EQ(brdlib_calloc(0x10000, 0x10000), nullptr);   // 4 GB: above the pool
    EXPECT_EQ(bgheap_check(), 0);
}

TEST_F(Heap, DoubleAndForeignFreeChangeNothing)
{
    void* a = brdlib_malloc(100);
    void* b = brdlib_malloc(200);
    void* c = brdlib_malloc(300);
    ASSERT_TRUE(a && b && c);
    bgheap_stats before = bgheap_stats_get();
    brdlib_free(b);
    // The baseline is taken after the one valid free of b, so only the four bad frees below count.
    uint32_t bad = bgheap_bad_free_count;
    brdlib_free(b);                                   // twice
    brdlib_free(a);
    brdlib_free(b);                                   // now inside a merged free chunk
    int local;
    brdlib_free(&local);                              // not from the heap
    brdlib_free(static_cast<char*>(c) + 16);          // not a block start
    // Four frees are rejected: b again, b after a's free merged it, a stack address, and c + 16.
    // The heap still checks clean.
    EXPECT_EQ(bgheap_bad_free_count, bad + 4);
    EXPECT_EQ(bgheap_check(), 0);
    brdlib_free(c);
    bgheap_stats after = bgheap_stats_get();
    // Only the three valid frees of b, a and c lower allocated_blocks.
    EXPECT_EQ(after.allocated_blocks + 3, before.allocated_blocks);
    EXPECT_EQ(bgheap_check(), 0);
}

TEST_F(Heap, ReallocKeepsContentsAndStatisticsStayConsistent)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 200; ++i) {
        // Stepping by 7919 modulo 5000 scatters sizes over 1..5000. For example, i = 1 gives 2920
        // and i = 4 gives 1677. Each block is filled with i & 0xFF.
        size_t n = 1 + (i * 7919) % 5000;
        auto* p = static_cast<unsigned char*>(brdlib_malloc(n));
        ASSERT_NE(p, nullptr);
        std::memset(p, i & 0xFF, n);
        blocks.push_back(p);
    }
    // Freeing every third block leaves holes between live ones before the reallocs.
    for (int i = 0; i < 200; i += 3) {
        brdlib_free(blocks[i]);
        blocks[i] = nullptr;
    }
    for (int i = 1; i < 200; i += 3) {
        size_t n = 1 + (i * 7919) % 5000;
        // Odd i grow to 3n (2920 → 8760 for i = 1), and even i shrink to n / 2 + 1 (1677 → 839 for
        // i = 4). The first min(n, m) bytes must keep their fill.
        size_t m = (i % 2) ? n * 3 : n / 2 + 1;
        auto* q = static_cast<unsigned char*>(brdlib_realloc(blocks[i], m));
        ASSERT_NE(q, nullptr);
        for (size_t k = 0; k < std::min(n, m); ++k)
            ASSERT_EQ(q[k], i & 0xFF) << i;
        blocks[i] = q;
        ASSERT_EQ(bgheap_check(), 0);
    }
    // The refused realloc returns null and leaves blocks[1] live, so the loop below still frees
    // it.
    EXPECT_EQ(brdlib_realloc(blocks[1], SIZE_MAX), nullptr);   // refused, block kept
    uint64_t walked = 0;
    EXPECT_EQ(bgheap_check(&walked), 0);
    EXPECT_EQ(walked, bgheap_stats_get().in_use);
    for (void* p : blocks)
        brdlib_free(p);
    EXPECT_EQ(bgheap_check(&walked), 0);
    bgheap_stats s = bgheap_stats_get();
    EXPECT_EQ(walked, s.in_use);
    // Every obtained byte is accounted for: in use, in free chunks, in the top chunk, or in the
    // top trailer.
    EXPECT_EQ(s.obtained, s.in_use + s.free_chunks + s.top + BGHEAP_TOP_TRAILER);
}

TEST_F(Heap, SbrkRules)
{
    uintptr_t brk = bgheap_sbrk(0);
    EXPECT_EQ(brk, BG_HEAP);
    // The break starts at BG_HEAP. A step that would reach BG_HEAP_END, or move back to
    // BG_HEAP_START, fails with BGHEAP_SBRK_FAIL. Free plus used then still equals the whole span.
    EXPECT_EQ(bgheap_sbrk(static_cast<intptr_t>(BG_HEAP_END - brk)), BGHEAP_SBRK_FAIL);   // reaches the end
    EXPECT_EQ(bgheap_sbrk(-static_cast<intptr_t>(brk - BG_HEAP_START)), BGHEAP_SBRK_FAIL); // reaches the start
    EXPECT_EQ(dlmalloc_get_free_heap() + dlmalloc_get_used_heap(), BG_HEAP_END - BG_HEAP_START);
}

TEST_F(Heap, ExhaustionGivesNoneAndRecovers)
{
    std::vector<void*> v;
    for (;;) {
        // Allocation in 1 MiB steps continues until the first null. At least five must fit, and
        // after freeing them all a 1 MiB block is available again.
        void* p = brdlib_malloc(1 << 20);
        if (!p)
            break;
        v.push_back(p);
    }
    EXPECT_GT(v.size(), 4u);
    EXPECT_EQ(bgheap_check(), 0);
    for (void* p : v)
        brdlib_free(p);
    EXPECT_NE(brdlib_malloc(1 << 20), nullptr);
    EXPECT_EQ(bgheap_check(), 0);
}

TEST_F(Heap, StatisticsOnlyOnHostRequest)
{
    vcm_module_entry* e = vcm_module_find(4403, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "Malloc Library");
    EXPECT_EQ(e->module_word, HEAPINFO_IDLE);
    // Module 4403 starts idle with status 1 and a 24-byte info area holding the heap bounds.
    EXPECT_EQ(e->status, 1u);
    auto* info = static_cast<volatile vcm_heap_info*>(vcm_memory_ptr_get(e));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(e->memory_size, 24u);
    EXPECT_EQ(info->start, BG_HEAP_START);
    EXPECT_EQ(info->end, BG_HEAP_END);
    void* p = brdlib_malloc(100000);
    // brk and free track the break right after a malloc. in_use stays 0 until a request arrives.
    EXPECT_EQ(info->brk, BG_HEAP);
    EXPECT_EQ(info->free, BG_HEAP_END - BG_HEAP);
    brdlib_background_hook_process();
    EXPECT_EQ(info->in_use, 0u);          // no request yet
    e->module_word = HEAPINFO_REQUEST;
    // Only when the host has set HEAPINFO_REQUEST does the background hook copy in_use and peak,
    // and it then returns the word to HEAPINFO_IDLE. in_use covers at least the 100000 bytes plus
    // 16.
    brdlib_background_hook_process();
    EXPECT_EQ(e->module_word, HEAPINFO_IDLE);
    bgheap_stats s = bgheap_stats_get();
    EXPECT_EQ(info->in_use, s.in_use);
    EXPECT_GE(info->in_use, 100000u + 16);
    EXPECT_EQ(info->peak, s.peak);
    brdlib_free(p);
}

// ---- host-service heap -------------------------------------------------

TEST_F(Heap, KvHeapEdgeCases)
{
    kv_heap_reset(KV_HEAP_START, KV_HEAP_END);
    auto* a = static_cast<kvmem_header*>(kv_malloc(0));
    ASSERT_NE(a, nullptr);
    // Units are 8 bytes. A zero-byte request takes one data unit plus the header, and the first
    // growth takes 128 units, or 1024 bytes.
    EXPECT_EQ(a[-1].size, 2u);                       // one data unit and the header
    EXPECT_EQ(kv_malloc(0xFFFFFFF8u), nullptr);
    EXPECT_EQ(KV_HEAP - KV_HEAP_START, 128u * 8);    // first growth: 128 units

    kv_heap_reset(KV_HEAP_START, KV_HEAP_END);
    auto* b = static_cast<kvmem_header*>(kv_malloc(56));   // 8 units
    ASSERT_NE(b, nullptr);
    // 56 bytes is 7 units, plus the header makes 8 units (64 bytes). The rest of the 128-unit
    // growth, 120 units, starts 64 bytes after the block's header.
    EXPECT_EQ(b[-1].size, 8u);
    auto* rest = reinterpret_cast<kvmem_header*>(reinterpret_cast<char*>(b - 1) + 64);
    EXPECT_EQ(rest->size, 120u);

    void* c = kv_malloc(100);
    kv_free(c);
    // A second free of c leaves kv_badlist at 0. First fit then hands back the same address.
    kv_free(c);                                        // twice: nothing changes
    EXPECT_EQ(kv_badlist, 0);
    EXPECT_EQ(kv_malloc(100), c);                     // first fit finds it again
}

TEST_F(Heap, KvHeapOverlappingFreeMarksListCorrupt)
{
    kv_heap_reset(KV_HEAP_START, KV_HEAP_END);
    auto* a = static_cast<char*>(kv_malloc(64));
    auto* b = static_cast<char*>(kv_malloc(64));
    ASSERT_TRUE(a && b);
    kv_free(a);
    // A forged block that starts inside the free block a and reaches into b.
    auto* forged = reinterpret_cast<kvmem_header*>(a + 32);
    // The forged header claims 8 units (64 bytes) from the middle of a's 72-byte free block,
    // reaching into b. kv_free flags the list as bad, and afterwards kv_malloc refuses even 8
    // bytes.
    forged->size = 8;
    kv_free(forged + 1);
    EXPECT_EQ(kv_badlist, 1);
    EXPECT_EQ(kv_malloc(8), nullptr);
}

TEST_F(Heap, KvHeapExhaustsAndGrowsExactly)
{
    kv_heap_reset(KV_HEAP_START, KV_HEAP_END);
    size_t total = 0;
    for (;;) {
        // 1000-byte blocks are taken until the first null. Growth must stop below KV_HEAP_END and
        // leave the list intact.
        void* p = kv_malloc(1000);
        if (!p)
            break;
        total += 1000;
    }
    EXPECT_GT(total, 60000u);
    EXPECT_LT(KV_HEAP, KV_HEAP_END);
    EXPECT_EQ(kv_badlist, 0);
}

// ---- global memory -----------------------------------------------------

TEST_F(Heap, GlobalMemoryMergesAndRefusesHugeSizes)
{
    volatile kv3720_cfg_section_t* c = kv3720_cfg();
    // The global pool starts right after host memory. Its first 8 bytes form a base header with
    // size 0 and a nonzero link.
    EXPECT_EQ(c->memptr_malloc_start, c->memptr_hostmem_start + c->hostmem_size);
    // The pool's base element took its first 8 bytes.
    auto* base = brd_ptr<kvmem_header>(c->memptr_malloc_start);
    EXPECT_EQ(base->next != 0, true);
    EXPECT_EQ(base->size, 0u);

    // Sizes near the 32-bit and size_t maxima, and one byte more than the pool span, are all
    // refused.
    EXPECT_EQ(malloc_global(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(malloc_global(0xFFFFFFF9u), nullptr);
    EXPECT_EQ(malloc_global(SIZE_MAX), nullptr);
    EXPECT_EQ(malloc_global(static_cast<size_t>(c->memptr_malloc_end - c->memptr_malloc_start) + 1), nullptr);

    uint32_t top = c->memptr_malloc_ptr;
    auto* x = static_cast<char*>(malloc_global(64));
    auto* y = static_cast<char*>(malloc_global(64));
    auto* z = static_cast<char*>(malloc_global(64));
    ASSERT_TRUE(x && y && z);
    EXPECT_LE(c->memptr_malloc_ptr, c->memptr_malloc_end);
    free_global(x);
    free_global(z);
    // Each 64-byte block takes 8 data units plus a header, 9 units or 72 bytes. Freeing y between
    // free x and z must join all three into 27 units.
    free_global(y);     // between two free neighbours: one block
    // The merged block (3 x 9 units) serves a request of 3 x 72 - 8 bytes.
    auto* w = static_cast<char*>(malloc_global(3 * 72 - 8));
    EXPECT_TRUE(w == x || w == y || w == z || (w >= x - 72 * 2 && w <= z));
    (void)top;
}

TEST_F(Heap, GlobalMemoryDamagedListFailsInsteadOfHanging)
{
    auto* a = static_cast<kvmem_header*>(malloc_global(64));
    auto* b = static_cast<kvmem_header*>(malloc_global(64));
    ASSERT_TRUE(a && b);
    free_global(a);
    // The host scribbles over the free block's link.
    a[-1].next = 0x7FFFFFF0;
    // With the free block's link pointing outside the pool, and then pointing back at itself, a 1
    // MiB request must return null instead of walking forever.
    EXPECT_EQ(malloc_global(1 << 20), nullptr);
    a[-1].next = brd_addr(&a[-1]);     // a cycle onto itself
    EXPECT_EQ(malloc_global(1 << 20), nullptr);
}

// ---- word copy ---------------------------------------------------------

TEST(KvMemcpyx, ChangesExactlyTheRange)
{
    // Offsets 0..3 from a 4-aligned base cover every source and destination misalignment, with
    // counts from 0 to 33.
    struct Case { size_t dst_off, src_off, count; } cases[] = {
        {2, 1, 3}, {0, 0, 16}, {1, 1, 7}, {3, 0, 9}, {0, 3, 13}, {1, 2, 1}, {2, 2, 2}, {3, 3, 0}, {0, 1, 4}, {1, 0, 33},
    };
    for (const Case& c : cases) {
        alignas(4) unsigned char dst[64], src[64], expect[64];
        for (int i = 0; i < 64; ++i) {
            // Dst bytes start at 0xA0 + i, distinct from src, so any write outside the range shows
            // in the compare. The call must also return its destination.
            dst[i] = static_cast<unsigned char>(0xA0 + i);
            src[i] = static_cast<unsigned char>(i);
        }
        std::memcpy(expect, dst, 64);
        std::memcpy(expect + 8 + c.dst_off, src + 8 + c.src_off, c.count);
        void* r = kv_memcpyx(dst + 8 + c.dst_off, src + 8 + c.src_off, c.count);
        EXPECT_EQ(r, dst + 8 + c.dst_off);
        EXPECT_EQ(std::memcmp(dst, expect, 64), 0) << c.dst_off << " " << c.src_off << " " << c.count;
    }
}

} // namespace
