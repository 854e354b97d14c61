// The serial layer's channel record and its table of open channels.
#pragma once
#include <cstdint>
#include "rt/kvfifo.h"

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

constexpr int KVSER_ONBOARD = 64;
extern kvser_channel* kvser_lookup_table[65];
