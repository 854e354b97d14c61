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

// [bg] Opens the channel (base 0, channel 0: the on-board UART; other boards
// are not served yet), reusing an open one with new FIFOs; none when memory
// runs out, another core owns the port or the board is not served.
kvser_channel* kvser_init(board_addr_t base, int32_t channel, int32_t fifo_size);
// [any] untimed section. Adds or removes sub-interrupt kinds and updates the
// UART's interrupt enables.
void kvser_subint_enable(kvser_channel* channel, int32_t kinds);
void kvser_subint_disable(kvser_channel* channel, int32_t kinds);
// [bg] Returns the previous callback (none for no channel).
kvser_callback_t kvser_subint_handler_inst(kvser_channel* channel, kvser_callback_t callback);
