// Firmware emulator: the registry set-up and the firmware's records.
#include "rt/kvfw_registry.h"

#include <cstring>

#include "platform/board.h"
#include "rt/kvvcm.h"

namespace {

// Bump range for memory the registry takes during set-up: area_next climbs in 8-byte steps towards
// area_end, and nothing is handed back.
uint64_t area_next = 0, area_end = 0;

void* area_alloc(size_t size)
{
    // Rounds up to a multiple of 8, so 13 bytes take 16 and every block stays 8-byte aligned.
    uint64_t n = (size + 7) & ~uint64_t(7);
    if (area_next + n > area_end)
        return nullptr;
    void* p = brd_ptr<void>(static_cast<board_addr_t>(area_next));
    area_next += n;
    return p;
}

vcm_module_entry* reg(uint32_t id, vcm_module_entry* parent, const char* name, const kvfw_version& v,
                      uint32_t entry_kind)
{
    vcm_module_entry* e = vcm_module_register(id, parent, name, v.major, v.minor, v.sub, v.kind, 0, 0, 0, entry_kind);
    // Every record registered here gets status 1 straight away.
    vcm_module_status_set(e, 1);
    return e;
}

} // namespace

const kvfw_registry_scenario kvfw_registry_default = {
    BRD_EXC_DUMP_AREA + 0x8000, 0x8000,
    {3, 3, 12, VCM_RELEASE},
    {2, 3, 0, VCM_RELEASE},
    {2, 6, 1, VCM_RELEASE},
    {1, 2, 0, VCM_RELEASE},
    {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0},
     {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}},
};

int kvfw_registry_setup(const kvfw_registry_scenario* s)
{
    uint64_t lo = s->area_start, hi = lo + s->area_size;
    // The area must start in global memory, end no later than the configuration section and hold
    // at least 2048 bytes.
    if (lo < BRD_GLOBAL_MEM_BASE || hi > static_cast<uint64_t>(BRD_CFG_SECTION_ADDR) || s->area_size < 2048)
        return 1;
    std::memset(brd_ptr<void>(s->area_start), 0, s->area_size);
    area_next = lo;
    area_end = hi;
    // Memory that vcm_init and the registrations below request comes from the firmware area. The
    // previous allocator is restored before returning, so later registrations no longer use the
    // area.
    vcm_alloc_fn old = vcm_allocator_set(area_alloc);
    vcm_init();
    reg(3720, nullptr, "KV3720 Processor Board", s->board_fw, 0);
    reg(4160, nullptr, "KV3720 Boot Firmware", s->boot_fw, 0);
    reg(4161, nullptr, "KV3720 FPGA", s->fpga, 0);
    reg(1024, nullptr, "Link Module Firmware", s->link_fw, 0);
    vcm_module_entry* bus = reg(4096, nullptr, "LNK Bus", kvfw_version{1, 0, 0, VCM_RELEASE}, 0);
    vcm_module_entry* scan = reg(4097, bus, "LNK Bus Scanner", kvfw_version{1, 0, 0, VCM_RELEASE}, 0);
    // The slot list (16 pairs of 4-byte values, 128 bytes) is copied into the area, so the
    // record's memory block does not point into the scenario.
    void* slots = area_alloc(sizeof s->slot_list);
    // When either is missing, the scanner record keeps no memory block and set-up still returns 0.
    if (scan && slots) {
        std::memcpy(slots, s->slot_list, sizeof s->slot_list);
        vcm_memory_ptr_set(scan, slots, sizeof s->slot_list);
    }
    vcm_allocator_set(old);
    return 0;
}
