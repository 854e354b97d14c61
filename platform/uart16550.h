// The on-board 16550-compatible UART as a device model whose wire is a
// pseudo-terminal: what the board transmits appears on the terminal's other
// side, what is written there arrives at the receiver, each byte taking the
// time of one character at the programmed rate (start bit, data bits,
// parity, stop bits at 14745600 / (16 x divisor) baud).
//
// Registers 1..8 (16550 layout, one byte in each 32-bit word) at
// UART16550_BASE + 4 x (number - 1): receive/transmit holding and divisor
// low, interrupt enable and divisor high, interrupt identification / FIFO
// control, line control, modem control, line status, modem status,
// scratch. Transmit and receive FIFOs of 16 bytes. The interrupt output
// drives board line 17 as a level.
#pragma once
#include <cstdint>
#include "platform/board_addr.h"

constexpr board_addr_t UART16550_BASE = 0x12000000u;
constexpr uint32_t UART16550_CLOCK_HZ = 14745600u;
constexpr int UART16550_FIFO = 16;

// Opens the pseudo-terminal, offers the model behind its window (reachable
// once the application maps the LNK & UART window) and starts the thread
// that moves the bytes. Background; 0 on success, -1 when no terminal can
// be opened. A second call does nothing.
int uart16550_create(void);
// Stops the thread and closes the terminal. Background.
void uart16550_destroy(void);
// Name of the terminal's other side (for a terminal program or a test),
// "" before create.
const char* uart16550_pty_name(void);

// Register access by offset from UART16550_BASE (also reached through
// hw_rd8/hw_wr8 and the 32-bit accessors). Either context, core thread or
// any other; the model's state is guarded by a short spin lock taken with
// the core's interrupts disabled.
uint8_t uart16550_read(uint32_t offset);
void uart16550_write(uint32_t offset, uint8_t value);

struct uart16550_stats_t {
  uint64_t tx_bytes;     // bytes put on the wire
  uint64_t rx_bytes;     // bytes taken from the wire into the receive FIFO
  uint64_t overruns;     // bytes lost because the receive FIFO was full
  uint32_t divisor;      // divisor latch
};
uart16550_stats_t uart16550_stats(void);
