// The board heap under interrupts: the timer interrupt allocates and frees
// while the background is inside the allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/board.h"
#include "rt/kvmem.h"
#include "rt/tests/kit/board_kit.h"
#include "rt/tests/kit/runtime_kit.h"

namespace {

// Interrupt level handed to the platform through level(): the raiser thread and the background
// loop set it to 1 before each plat_irq_request, and timer_entry lowers it to 0 as its first step.
std::atomic<int> line{0};
constexpr int HELD = 64;
// Blocks the interrupt side keeps between runs, used as a ring of 64 slots; static storage makes
// every slot start null, so the first 64 runs free a null pointer.
void* held[HELD];
unsigned held_next = 0;
// Read by the test after the loop; irq_runs also seeds each run's allocation size.
uint64_t irq_runs = 0, irq_failures = 0;

int level() { return line.load(std::memory_order_relaxed); }

// Interrupt side: like a block's output step, allocate and release.
void timer_entry()
{
    line.store(0, std::memory_order_relaxed);
    ++irq_runs;
    // Run 65 takes slot 0 again and frees the block that run 1 allocated, so each interrupt-side
    // block lives for 64 runs.
    unsigned slot = held_next++ % HELD;
    brdlib_free(held[slot]);
    // Sizes range from 16 to 3015 bytes; for example, run 1 asks for 16 + 37 = 53 bytes and run
    // 100 asks for 16 + 3700 % 3000 = 716.
    size_t n = 16 + (irq_runs * 37) % 3000;
    auto* p = static_cast<unsigned char*>(brdlib_malloc(n));
    if (!p) {
        ++irq_failures;
    } else {
        // Fills the whole block with 0xA5, which never equals a background slot value (0 to 31),
        // so any overlap with a background block shows up in its first or last byte.
        std::memset(p, 0xA5, n);
    }
    // A failed allocation stores null here, so the next visit to this slot frees null.
    held[slot] = p;
    // A 120-byte block that is allocated and freed within the same run.
    void* q = brdlib_calloc(3, 40);
    if (!q)
        ++irq_failures;
    brdlib_free(q);
}

TEST(HeapStress, TimerAt10kHzWhileBackgroundAllocates)
{
    brdkit_runtime_up();
    brdkit_core_attach();
    // Taken after setup, so the final comparison leaves out what runtime bring-up and core attach
    // allocated.
    bgheap_stats base = bgheap_stats_get();
    plat_irq_set_level_source(level);
    plat_irq_set_entry(timer_entry);
    plat_irq_enable();

    // A second source of requests at arbitrary instants (real signals).
    std::atomic<bool> stop{false};
    // Requests every 5 us of wall time, unrelated to the virtual clock, so interrupts also land
    // while the background is partway through a heap call.
    std::thread raiser([&] {
        while (!stop.load()) {
            line.store(1);
            plat_irq_request();
            std::this_thread::sleep_for(std::chrono::microseconds(5));
        }
    });

    constexpr int BG = 32;
    void* mine[BG] = {};
    size_t sizes[BG] = {};
    uint64_t bg_failures = 0, corrupt = 0;
    // 1 s of virtual time; the timer line every 100 us (10 kHz).
    for (int step = 0; step < 10000; ++step) {
        for (int k = 0; k < 4; ++k) {
            // Four slots per step with i = (step*4 + k) % 32, so each slot is visited again every
            // 8 steps and alternates between allocate and free or realloc.
            int i = (step * 4 + k) % BG;
            if (mine[i]) {
                auto* p = static_cast<unsigned char*>(mine[i]);
                // Every background block is filled with its own index, so a changed first or last
                // byte means some other allocation wrote over it.
                if (p[0] != static_cast<unsigned char>(i) || p[sizes[i] - 1] != static_cast<unsigned char>(i))
                    ++corrupt;
                // Odd k resizes the block and even k frees it; for example, step 0 with k = 1
                // reallocates to 8 + 1 = 9 bytes.
                if (k & 1) {
                    size_t m = 8 + (step * 131 + k) % 9000;
                    void* q = brdlib_realloc(p, m);
                    if (q) {
                        mine[i] = q;
                        sizes[i] = m;
                        // Refills the whole new size, because realloc leaves the grown tail unset
                        // and the next check reads the last byte.
                        std::memset(q, i, m);
                    } else {
                        ++bg_failures;
                    }
                    // Skips the free below so that the resized block stays owned.
                    continue;
                }
                brdlib_free(p);
                mine[i] = nullptr;
            } else {
                // Sizes range from 8 to 20007 bytes, which is larger than the interrupt side's, so
                // both small and large requests compete.
                sizes[i] = 8 + (step * 977 + k) % 20000;
                mine[i] = brdlib_malloc(sizes[i]);
                if (mine[i])
                    std::memset(mine[i], i, sizes[i]);
                else
                    ++bg_failures;
            }
        }
        line.store(1);
        plat_irq_request();             // on the core with interrupts on: taken now
        plat_time_advance(100000);      // 100 us at 1 GHz
    }
    // The raiser is stopped and joined before interrupts are disabled, so no request arrives after
    // the entry is switched off.
    stop.store(true);
    raiser.join();
    plat_irq_disable();
    line.store(0);

    // The loop alone raises 10000 requests; the raiser thread only adds to the count.
    EXPECT_GE(irq_runs, 10000u);
    EXPECT_EQ(irq_failures, 0u);
    EXPECT_EQ(bg_failures, 0u);
    EXPECT_EQ(corrupt, 0u);
    uint64_t walked = 0;
    // The heap walk returns 0 when the heap is consistent and stores the bytes it found in use in
    // walked.
    EXPECT_EQ(bgheap_check(&walked), 0);
    for (void*& p : mine)
        brdlib_free(p);
    for (void*& p : held)
        brdlib_free(p);
    EXPECT_EQ(bgheap_check(&walked), 0);
    bgheap_stats s = bgheap_stats_get();
    // Once both sets of test blocks are freed, the counts must be back at the values taken before
    // the test began.
    EXPECT_EQ(s.allocated_blocks, base.allocated_blocks);
    EXPECT_EQ(s.in_use, base.in_use);
    EXPECT_EQ(walked, s.in_use);
    // Every obtained byte must be in use, in a free chunk, in the top, or in the fixed top
    // trailer.
    EXPECT_EQ(s.obtained, s.in_use + s.free_chunks + s.top + BGHEAP_TOP_TRAILER);
    EXPECT_EQ(bgheap_bad_free_count, 0u);
}

} // namespace
