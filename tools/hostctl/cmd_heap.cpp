// hostctl heap: the board heap's statistics, freshly computed on request.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tools/hostctl/decode/hc_heap.h"
#include "tools/hostctl/hostctl.h"

namespace {

// Sleeps 10 ms and ignores its argument. It is the wait between polls in hc_heap_query.
void nap(void*)
{
    timespec t{0, 10 * 1000000L};
    nanosleep(&t, nullptr);
}

} // namespace

int hostctl_cmd_heap(hostctl_board&, const std::vector<std::string>& args)
{
    double timeout = 2.0;
    for (size_t i = 0; i < args.size(); ++i) {
        char* end = nullptr;
        // The comma expression stores the strtod result, then demands that the whole argument was
        // consumed. The value must lie between 0 and 3600 seconds. Any other argument, or a
        // --timeout with nothing after it, ends with usage and exit 2.
        if (args[i] == "--timeout" && i + 1 < args.size() &&
            (timeout = std::strtod(args[i + 1].c_str(), &end), end && *end == 0) && timeout >= 0 && timeout <= 3600) {
            ++i;
            continue;
        }
        std::fprintf(stderr, "hostctl heap: usage: heap [--timeout SECONDS]\n");
        return 2;
    }
    hc_heap_answer ans;
    // The timeout goes over in hundredths of a second, one per 10 ms nap: the default of 2.0 gives
    // 200.
    int r = hc_heap_query(&ans, static_cast<uint32_t>(timeout * 100), nap, nullptr);
    if (r != HC_OK && r != HC_TIMEOUT) {
        std::fprintf(stderr, "hostctl heap: %s\n", ans.error.c_str());
        return 1;
    }
    // A timeout is not fatal. The figures last published are still printed, but the command exits
    // 1.
    if (r == HC_TIMEOUT)
        std::fprintf(stderr, "hostctl heap: %s; the figures below are the last ones published\n", ans.error.c_str());
    const vcm_heap_info& h = ans.info;
    std::printf("board heap 0x%08x..0x%08x (%u bytes)\n", unsigned(h.start), unsigned(h.end),
                unsigned(h.end - h.start));
    std::printf("  break     0x%08x (%u bytes obtained)\n", unsigned(h.brk), unsigned(h.brk - h.start));
    std::printf("  free      %u bytes above the break\n", unsigned(h.free));
    // fresh false marks the in-use figure as possibly out of date.
    std::printf("  in use    %u bytes in allocated blocks%s\n", unsigned(h.in_use), ans.fresh ? "" : " (stale)");
    std::printf("  peak      %u bytes ever obtained\n", unsigned(h.peak));
    return r == HC_OK ? 0 : 1;
}
