// The launcher serves the host tool's socket, shares the board memory and
// ends cleanly on Ctrl-C.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/board.h"
#include "platform/board_launcher.h"
#include "platform/board_scenario.h"
#include "platform/board_time.h"

namespace {

// Connects to the Unix socket at path, sends line ending in a newline and returns the reply text.
// It returns "" when connect, write or receive fails. When nfds is given, the descriptors that
// came as ancillary data are copied into fds.
std::string request(const std::string& path, const std::string& line, int* fds, int* nfds) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strcpy(sa.sun_path, path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return "";
  }
  std::string req = line + "\n";
  if (write(fd, req.data(), req.size()) != ssize_t(req.size())) return "";
  char buf[128];
  msghdr mh{};
  // One byte is kept back so that buf[n] can terminate the reply.
  iovec io{buf, sizeof buf - 1};
  mh.msg_iov = &io;
  mh.msg_iovlen = 1;
  // The control buffer has room for four descriptors, so fds must hold four.
  alignas(cmsghdr) char cbuf[CMSG_SPACE(sizeof(int) * 4)];
  mh.msg_control = cbuf;
  mh.msg_controllen = sizeof cbuf;
  ssize_t n = recvmsg(fd, &mh, 0);
  close(fd);
  if (n <= 0) return "";
  buf[n] = 0;
  if (nfds) {
    *nfds = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
      // A control message's descriptor count is its payload length divided by sizeof(int). Each
      // message copies to the start of fds, so nfds holds the count of the last message.
      int k = int((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
      std::memcpy(fds, CMSG_DATA(c), sizeof(int) * size_t(k));
      *nfds = k;
    }
  }
  return buf;
}

// Checks for the file every 10 ms, up to 500 times, so this waits at most about 5 seconds.
bool wait_for(const std::string& path) {
  for (int i = 0; i < 500; i++) {
    if (access(path.c_str(), F_OK) == 0) return true;
    usleep(10000);
  }
  return false;
}

TEST(Launcher, ServesTheHostAndEndsOnInterrupt) {
  char dir[] = "/tmp/launcher-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The variable is set before the fork, so the child inherits it and places t1.run and t1.sock in
  // the fresh directory.
  setenv("BOARD_RUN_DIR", dir, 1);
  std::string scen = std::string(dir) + "/scenario";
  FILE* f = std::fopen(scen.c_str(), "w");
  // With generation 1, the version word checked below must read 3.
  std::fprintf(f, "# test board\nserial_nr = 4711\ngeneration = 1\nappl_name = test-app\n");
  std::fclose(f);
  pid_t pid = fork();
  if (pid == 0) {
    char* argv[] = {(char*)"launcher", (char*)"--name", (char*)"t1", (char*)"--stepped", (char*)"--scenario",
                    (char*)scen.c_str(), (char*)"--duration", (char*)"30", nullptr};
    // argc is 8, the number of entries before the terminating nullptr.
    _exit(plat_launcher_main(8, argv, nullptr));
  }
  std::string run = std::string(dir) + "/t1.run", sock = std::string(dir) + "/t1.sock";
  // The socket is checked only once the run file exists.
  ASSERT_TRUE(wait_for(run));
  struct stat st;
  ASSERT_EQ(stat(sock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The reply carries the launcher's process id, which is the child's pid returned by fork.
  EXPECT_EQ(request(sock, "PING", nullptr, nullptr), "OK " + std::to_string(pid) + "\n");
  EXPECT_EQ(request(sock, "BOGUS", nullptr, nullptr), "ERR unknown request\n");
  int fds[4], n = 0;
  ASSERT_EQ(request(sock, "MAP", fds, &n), "OK\n");
  // MAP hands over exactly two descriptors. fds[0] is mapped below, and both are closed
  // afterwards.
  ASSERT_EQ(n, 2);
  // The configuration section is the top 64 KB of global memory.
  void* p = mmap(nullptr, 0x10000, PROT_READ, MAP_SHARED, fds[0], 0x07FF0000);
  ASSERT_NE(p, MAP_FAILED);
  const uint32_t* w = static_cast<const uint32_t*>(p);
  // Byte offset 0x088 is word 34 of the section.
  EXPECT_EQ(w[0x088 / 4], 4711u);  // serial_nr
  EXPECT_EQ(w[0x08C / 4], 3u);     // first generation reports version 3
  EXPECT_STREQ(reinterpret_cast<const char*>(p) + 0xE0, "test-app");
  munmap(p, 0x10000);
  close(fds[0]);
  close(fds[1]);
  // SIGINT is the Ctrl-C case. The launcher must exit with status 0 and remove both the run file
  // and the socket.
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(access(run.c_str(), F_OK), 0);
  EXPECT_NE(access(sock.c_str(), F_OK), 0);
  unlink(scen.c_str());
  rmdir(dir);
}

TEST(Scenario, RefusesBadLines) {
  char path[] = "/tmp/scenario-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // Each line must make the load return -1 with a message. The lines test a missing '=', an
  // unknown key, trailing characters in a number, out-of-range values (generation 3, core 4, a
  // clock above 32 bits) and an empty value.
  const char* bad[] = {"nokey\n", "frobnicate = 1\n", "serial_nr = 12x\n", "generation = 3\n", "core = 4\n",
                       "bus_clock_hz = 99999999999\n", "serial_nr =\n"};
  for (const char* text : bad) {
    FILE* f = std::fopen(path, "w");
    std::fputs(text, f);
    std::fclose(f);
    brd_scenario s;
    char err[200] = "";
    EXPECT_EQ(brd_scenario_load(path, &s, err, sizeof err), -1) << text;
    EXPECT_NE(err[0], 0) << text;
  }
  FILE* f = std::fopen(path, "w");
  // Hex values and a trailing '#' comment are accepted: 0x5F5E100 is 100000000.
  std::fputs("bus_clock_hz = 0x5F5E100  # 100 MHz\ncore = 2\n", f);
  std::fclose(f);
  brd_scenario s;
  char err[200];
  ASSERT_EQ(brd_scenario_load(path, &s, err, sizeof err), 0);
  EXPECT_EQ(s.bus_clock_hz, 100000000u);
  EXPECT_EQ(s.core, 2);
  unlink(path);
}

}  // namespace

namespace {
TEST(BoardMemory, AliasesWindowsAndAddresses) {
  // Done in a child: the memory objects are mapped once per process.
  pid_t pid = fork();
  if (pid == 0) {
    bool ok = plat_mem_create() == 0;
    volatile uint32_t* cached = brd_ptr<volatile uint32_t>(0x00400100u);
    // The two addresses differ only in bit 29, and both reach the same word. So the value written
    // through one is read back through the other.
    volatile uint32_t* alias = brd_ptr<volatile uint32_t>(0x20400100u);
    *cached = 0x5A5A1234u;
    ok = ok && *alias == 0x5A5A1234u;
    // Board address 0 and the null pointer convert to each other in both directions.
    ok = ok && brd_addr(nullptr) == 0 && brd_ptr<int>(0) == nullptr;
    ok = ok && brd_addr((const void*)cached) == 0x00400100u;
    // 0x07FF0000 with 0x10000 bytes ends exactly at 0x08000000 and is valid. 0x07FFFFFC with 8
    // bytes crosses that end and is refused.
    ok = ok && brd_addr_valid(0x07FF0000u, 0x10000) && !brd_addr_valid(0x07FFFFFCu, 8) &&
         brd_addr_valid(0x30000000u, 16) && !brd_addr_valid(0x10000000u, 4);
    ok = ok && plat_mem_map_window(0x08000000u, 0x1000) == 0 && plat_mem_map_window(0x00400000u, 0x1000) == -1;
    *brd_ptr<volatile uint32_t>(0x08000000u) = 7;
    // Reading 0x11000000, where nothing answers, gives all ones and adds exactly one to the stray
    // count.
    ok = ok && hw_rd32(0x11000000u) == 0xFFFFFFFFu && plat_hw_stray_count == 1;
    // _exit skips the test framework's handlers in the child, and the result travels back in the
    // exit status.
    _exit(ok ? 0 : 1);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(BoardMemory, PointerAbove4GBHasNoBoardAddress) {
  int local = 0;  // the test thread's stack lies high
  // Board addresses are 32 bits, so brd_addr dies with this message for a pointer to the stack.
  EXPECT_DEATH(brd_addr(&local), "above 4 GB");
}
}  // namespace
