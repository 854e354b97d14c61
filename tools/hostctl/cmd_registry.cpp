// hostctl registry: the module records as a tree.
#include <cstdio>

#include "tools/hostctl/decode/hc_registry.h"
#include "tools/hostctl/hostctl.h"

namespace {

// Status codes 0 to 2 have names, and any other value prints as "?".
const char* status_text(uint32_t s)
{
    switch (s) {
    case 0: return "registered";
    case 1: return "ready";
    case 2: return "failed";
    default: return "?";
    }
}

void print(const hc_record& rec)
{
    // Each depth level indents two spaces and narrows the name column to match, so later columns
    // stay aligned. At depth 3 the indent is 6 and the width 28, with a minimum of 1.
    std::string indent(size_t(rec.depth) * 2, ' ');
    int width = 34 - static_cast<int>(indent.size());
    std::printf("%s%-6u %-*s %-10s %s", indent.c_str(), unsigned(rec.e.id), width < 1 ? 1 : width,
                ("\"" + rec.name + "\"").c_str(), hc_version_text(rec.e).c_str(), status_text(rec.e.status));
    if (rec.e.module_word)
        std::printf(" word 0x%x", unsigned(rec.e.module_word));
    if (rec.e.entry_kind)
        std::printf(" kind %u", unsigned(rec.e.entry_kind));
    // The block address is shown only when the offset lies inside global memory. Otherwise the raw
    // offset is printed.
    if (rec.e.memory_offset) {
        if (rec.block_ok)
            std::printf(" block 0x%08x, %u bytes", unsigned(hc_cfg_offset_addr(rec.e.memory_offset)),
                        unsigned(rec.e.memory_size));
        else
            std::printf(" block offset 0x%08x, %u bytes (outside global memory)", unsigned(rec.e.memory_offset),
                        unsigned(rec.e.memory_size));
    }
    std::printf("\n");
}

} // namespace

int hostctl_cmd_registry(hostctl_board&, const std::vector<std::string>& args)
{
    if (!args.empty()) {
        std::fprintf(stderr, "hostctl registry: takes no arguments\n");
        return 2;
    }
    hc_registry reg;
    int r = hc_registry_read(&reg);
    // Only this error stops before printing. Other errors print whatever was decoded, then report
    // and exit 1 at the end.
    if (r == HC_NOT_SET_UP) {
        std::fprintf(stderr, "hostctl registry: %s\n", reg.error.c_str());
        return 1;
    }
    std::printf("registry format 0x%08x, %u records", unsigned(reg.version_high), unsigned(reg.num_modules));
    if (reg.has_counter)
        std::printf(", change counter %u", unsigned(reg.change_counter));
    std::printf("\n");
    // reg.tree lists indices into reg.chain in the order the tree is printed.
    for (size_t i : reg.tree)
        print(reg.chain[i]);
    // Records of the chain that no tree link reaches.
    bool header = false;
    for (const hc_record& rec : reg.chain) {
        if (rec.in_tree)
            continue;
        if (!header) {
            std::printf("in the chain, not in the tree:\n");
            header = true;
        }
        // A copy is printed at depth 1 so records outside the tree sit one level under their
        // header. The chain entry itself is left unchanged.
        hc_record flat = rec;
        flat.depth = 1;
        print(flat);
    }
    if (r != HC_OK) {
        std::fprintf(stderr, "hostctl registry: %s\n", reg.error.c_str());
        return 1;
    }
    return 0;
}
