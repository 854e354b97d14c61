// hostctl: attach and command table.
#include "tools/hostctl/hostctl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/board_addr.h"

namespace {

// main matches the command word against these names exactly, and usage lists them in this order
// with their argument and help text.
const hostctl_cmd kCommands[] = {
    {"status", "", "boot and application state, firmware fields of the configuration section", hostctl_cmd_status},
    {"cfg", "", "every field of the configuration section", hostctl_cmd_cfg},
    {"hostint", "", "raise the host interrupt", hostctl_cmd_hostint},
    {"messages", "[--follow]", "the message ring in sequence order (--follow: keep printing)", hostctl_cmd_messages},
    {"registry", "", "the module records as a tree with versions and attached blocks", hostctl_cmd_registry},
    {"heap", "[--timeout S]", "request and print the board heap's statistics", hostctl_cmd_heap},
    {"elog", "[--swap] [--category M]", "the event log's host buffer with event names", hostctl_cmd_elog},
    {"hostreset", "", "host reset: takes a pending stop request at once", hostctl_cmd_hostreset},
    {"unload", "", "unload the board application and show how it left", hostctl_cmd_unload},
    {"run", "", "simulation state RUN (writes simState 2)", hostctl_cmd_run},
    {"pause", "", "simulation state PAUSE (writes simState 1)", hostctl_cmd_pause},
    {"stop", "", "simulation state STOP (writes simState 0)", hostctl_cmd_stop},
    {"step", "[N]", "stepped time: N base steps (default 1), answered once taken", hostctl_cmd_step},
    {"get", "NAME[+OFF]|ADDR [TYPE]", "read an engine variable or static data (types i8..f64, hex)", hostctl_cmd_get},
    {"set", "NAME[+OFF]|ADDR VALUE [TYPE]", "write an engine variable or static data", hostctl_cmd_set},
};

// The run directory is BOARD_RUN_DIR if set and non-empty, else $XDG_RUNTIME_DIR/board, else
// /tmp/board-<uid>.
std::string run_dir() {
  if (const char* e = std::getenv("BOARD_RUN_DIR"); e && *e) return e;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) return std::string(x) + "/board";
  return "/tmp/board-" + std::to_string(getuid());
}

// The directory shown is resolved from the environment at the time of the call, so it names where
// this run would look.
void usage() {
  std::printf("usage: hostctl [--board NAME] COMMAND [ARGS]\n"
              "Plays the host: attaches to a running board (run file %s/NAME.run,\n"
              "NAME \"board\" by default) and maps its memory at the board's addresses.\n\n"
              "commands:\n", run_dir().c_str());
  for (const hostctl_cmd& c : kCommands) std::printf("  %-10s %-30s %s\n", c.name, c.args, c.help);
}

// Returns a connected Unix stream socket or -1. The path must fit sun_path with its terminator,
// and this is checked before strcpy.
int connect_socket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof sa.sun_path) return -1;
  std::strcpy(sa.sun_path, path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads one reply line, collecting passed descriptors.
std::string read_reply(int fd, std::vector<int>* fds) {
  char buf[256];
  msghdr mh{};
  // One byte is held back so buf[n] can terminate the text.
  iovec io{buf, sizeof buf - 1};
  mh.msg_iov = &io;
  mh.msg_iovlen = 1;
  // Room for up to four passed descriptors in one control message.
  alignas(cmsghdr) char cbuf[CMSG_SPACE(sizeof(int) * 4)];
  mh.msg_control = cbuf;
  mh.msg_controllen = sizeof cbuf;
  // A single receive is taken as the whole reply. A closed connection (0) or an error gives "".
  ssize_t n = recvmsg(fd, &mh, MSG_CMSG_CLOEXEC);
  if (n <= 0) return "";
  buf[n] = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && fds) {
      // The descriptor count follows from the control message length minus its header.
      size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < k; i++) {
        int f;
        std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof f);
        fds->push_back(f);
      }
    }
  }
  // The string ends at the first NUL. Trailing CR and LF are stripped, so "OK\r\n" compares equal
  // to "OK".
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// MAP_FIXED_NOREPLACE fails instead of replacing a mapping already at addr. A kernel that ignores
// the flag may map elsewhere, which the address check catches and undoes.
bool map_fixed(uintptr_t addr, size_t len, int fd, off_t off) {
  void* p = mmap(reinterpret_cast<void*>(addr), len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, off);
  if (p == MAP_FAILED) return false;
  if (reinterpret_cast<uintptr_t>(p) != addr) {
    munmap(p, len);
    return false;
  }
  return true;
}

