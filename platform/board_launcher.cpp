// The launcher (see board_launcher.h).
//
// Control socket protocol: one text line per request, one reply line.
//   PING      -> "OK <pid>"
//   MAP       -> "OK" with the memory objects' descriptors (global memory,
//                segment arena) attached as SCM_RIGHTS
//   BOOTREG   -> "OK <hex>" the FPGA boot-state register
//   HOSTINT   -> "OK" after raising the host interrupt line
//   UNLOAD    -> "OK", then the board is unloaded
//   STEP N    -> stepped time only: asks the application for N base steps
//                (1 to 10^7) and answers "OK <steps taken>" once they are
//                taken, "ERR stalled <steps taken>" when no step was taken
//                for 5 s (the application does not step: not running its
//                background loop), "ERR not stepped" in real time
//   STEPS     -> "OK <requested> <taken>"
// Peers of another user are refused (SO_PEERCRED).
#include "platform/board_launcher.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/board.h"
#include "platform/board_kernel.h"
#include "platform/firmware.h"
#include "platform/fpga.h"
#include "platform/i2c_sensors.h"
#include "rt/kv3720_info.h"
#include "rt/kvfw_registry.h"
#include "platform/uart16550.h"
#include "rt/kv3720_cfg.h"

namespace {

struct Options {
  const char* name = nullptr;
  const char* scenario = nullptr;
  bool stepped = false;
  double duration = 0;  // 0: until unloaded
};

void usage(const char* prog) {
  std::printf(
      "usage: %s [options]\n"
      "Runs a board application on the simulated board.\n\n"
      "  --name NAME        board name (run file NAME.run, socket NAME.sock)\n"
      "  --scenario FILE    board facts for the firmware emulator (key = value lines:\n"
      "                     generation, core, cpu_clock_khz, bus_clock_hz, serial_nr, ...)\n"
      "  --stepped          virtual time instead of the real TSC\n"
      "  --duration S       unload by itself after S seconds\n"
      "  --help             this text\n\n"
      "Run files and sockets go to %s. Ctrl-C or SIGTERM unloads the board.\n",
      prog, plat_run_dir());
}

int parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    auto next = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs %s\n", a, what);
        return nullptr;
      }
      return argv[++i];
    };
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      usage(argv[0]);
      return 1;
    } else if (!std::strcmp(a, "--name")) {
      if (!(o.name = next("a name"))) return -1;
      for (const char* p = o.name; *p; p++)
        if (*p == '/' || *p == '.') {
          std::fprintf(stderr, "--name: no '/' or '.' allowed\n");
          return -1;
        }
    } else if (!std::strcmp(a, "--scenario")) {
      if (!(o.scenario = next("a file"))) return -1;
    } else if (!std::strcmp(a, "--stepped")) {
      o.stepped = true;
    } else if (!std::strcmp(a, "--duration")) {
      const char* v = next("seconds");
      if (!v) return -1;
      char* end;
      o.duration = std::strtod(v, &end);
      if (*end || o.duration < 0) {
        std::fprintf(stderr, "--duration: bad number\n");
        return -1;
      }
    } else {
      std::fprintf(stderr, "unknown option %s (see --help)\n", a);
      return -1;
    }
  }
  return 0;
}

int send_reply(int fd, const char* text, const int* fds, int nfds) {
  msghdr mh{};
  iovec io{const_cast<char*>(text), std::strlen(text)};
  mh.msg_iov = &io;
  mh.msg_iovlen = 1;
  alignas(cmsghdr) char cbuf[CMSG_SPACE(sizeof(int) * 4)];
  if (nfds > 0) {
    mh.msg_control = cbuf;
    mh.msg_controllen = CMSG_SPACE(sizeof(int) * size_t(nfds));
    cmsghdr* c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * size_t(nfds));
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * size_t(nfds));
  }
  return sendmsg(fd, &mh, MSG_NOSIGNAL) < 0 ? -1 : 0;
}

