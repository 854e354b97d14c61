// Generic serial layer: channel records, the table of open channels and the
// sub-interrupt interface the kernel's UART service uses. The on-board UART
// driver (rt/kv3720_uart) sits below it.
#pragma once

#include <cstdint>

#include "drivers/kvfifo.h"
#include "platform/board_addr.h"

struct kvser_channel;
// Event callback: code 0 receive, 1 transmit empty, 2 line status, 3 modem
// status, -1 end of the interrupt. Interrupt context.
typedef void (*kvser_callback_t)(kvser_channel* ch, int code);

struct kvser_channel {
  uintptr_t base;                 // board (LNK window), 0 for the on-board UART
  int channel;
  kvfifo_buffer* tx_fifo;
  kvfifo_buffer* rx_fifo;
  uint32_t fifo_size;
  uint32_t baud;
  uint32_t data_bits, stop_bits, parity;
  uint32_t uart_trigger;
  uint32_t user_trigger;          // receive threshold; 0 = no receive event
  kvser_callback_t callback;
  uint8_t iir, lsr, msr;          // captured by the interrupt handler
  uint8_t ier;                    // interrupt-enable image
  uint8_t subint_mask;            // 1 receive, 2 transmit, 4 line status, 8 modem status
  volatile uint8_t subint_pending;
};

// Table index of the on-board UART's channel.
constexpr int KVSER_ONBOARD = 64;
extern kvser_channel* kvser_lookup_table[65];

// Errors of kvser_init and kvser_config; each ends the application with its
// message (the call returns the code / none when the exit path returns).
constexpr int32_t KVSER_BAD_BOARD = 100, KVSER_BAD_CHANNEL = 508, KVSER_BAD_SIZE = 612;
constexpr int32_t KVSER_NO_CHANNEL = 601, KVSER_BAD_BAUD = 602, KVSER_BAD_DATA_BITS = 603,
                  KVSER_BAD_STOP_BITS = 604, KVSER_BAD_PARITY = 605, KVSER_BAD_UART_TRIGGER = 606,
                  KVSER_BAD_USER_TRIGGER = 607, KVSER_BAD_FIFO_MODE = 608, KVSER_BAD_UART_MODE = 609;
// User trigger level -1 stands for: every received byte is a receive event.
constexpr uint32_t KVSER_DEFAULT_USER_TRIGGER = 1;

// [bg] Opens the channel, reusing an open one with new FIFOs of fifo_size
// (1..65536) bytes: base 0 channel 0 the on-board UART, the register window
// of a KV8310S slot channels 0 to 3, the memory window of a KV5320, KV5330
// or KV5340 slot channel 0. Errors 100 (no serial board at base), 508
// (channel), 612 (size). None also when memory runs out or another core
// owns the on-board port.
kvser_channel* kvser_init(board_addr_t base, int32_t channel, int32_t fifo_size);
// [bg] Checks and applies the settings: FIFO mode 0/1, baud, data bits 5..8,
// stop-bit setting 0/1, parity 0..4, UART trigger 0..3, user trigger -1
// (default) or 0..FIFO size, UART mode 0/1. 0, or errors 601..609.
int32_t kvser_config(kvser_channel* channel, int32_t fifo_mode, int32_t baud, int32_t data_bits, int32_t stop_bits,
                     int32_t parity, int32_t uart_trigger, int32_t user_trigger, int32_t uart_mode);
// [any] Bytes waiting in the transmit FIFO (0 for none / no channel).
int32_t kvser_transmit_fifo_level(const kvser_channel* channel);
// [any] untimed section. Adds or removes sub-interrupt kinds and updates the
// UART's interrupt enables.
void kvser_subint_enable(kvser_channel* channel, int32_t kinds);
void kvser_subint_disable(kvser_channel* channel, int32_t kinds);
// [bg] Returns the previous callback (none for no channel).
kvser_callback_t kvser_subint_handler_inst(kvser_channel* channel, kvser_callback_t callback);
