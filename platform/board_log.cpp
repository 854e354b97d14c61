// printk: the kernel log of the simulated board.
#include "platform/board_log.h"
#include "platform/board_fmt.h"

#include <cerrno>
#include <unistd.h>

namespace {
// The log descriptor starts as 2 (stderr) and is replaced only through plat_log_set_fd.
volatile int g_log_fd = 2;
}

void plat_log_set_fd(int fd) { g_log_fd = fd; }
int plat_log_fd(void) { return g_log_fd; }

int vprintk(const char* fmt, va_list ap) {
  char buf[1024];
  int n = brd_vsnprintf(buf, sizeof buf, fmt, ap);
  if (n < 0) return n;
  // A formatted length above 1023 is clamped to the text buf actually holds, so the loop never
  // writes past it.
  if (n > int(sizeof buf) - 1) n = int(sizeof buf) - 1;
  int saved_errno = errno;  // printk runs inside signal handlers
  int off = 0;
  // A partial write continues from off and EINTR retries; any other error or a zero-byte write
  // stops the loop, and the count actually written is returned.
  while (off < n) {
    ssize_t w = write(g_log_fd, buf + off, size_t(n - off));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    off += int(w);
  }
  errno = saved_errno;
  return off;
}

int printk(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vprintk(fmt, ap);
  va_end(ap);
  return n;
}