// STEP N: the application's background loop takes the steps; the answer
// waits for them.
void serve_step(int fd, const char* arg) {
  char reply[96];
  char* end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(arg, &end, 10);
  if (!plat_time_virtual) {
    send_reply(fd, "ERR not stepped\n", nullptr, 0);
    return;
  }
  if (errno || end == arg || *end || n == 0 || n > 10000000ull) {
    send_reply(fd, "ERR bad step count\n", nullptr, 0);
    return;
  }
  uint64_t target = plat_steps_requested.fetch_add(n) + n;
  uint64_t seen = plat_steps_taken.load();
  uint64_t last_progress = plat_monotonic_ns();
  while (seen < target) {
    timespec d{0, 200000};
    nanosleep(&d, nullptr);
    uint64_t now_taken = plat_steps_taken.load();
    uint64_t now = plat_monotonic_ns();
    if (now_taken != seen) {
      seen = now_taken;
      last_progress = now;
    } else if (now - last_progress > 5000000000ull) {
      // Withdraw what is not taken, so a later request does not inherit it.
      plat_steps_requested.fetch_sub(target - seen);
      std::snprintf(reply, sizeof reply, "ERR stalled %llu\n", (unsigned long long)seen);
      send_reply(fd, reply, nullptr, 0);
      return;
    }
  }
  std::snprintf(reply, sizeof reply, "OK %llu\n", (unsigned long long)seen);
  send_reply(fd, reply, nullptr, 0);
}

// Serves one client connection until it closes; returns 1 on UNLOAD (the
// connection then stays open for the answer).
int serve_client(int fd) {
  ucred cr{};
  socklen_t len = sizeof cr;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0 || cr.uid != getuid()) {
    send_reply(fd, "ERR not allowed\n", nullptr, 0);
    return 0;
  }
  char buf[256];
  size_t have = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return 0;  // idle client: drop it
    ssize_t n = read(fd, buf + have, sizeof buf - 1 - have);
    if (n <= 0) return 0;
    have += size_t(n);
    buf[have] = 0;
    char* nl;
    while ((nl = std::strchr(buf, '\n'))) {
      *nl = 0;
      char reply[64];
      int rc = 0;
      if (!std::strcmp(buf, "PING")) {
        std::snprintf(reply, sizeof reply, "OK %d\n", int(getpid()));
        send_reply(fd, reply, nullptr, 0);
      } else if (!std::strcmp(buf, "MAP")) {
        int fds[2] = {plat_mem_global_fd(), plat_mem_arena_fd()};
        send_reply(fd, "OK\n", fds, 2);
      } else if (!std::strcmp(buf, "BOOTREG")) {
        std::snprintf(reply, sizeof reply, "OK %x\n", fpga_read(FPGA_REG_BOOT_STATE));
        send_reply(fd, reply, nullptr, 0);
      } else if (!std::strcmp(buf, "HOSTINT")) {
        fpga_raise_line(FPGA_LINE_HOST);
        send_reply(fd, "OK\n", nullptr, 0);
      } else if (!std::strcmp(buf, "HOSTRESET")) {
        kv3720_cfg()->host_subint = 1;
        fpga_raise_line(FPGA_LINE_HOST);
        send_reply(fd, "OK\n", nullptr, 0);
      } else if (!std::strcmp(buf, "SERIAL")) {
        std::snprintf(reply, sizeof reply, "OK %s\n", uart16550_pty_name());
        send_reply(fd, reply, nullptr, 0);
      } else if (!std::strncmp(buf, "STEP ", 5)) {
        serve_step(fd, buf + 5);
      } else if (!std::strcmp(buf, "STEPS")) {
        std::snprintf(reply, sizeof reply, "OK %llu %llu\n", (unsigned long long)plat_steps_requested.load(),
                      (unsigned long long)plat_steps_taken.load());
        send_reply(fd, reply, nullptr, 0);
      } else if (!std::strcmp(buf, "UNLOAD")) {
        rc = 1;  // answered once the board is unloaded
      } else {
        send_reply(fd, "ERR unknown request\n", nullptr, 0);
      }
      size_t used = size_t(nl - buf) + 1;
      std::memmove(buf, nl + 1, have - used + 1);
      have -= used;
      if (rc) return rc;
    }
    if (have >= sizeof buf - 1) {
      send_reply(fd, "ERR line too long\n", nullptr, 0);
      return 0;
    }
  }
}

}  // namespace

const char* plat_run_dir(void) {
  static char dir[512];
  if (dir[0]) return dir;
  const char* env = std::getenv("BOARD_RUN_DIR");
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (env && *env)
    std::snprintf(dir, sizeof dir, "%s", env);
  else if (xdg && *xdg)
    std::snprintf(dir, sizeof dir, "%s/board", xdg);
  else
    std::snprintf(dir, sizeof dir, "/tmp/board-%u", unsigned(getuid()));
  return dir;
}

