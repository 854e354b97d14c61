// 16550 UART model with a pseudo-terminal as its wire (see uart16550.h).
#include "platform/uart16550.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "platform/board_hw.h"
#include "platform/board_irq.h"
#include "platform/board_kernel.h"
#include "platform/board_log.h"
#include "platform/board_time.h"
#include "platform/fpga.h"

namespace {

enum : uint8_t {
  IER_RX = 0x01, IER_THRE = 0x02, IER_LS = 0x04, IER_MS = 0x08,
  LCR_DLAB = 0x80,
  MCR_LOOP = 0x10,
  LSR_DR = 0x01, LSR_OE = 0x02, LSR_THRE = 0x20, LSR_TEMT = 0x40,
  FCR_ENABLE = 0x01, FCR_CLR_RX = 0x02, FCR_CLR_TX = 0x04,
};

struct Fifo {
  uint8_t b[UART16550_FIFO];
  int head = 0, count = 0;
  bool full() const { return count == UART16550_FIFO; }
  void put(uint8_t v) {
    b[(head + count) % UART16550_FIFO] = v;
    count++;
  }
  uint8_t get() {
    uint8_t v = b[head];
    head = (head + 1) % UART16550_FIFO;
    count--;
    return v;
  }
  void clear() { head = count = 0; }
};

struct Uart {
  plat_spinlock lock;
  uint8_t ier = 0, lcr = 0, mcr = 0, scr = 0, dll = 0, dlm = 0, fcr = 0;
  uint8_t lsr_err = 0;
  bool thre_int = false;      // transmitter-empty interrupt armed
  bool tx_shift_busy = false;
  Fifo rx, tx;
  uint64_t last_rx_ns = 0;
  uart16550_stats_t st{};
  int master = -1, slave = -1;
  char name[64] = "";
  pthread_t th;
  std::atomic<int> run{0};
};
Uart g;

// Core-side callers keep their own interrupt out while the lock is held
// (a handler on the same core would wait for it for ever).
struct Guard {
  int saved;
  bool core;
  Guard() : saved(0), core(plat_on_core() != 0) {
    if (core) saved = plat_irq_save();
    plat_spin_lock(&g.lock);
  }
  ~Guard() {
    plat_spin_unlock(&g.lock);
    if (core) plat_irq_restore(saved);
  }
};

uint32_t divisor() { return uint32_t(g.dlm) << 8 | g.dll; }

// Nanoseconds per character at the programmed rate and frame.
uint64_t char_ns() {
  uint32_t d = divisor();
  if (d == 0) d = 1;
  uint32_t bits = 1 + 5 + (g.lcr & 3) + ((g.lcr & 4) ? 2 : 1) + ((g.lcr & 8) ? 1 : 0);
  return uint64_t(bits) * 16u * d * 1000000000ull / UART16550_CLOCK_HZ;
}

int trigger_level() {
  static const int kLevel[4] = {1, 4, 8, 14};
  return (g.fcr & FCR_ENABLE) ? kLevel[g.fcr >> 6] : 1;
}

bool rx_timeout(uint64_t now) {
  return g.rx.count > 0 && g.rx.count < trigger_level() && now - g.last_rx_ns >= 4 * char_ns();
}

// The interrupt identification code (low four bits): 6 line status,
// 4 receive level, 12 character time-out, 2 transmitter empty, 0 modem
// status, 1 nothing. Lock held.
uint8_t iir_code(uint64_t now) {
  if ((g.ier & IER_LS) && g.lsr_err) return 6;
  if (g.ier & IER_RX) {
    if (g.rx.count >= trigger_level()) return 4;
    if (rx_timeout(now)) return 12;
  }
  if ((g.ier & IER_THRE) && g.thre_int) return 2;
  return 1;
}

void update_line(uint64_t now) { fpga_set_line_level(FPGA_LINE_UART, iir_code(now) != 1); }

uint8_t rd_locked(uint32_t reg, uint64_t now) {
  switch (reg) {
    case 0:
      if (g.lcr & LCR_DLAB) return g.dll;
      if (g.rx.count == 0) return 0;
      {
        uint8_t v = g.rx.get();
        g.last_rx_ns = now;
        return v;
      }
    case 1: return (g.lcr & LCR_DLAB) ? g.dlm : g.ier;
    case 2: {
      uint8_t c = iir_code(now);
      if (c == 2) g.thre_int = false;
      return uint8_t(((g.fcr & FCR_ENABLE) ? 0xC0 : 0) | c);
    }
    case 3: return g.lcr;
    case 4: return g.mcr;
    case 5: {
      uint8_t v = uint8_t((g.rx.count ? LSR_DR : 0) | g.lsr_err | (g.tx.count == 0 ? LSR_THRE : 0) |
                          (g.tx.count == 0 && !g.tx_shift_busy ? LSR_TEMT : 0));
      g.lsr_err = 0;
      return v;
    }
    case 6: return 0xB0;  // clear to send, data set ready, carrier: the wire is always there
    case 7: return g.scr;
    default: return 0xFF;
  }
}

void wr_locked(uint32_t reg, uint8_t v) {
  switch (reg) {
    case 0:
      if (g.lcr & LCR_DLAB) {
        g.dll = v;
      } else {
        if (!g.tx.full()) g.tx.put(v);
        g.thre_int = false;
      }
      break;
    case 1:
      if (g.lcr & LCR_DLAB) {
        g.dlm = v;
      } else {
        // Enabling the transmitter interrupt with an empty FIFO raises it.
        if ((v & IER_THRE) && !(g.ier & IER_THRE) && g.tx.count == 0) g.thre_int = true;
        g.ier = v & 0x0F;
      }
      break;
    case 2:
      if (v & FCR_CLR_RX) g.rx.clear();
      if (v & FCR_CLR_TX) g.tx.clear();
      g.fcr = v & 0xC1;
      break;
    case 3: g.lcr = v; break;
    case 4: g.mcr = v & 0x3F; break;
    case 7: g.scr = v; break;
    default: break;
  }
}

// The wire: one character time per byte in each direction.
void* wire_thread(void*) {
  uint64_t next_tx = 0;
  while (g.run.load()) {
    uint64_t now = plat_monotonic_ns();
    uint64_t ct;
    bool idle;
    {
      Guard lk;
      ct = char_ns();
      // Transmitter: the shift register finishes its byte, takes the next.
      if (now >= next_tx) {
        if (g.tx.count > 0) {
          uint8_t b = g.tx.get();
          if (g.mcr & MCR_LOOP) {
            if (g.rx.full()) {
              g.lsr_err |= LSR_OE;
              g.st.overruns++;
            } else {
              g.rx.put(b);
              g.last_rx_ns = now;
              g.st.rx_bytes++;
            }
          } else if (write(g.master, &b, 1) == 1) {
            g.st.tx_bytes++;
          }
          g.tx_shift_busy = true;
          next_tx = now + ct;
          if (g.tx.count == 0) g.thre_int = true;
        } else {
          g.tx_shift_busy = false;
        }
      }
      // Receiver: one byte per character time from the wire.
      if (!(g.mcr & MCR_LOOP)) {
        uint8_t b;
        if (read(g.master, &b, 1) == 1) {
          if (g.rx.full()) {
            g.lsr_err |= LSR_OE;
            g.st.overruns++;
          } else {
            g.rx.put(b);
            g.st.rx_bytes++;
          }
          g.last_rx_ns = now;
        }
      }
      update_line(now);
      idle = g.tx.count == 0 && !g.tx_shift_busy && g.rx.count == 0;
    }
    if (idle) {
      // Nothing on the way: wait for the wire (or a short while, for the
      // transmitter to be given a byte).
      pollfd p{g.master, POLLIN, 0};
      poll(&p, 1, 1);
    } else {
      timespec d{time_t(ct / 1000000000ull), long(ct % 1000000000ull)};
      nanosleep(&d, nullptr);
    }
  }
  return nullptr;
}

uint32_t model_rd(uint32_t off, int) { return uart16550_read(off); }
void model_wr(uint32_t off, uint32_t v, int) { uart16550_write(off, uint8_t(v)); }
const plat_hw_model kModel = {"uart16550", UART16550_BASE, 0x20, model_rd, model_wr};

}  // namespace

