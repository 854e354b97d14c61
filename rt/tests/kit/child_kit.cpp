// Test kit: child processes (see child_kit.h).
#include "rt/tests/kit/child_kit.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

#include "rt/kvmsg.h"

// Flushing before the fork keeps buffered output from being written by both processes, and _exit
// skips the child's exit handlers. waited counts 5 ms poll steps: with the 20000 ms default the
// child is killed after 4000 polls, or later if sleeps overrun. A killed child is reaped before -1
// is returned.
int brdkit_run_in_child(int (*body)(void), unsigned timeout_ms) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(body());
  for (unsigned waited = 0;; waited += 5) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (waited >= timeout_ms) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return -1;
    }
    timespec d{0, 5000000};
    nanosleep(&d, nullptr);
  }
}

void brdkit_child_fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed in child: %s\n", file, line, what);
}

// Scans every one of the MSG_CAPACITY entries. Returns 0 when the message module is not up.
int brdkit_msg_count(const char* text) {
  if (!msg_descriptor) return 0;
  int n = 0;
  for (uint32_t i = 0; i < MSG_CAPACITY; i++)
    if (std::strstr(msg_descriptor->entries[i].text, text)) n++;
  return n;
}

int brdkit_msg_contains(const char* text) { return brdkit_msg_count(text) > 0; }
