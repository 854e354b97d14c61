// hostctl messages: the board's message ring in sequence order.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "tools/hostctl/decode/hc_messages.h"
#include "tools/hostctl/hostctl.h"

namespace {

void print(const hc_message& m)
{
    std::printf("%6u %-7s %4d/%-5u %s\n", unsigned(m.sequence), hc_message_class_name(m.cls), m.submodule,
                unsigned(m.number), m.text.c_str());
}

// Signal 0 only tests whether the process exists. Any failure other than ESRCH, such as a
// permission error, still counts as alive.
bool board_alive(int pid)
{
    return kill(pid, 0) == 0 || errno != ESRCH;
}

void nap_ms(long ms)
{
    // Splits milliseconds for timespec: 1500 gives {1, 500000000}.
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

} // namespace

int hostctl_cmd_messages(hostctl_board& b, const std::vector<std::string>& args)
{
    bool follow = false;
    for (const std::string& a : args) {
        if (a == "--follow" || a == "-f") {
            follow = true;
        } else {
            std::fprintf(stderr, "hostctl messages: unknown option %s (usage: messages [--follow])\n", a.c_str());
            return 2;
        }
    }
    hc_message_ring ring;
    int r = hc_messages_read(&ring);
    // Without --follow a failed read ends the command. With it, the loop below waits for the
    // buffer to appear.
    if (r != HC_OK && !follow) {
        std::fprintf(stderr, "hostctl messages: %s\n", ring.error.c_str());
        return 1;
    }
    uint32_t last = 0, lost = 0;
    if (r == HC_OK) {
        // hc_messages_after returns the messages after sequence last, moves last forward, and sets
        // lost to the number already overwritten.
        std::vector<hc_message> fresh = hc_messages_after(ring, &last, &lost);
        std::printf("%u messages posted, ring %s", unsigned(ring.count), ring.mode == 1 ? "cyclic" : "blocking");
        if (lost)
            std::printf(", %u earlier overwritten", unsigned(lost));
        if (ring.incomplete)
            std::printf(", %u being written", unsigned(ring.incomplete));
        std::printf("\n");
        for (const hc_message& m : fresh)
            print(m);
    } else {
        std::printf("waiting for the message buffer (%s)\n", ring.error.c_str());
    }
    std::fflush(stdout);
    if (!follow)
        return 0;
    // Follow until the board ends (or Ctrl-C).
    bool reported = r == HC_OK;
    // Polls every 100 ms while the board process exists. reported makes a read failure print only
    // once, until the next successful read.
    while (board_alive(b.pid)) {
        nap_ms(100);
        r = hc_messages_read(&ring);
        if (r != HC_OK) {
            if (reported) {
                std::printf("-- %s\n", ring.error.c_str());
                reported = false;
            }
            continue;
        }
        reported = true;
        uint32_t before = last;
        std::vector<hc_message> fresh = hc_messages_after(ring, &last, &lost);
        // A reset shows either as last moving backwards or as the posted count falling below the
        // last sequence seen. before is nonzero only after something has been read.
        if (last < before || (before && ring.count < before))
            std::printf("-- message ring reset\n");
        if (lost)
            std::printf("-- %u messages overwritten before they could be read\n", unsigned(lost));
        for (const hc_message& m : fresh)
            print(m);
        std::fflush(stdout);
    }
    std::printf("-- board ended\n");
    return 0;
}