// The run file gives pid= and socket= lines; a later line overrides an earlier one. The board must
// answer MAP with "OK" and exactly two descriptors. The first backs global memory and is mapped
// twice: the whole object at the uncached window, and from BRD_GLOBAL_MEM_OBJ_OFFSET at the global
// memory base. The second backs the segment arena. The descriptors are closed once mapped, and the
// mappings stay.
int attach(hostctl_board& b) {
  b.run_file = run_dir() + "/" + b.name + ".run";
  std::ifstream in(b.run_file);
  if (!in) {
    std::fprintf(stderr, "hostctl: no board \"%s\" running (%s not found)\n", b.name.c_str(), b.run_file.c_str());
    return -1;
  }
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 is a prefix test. A pid that is not a number reads as 0 and is refused
    // below.
    if (line.rfind("pid=", 0) == 0) b.pid = std::atoi(line.c_str() + 4);
    if (line.rfind("socket=", 0) == 0) b.socket_path = line.substr(7);
  }
  if (b.socket_path.empty() || b.pid <= 0) {
    std::fprintf(stderr, "hostctl: %s is not a run file\n", b.run_file.c_str());
    return -1;
  }
  int fd = connect_socket(b.socket_path);
  if (fd < 0) {
    std::fprintf(stderr, "hostctl: board \"%s\" does not answer on %s (%s)\n", b.name.c_str(),
                 b.socket_path.c_str(), std::strerror(errno));
    return -1;
  }
  std::vector<int> fds;
  std::string req = "MAP\n";
  if (write(fd, req.data(), req.size()) != ssize_t(req.size()) || read_reply(fd, &fds) != "OK" || fds.size() != 2) {
    std::fprintf(stderr, "hostctl: board \"%s\" refused to share its memory\n", b.name.c_str());
    close(fd);
    return -1;
  }
  // This connection is used only for the mapping. Each later request opens its own connection.
  close(fd);
  if (!map_fixed(BRD_GLOBAL_MEM_BASE, BRD_GLOBAL_MEM_SIZE, fds[0], BRD_GLOBAL_MEM_OBJ_OFFSET) ||
      !map_fixed(BRD_GLOBAL_MEM_UNCACHED, BRD_GLOBAL_MEM_OBJ_SIZE, fds[0], 0) ||
      !map_fixed(BRD_SEGMENT_ARENA_BASE, BRD_SEGMENT_ARENA_SIZE, fds[1], 0)) {
    std::fprintf(stderr, "hostctl: cannot map the board memory at its addresses (%s)\n", std::strerror(errno));
    return -1;
  }
  close(fds[0]);
  close(fds[1]);
  return 0;
}

}  // namespace

// One connection per request. "" covers a failed connect, a short write and an empty reply alike,
// so callers cannot tell these apart.
std::string hostctl_board::request(const std::string& line) const {
  int fd = connect_socket(socket_path);
  if (fd < 0) return "";
  std::string req = line + "\n";
  std::string reply;
  if (write(fd, req.data(), req.size()) == ssize_t(req.size())) reply = read_reply(fd, nullptr);
  close(fd);
  return reply;
}

// Options come before the command. A repeated --board keeps the last name, and a name with '/' is
// refused so the run file stays inside the run directory. Exit status is 0 for help, 2 for usage
// errors, 1 when attaching fails, and otherwise whatever the command returns.
int main(int argc, char** argv) {
  hostctl_board b;
  b.name = "board";
  int i = 1;
  for (; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage();
      return 0;
    }
    if (a == "--board") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "hostctl: --board needs a name\n");
        return 2;
      }
      b.name = argv[++i];
      if (b.name.find('/') != std::string::npos) {
        std::fprintf(stderr, "hostctl: bad board name\n");
        return 2;
      }
      continue;
    }
    break;
  }
  if (i >= argc) {
    usage();
    return 2;
  }
  std::string cmd = argv[i];
  // Everything after the command word goes to the command unparsed.
  std::vector<std::string> args(argv + i + 1, argv + argc);
  for (const hostctl_cmd& c : kCommands) {
    if (cmd == c.name) {
      // The board is attached only once the command is known, so an unknown command never touches
      // the board.
      if (attach(b) != 0) return 1;
      return c.run(b, args);
    }
  }
  std::fprintf(stderr, "hostctl: unknown command \"%s\" (see --help)\n", cmd.c_str());
  return 2;
}
