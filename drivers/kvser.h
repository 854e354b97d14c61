// Generic serial layer: channel records, the table of open channels and the
// sub-interrupt interface the kernel's UART service uses.
#pragma once

#include <cstdint>

#include "platform/board.h"

struct kvfifo_buffer {
  uint8_t *data;
  uint32_t size;        // power of two
  uint32_t block;       // overwrite block size, 0: writes to a full FIFO are cut
  uint32_t read_idx;
  uint32_t write_idx;
  int32_t status;       // 202 after an overflow
};

struct kvser_channel;
typedef void (*kvser_callback_t)(kvser_channel *channel, int32_t event);

struct kvser_channel {
  board_addr_t board_base;   // LNK window; 0 for the on-board UART
  int32_t channel;
  kvfifo_buffer *tx_fifo;
  kvfifo_buffer *rx_fifo;
  int32_t fifo_size;
  int32_t baud;
  int32_t data_bits;
  int32_t stop_bits;
  int32_t parity;
  int32_t uart_trigger;
  int32_t user_trigger;
  kvser_callback_t callback;
  uint8_t iir, lsr, msr;
  uint8_t ier_image;         // interrupt-enable image
  uint8_t subint_mask;       // 1 receive, 2 transmit, 4 line status, 8 modem status
  uint8_t subint_pending;
};

constexpr int32_t KVSER_ONBOARD_CHANNEL = 64;
extern kvser_channel *kvser_lookup_table[65];

// [bg] Opens the channel (0: the on-board UART; other boards are not served
// yet), reusing an open one; none when memory runs out or the board is not
// served.
kvser_channel *kvser_init(board_addr_t base, int32_t channel, int32_t fifo_size);
// [any] untimed section. Adds or removes sub-interrupt kinds and updates the
// UART's interrupt enables.
void kvser_subint_enable(kvser_channel *channel, int32_t kinds);
void kvser_subint_disable(kvser_channel *channel, int32_t kinds);
// [bg] Returns the previous callback.
kvser_callback_t kvser_subint_handler_inst(kvser_channel *channel, kvser_callback_t callback);

// FIFOs on the board heap.
kvfifo_buffer *kvfifo_init(int32_t size, int32_t block);  // none when memory runs out
void kvfifo_free(kvfifo_buffer *fifo);
void kvfifo_clear(kvfifo_buffer *fifo);
int32_t kvfifo_in_count_get(const kvfifo_buffer *fifo);