int plat_launcher_main(int argc, char** argv, const plat_module* module) {
  Options o;
  int pr = parse(argc, argv, o);
  if (pr != 0) return pr > 0 ? 0 : 2;
  const char* name = o.name ? o.name : (module && module->name ? module->name : "board");

  brd_scenario sc = brd_scenario_default();
  if (o.scenario) {
    char err[256];
    if (brd_scenario_load(o.scenario, &sc, err, sizeof err) != 0) {
      std::fprintf(stderr, "%s\n", err);
      return 2;
    }
  }
  if (o.stepped) plat_time_set_virtual(0, sc.cpu_clock_khz ? uint64_t(sc.cpu_clock_khz) * 1000 : 1000000000ull);
  else plat_tsc_calibrate(200);

  // Signals: Ctrl-C and SIGTERM are read from a descriptor; the board
  // interrupt signal goes to the core thread only.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, plat_irq_signo());
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  int sfd = signalfd(-1, &stop, SFD_CLOEXEC);

  // The host tool reads and writes the application's static data (engine
  // and model variables) with process_vm_readv/writev: allow it where the
  // system restricts tracing to ancestors.
#ifdef PR_SET_PTRACER
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
#endif
  if (plat_mem_create() != 0) return 1;
  fw_fill_cfg_section(&sc);
  fpga_init(sc.bus_clock_hz);
  fpga_install();
  kv3720_i2c_model_set(plat_i2c_sensor_read);
  if (uart16550_create() != 0) printk("launcher: the on-board UART has no wire (no pseudo-terminal)\n");
  if (kvfw_registry_setup(&kvfw_registry_default) != 0) {
    std::fprintf(stderr, "the firmware's module records could not be registered\n");
    return 1;
  }

  const char* dir = plat_run_dir();
  mkdir(dir, 0700);
  char sock_path[600], run_path[600];
  std::snprintf(sock_path, sizeof sock_path, "%s/%s.sock", dir, name);
  std::snprintf(run_path, sizeof run_path, "%s/%s.run", dir, name);
  int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (std::strlen(sock_path) >= sizeof sa.sun_path) {
    std::fprintf(stderr, "socket path too long: %s\n", sock_path);
    return 1;
  }
  std::strcpy(sa.sun_path, sock_path);
  unlink(sock_path);
  mode_t old = umask(0077);
  int brc = bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  umask(old);
  if (brc != 0 || chmod(sock_path, 0600) != 0 || listen(lfd, 4) != 0) {
    std::fprintf(stderr, "cannot serve %s: %s\n", sock_path, std::strerror(errno));
    return 1;
  }
  FILE* rf = std::fopen(run_path, "w");
  if (!rf) {
    std::fprintf(stderr, "cannot write %s\n", run_path);
    return 1;
  }
  std::fprintf(rf, "pid=%d\nsocket=%s\nname=%s\nmode=%s\n", int(getpid()), sock_path, name,
               o.stepped ? "stepped" : "real-time");
  std::fclose(rf);
  printk("launcher: board %s up (pid %d, %s time); control socket %s; serial port %s\n", name, int(getpid()),
         o.stepped ? "stepped" : "real", sock_path, uart16550_pty_name());

  if (module && module->init_module) module->init_module();

  uint64_t t_end = o.duration > 0 ? plat_monotonic_ns() + uint64_t(o.duration * 1e9) : 0;
  bool unload = false;
  int unload_fd = -1;  // the client that asked for the unload waits for the answer
  while (!unload) {
    pollfd p[2] = {{lfd, POLLIN, 0}, {sfd, POLLIN, 0}};
    int timeout = 200;
    int n = poll(p, 2, timeout);
    if (n < 0 && errno != EINTR) break;
    if (p[1].revents & POLLIN) {
      signalfd_siginfo si;
      if (read(sfd, &si, sizeof si) > 0) unload = true;
    }
    if (p[0].revents & POLLIN) {
      int cfd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (cfd >= 0) {
        if (serve_client(cfd) == 1) {
          unload = true;
          unload_fd = cfd;
        } else {
          close(cfd);
        }
      }
    }
    if (t_end && plat_monotonic_ns() >= t_end) unload = true;
  }
  printk("launcher: unloading board %s\n", name);
  int status = 0;
  if (module && module->cleanup_module) {
    module->cleanup_module();
    // The module's cleanup does not wait for the core; the process must,
    // or it would exit under a running core.
    if (plat_core_thread_join(2000) != 0) {
      printk("launcher: the core did not end within 2 s\n");
      status = 1;
    }
  }
  uart16550_destroy();
  if (unload_fd >= 0) {
    char reply[96];
    std::snprintf(reply, sizeof reply, "%s stop=%08x boot=%02x\n", status == 0 ? "OK" : "ERR core still running",
                  unsigned(kv3720_cfg()->stop_word), unsigned(kv3720_cfg()->bs_boot_state));
    send_reply(unload_fd, reply, nullptr, 0);
    close(unload_fd);
  }
  close(lfd);
  unlink(sock_path);
  unlink(run_path);
  printk("launcher: board %s ended\n", name);
  return status;
}
