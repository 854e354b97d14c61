// Test kit: runtime services.
#include "rt/tests/kit/runtime_kit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rt/kv3720_cfg.h"
#include "rt/kvfw_registry.h"
#include "rt/kvmem.h"
#include "rt/kvmsg.h"
#include "rt/kvseg.h"
#include "rt/kvts.h"
#include "rt/kvvcm.h"
#include "rt/tests/kit/board_kit.h"

namespace {
void die(const char* what)
{
    std::fprintf(stderr, "brdkit_runtime_up: %s\n", what);
    std::abort();
}
} // namespace

// up is set only after every step succeeds; any failure aborts the process through die.
void brdkit_runtime_up()
{
    static bool up = false;
    if (up)
        return;
    brdkit_map_memory();
    if (kvfw_registry_setup(&kvfw_registry_default) != 0)
        die("firmware registry set-up failed");
    // Host-service heap, then the board heap (the rest of the arena).
    vSegmentIncVirtBy4M();
    // Asks for 0x10000 bytes (64 KiB). The fill and the heap bounds use kv_size as ulGetSegment
    // leaves it.
    uint32_t kv_size = 0x10000;
    uintptr_t kv = ulGetSegment(&kv_size);
    if (!kv)
        die("no segment for the host-service heap");
    std::memset(reinterpret_cast<void*>(kv), 0x7F, kv_size);
    kv_heap_reset(kv, kv + kv_size);
    // The virtual segment is advanced again, so the board heap starts in a fresh region after the
    // host-service heap.
    vSegmentIncVirtBy4M();
    if (bgheap_init() != 0)
        die("board heap");
    kvmem_init();
    vcm_module_entry* lib = vcm_module_register(4359, nullptr, "BrdLib3720", 2, 7, 0, VCM_RELEASE, 0, 0, 0, 0);
    if (!lib)
        die("board library record");
    if (dlmalloc_init() != 0)
        die("heap statistics");
    msg_init();
    ts_init(0, 0.0);
    up = true;
}