int uart16550_create(void) {
  if (g.run.load()) return 0;
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, g.name, sizeof g.name) != 0) {
    printk("uart16550: no pseudo-terminal (%d)\n", errno);
    if (m >= 0) close(m);
    return -1;
  }
  // Keep the other side open in raw mode, so the wire carries bytes
  // unchanged (no echo, no line editing) whoever opens it.
  int s = open(g.name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s >= 0) {
    termios t;
    if (tcgetattr(s, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(s, TCSANOW, &t);
    }
  }
  fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  g.master = m;
  g.slave = s;
  g.dll = 0x60;  // 9600 baud until programmed
  g.run.store(1);
  if (pthread_create(&g.th, nullptr, wire_thread, nullptr) != 0) {
    g.run.store(0);
    close(m);
    if (s >= 0) close(s);
    g.master = g.slave = -1;
    return -1;
  }
  plat_hw_offer(&kModel);
  return 0;
}

void uart16550_destroy(void) {
  if (!g.run.exchange(0)) return;
  pthread_join(g.th, nullptr);
  close(g.master);
  if (g.slave >= 0) close(g.slave);
  g.master = g.slave = -1;
}

const char* uart16550_pty_name(void) { return g.name; }

uint8_t uart16550_read(uint32_t offset) {
  Guard lk;
  uint64_t now = plat_monotonic_ns();
  uint8_t v = rd_locked(offset / 4, now);
  update_line(now);
  return v;
}

void uart16550_write(uint32_t offset, uint8_t value) {
  Guard lk;
  wr_locked(offset / 4, value);
  update_line(plat_monotonic_ns());
}

uart16550_stats_t uart16550_stats(void) {
  Guard lk;
  uart16550_stats_t s = g.st;
  s.divisor = divisor();
  return s;
}
