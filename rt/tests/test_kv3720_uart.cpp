// The on-board serial port: port programming and a loopback through the
// pseudo-terminal at the configured rate.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/board.h"
#include "platform/board_kernel.h"
#include "platform/uart16550.h"
#include "rt/brdlib_int.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_llint.h"
#include "rt/kv3720_uart.h"
#include "rt/tests/kit/board_kit.h"
#include "rt/tests/kit/runtime_kit.h"

namespace {
kvser_channel* port() {
  static kvser_channel* ch = nullptr;
  if (ch) return ch;
  brdkit_runtime_up();
  brdkit_core_attach();
  brdkit_reset_interrupts();
  EXPECT_EQ(iKvInitLlIrHandling(), 0);
  EXPECT_EQ(uart16550_create(), 0);
  plat_hw_map_window(0x11000000u, 0x01001000u);  // the application's mapping of the LNK & UART window
  EXPECT_EQ(kv3720_ser_init(KV3720_UART_BASE, 256, &ch), 0);
  return ch;
}

// Echo: every received byte goes straight back out.
void echo(kvser_channel* ch, int code) {
  if (code != 0) return;
  uint8_t buf[64];
  uint32_t n = kvfifo_read(ch->rx_fifo, sizeof buf, buf);
  uint32_t w;
  kv3720_ser_transmit(ch, n, buf, &w);
}
}  // namespace

TEST(SerialPort, BaudRatesAndRefusals) {
  kvser_channel* ch = port();
  ASSERT_NE(ch, nullptr);
  struct Case {
    int32_t baud;
    int rc;
    uint32_t stored, divisor;
  };
  const Case cases[] = {
      {115200, 0, 115200, 8}, {100000, 0, 102400, 9}, {230400, 0, 230400, 4}, {15, 0, 15, 61440},
      {230401, 602, 0, 0},    {4, 602, 0, 0},         {10, 602, 0, 0},       {14, 602, 0, 0},
  };
  for (const Case& c : cases) {
    ch->baud = 0;
    EXPECT_EQ(kv3720_ser_config(ch, 1, c.baud, 8, 0, 0, 0, 0, 0), c.rc) << c.baud;
    if (c.rc == 0) {
      EXPECT_EQ(ch->baud, c.stored) << c.baud;
      EXPECT_EQ(uart16550_stats().divisor, c.divisor) << c.baud;
      EXPECT_EQ(kv3720_serial_register_read(ch, 4), 0x03) << c.baud;  // 8 data bits, no parity, DLAB off
    } else {
      EXPECT_EQ(ch->baud, 0u) << c.baud;
    }
  }
  EXPECT_EQ(kv3720_ser_config(nullptr, 1, 9600, 8, 0, 0, 0, 0, 0), 601);
  EXPECT_EQ(kv3720_serial_register_read(ch, 9), 0);
}

TEST(SerialPort, EchoesThroughTheTerminalAtTheConfiguredRate) {
  kvser_channel* ch = port();
  ASSERT_NE(ch, nullptr);
  int fd = open(uart16550_pty_name(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  ch->ier = 0x03;  // receive data and transmitter empty
  ch->user_trigger = 1;
  ch->subint_mask = 1;
  ch->callback = echo;
  ASSERT_EQ(kv3720_ser_config(ch, 1, 1200, 8, 0, 0, 0, 1, 0), 0);
  const char msg[] = "hello, board";
  const size_t n = sizeof msg - 1;
  uint64_t t0 = plat_monotonic_ns();
  ASSERT_EQ(write(fd, msg, n), ssize_t(n));
  char got[32] = {};
  size_t have = 0;
  plat_irq_enable();
  while (have < n && plat_monotonic_ns() - t0 < 10000000000ull) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      ssize_t r = read(fd, got + have, n - have);
      if (r > 0) have += size_t(r);
    }
  }
  plat_irq_disable();
  double seconds = double(plat_monotonic_ns() - t0) * 1e-9;
  close(fd);
  EXPECT_EQ(std::string(got, have), std::string(msg));
  // Each byte crossed the wire twice at 10 bits per character; the way out
  // alone takes n characters.
  EXPECT_GE(seconds, double(n) * 10.0 / 1200.0 * 0.9);
  EXPECT_GE(uart16550_stats().tx_bytes, n);
}
