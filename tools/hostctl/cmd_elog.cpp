// hostctl elog: the event log's host buffer with event names.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tools/hostctl/decode/hc_elog.h"
#include "tools/hostctl/hostctl.h"

namespace {

// Sleeps 10 ms and ignores its argument. It is passed to hc_elog_swap as the wait between polls.
void nap(void*)
{
    timespec t{0, 10 * 1000000L};
    nanosleep(&t, nullptr);
}

// Exit status 2 marks bad arguments, apart from the status 1 used for board errors.
int usage()
{
    std::fprintf(stderr, "hostctl elog: usage: elog [--swap] [--category MASK]\n"
                         "  --swap           ask the board to swap buffers, show the completed one\n"
                         "  --category MASK  ask the board to record these categories (e.g. 0x900)\n");
    return 2;
}

} // namespace

int hostctl_cmd_elog(hostctl_board&, const std::vector<std::string>& args)
{
    bool swap = false;
    // Options act in the order given. Each --category is sent at once, so several may go out
    // before the read. A --category with no value after it falls through to usage.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--swap") {
            swap = true;
        } else if (args[i] == "--category" && i + 1 < args.size()) {
            char* end = nullptr;
            // Base 0 accepts 0x hex, leading-0 octal or decimal. Trailing text and values above 32
            // bits are rejected.
            unsigned long m = std::strtoul(args[++i].c_str(), &end, 0);
            if (!end || *end || m > 0xFFFFFFFFul)
                return usage();
            std::string err;
            if (hc_elog_category_request(static_cast<uint32_t>(m), &err) != HC_OK) {
                std::fprintf(stderr, "hostctl elog: %s\n", err.c_str());
                return 1;
            }
            std::printf("category 0x%lx requested\n", m);
        } else {
            return usage();
        }
    }
    // -1 asks hc_elog_read for the buffer being filled. After a successful swap it is replaced by
    // the index of the completed buffer.
    int which = -1;
    if (swap) {
        uint32_t done = 0;
        std::string err;
        if (hc_elog_swap(&done, 200, nap, nullptr, &err) != HC_OK) {
            std::fprintf(stderr, "hostctl elog: %s\n", err.c_str());
            return 1;
        }
        which = static_cast<int>(done);
    }
    hc_elog log;
    // On failure the reason is in log.error rather than in a separate string.
    int r = hc_elog_read(&log, which);
    if (r != HC_OK) {
        std::fprintf(stderr, "hostctl elog: %s\n", log.error.c_str());
        return 1;
    }
    std::printf("host buffer %u%s, category 0x%x, %zu events, %u empty, %u caught mid-copy\n",
                unsigned(log.buffer_index), which < 0 ? " (being filled)" : " (completed)",
                unsigned(log.info.category), log.events.size(), unsigned(log.empty), unsigned(log.incomplete));
    for (const hc_elog_event& e : log.events) {
        std::printf("%8u ", unsigned(e.r.count));
        // With time information, each event shows seconds. Otherwise the two raw timestamp words
        // are printed.
        if (log.has_time)
            std::printf("%14.6f s ", e.seconds);
        else
            std::printf("%10u.%-10u ", unsigned(e.r.ts_mat), unsigned(e.r.ts_mit));
        // An empty label or display name prints as "-" so the columns stay aligned.
        std::printf("0x%05x %-3s %-20s object %u value %u\n", unsigned(e.r.code),
                    e.label.empty() ? "-" : e.label.c_str(), e.display.empty() ? "-" : e.display.c_str(),
                    unsigned(e.r.object_id), unsigned(e.r.value));
    }
    return 0;
}
