// Serial channels of the LNK-bus serial boards below the generic serial
// layer: the four UARTs of the KV8310S (register window of the slot, reached
// through a select word) and the one UART of the multi-I/O boards KV5320,
// KV5330 and KV5340 (memory window of the slot). The causes a UART reports
// are served through the channel's FIFOs; the channel's callback is called
// for each enabled sub-interrupt served and once with -1 after a batch.
#pragma once
#include <cstdint>

#include "drivers/kvser.h"

// Board type indices of the LNK bus served here.
constexpr int32_t KVSER_KV8310S = 14, KVSER_KV5330 = 29, KVSER_KV5340 = 33, KVSER_KV5320 = 35;
// Clock of the serial boards' UARTs.
constexpr uint32_t KVSER_LNK_UART_CLOCK = 1843200u;

// [bg] Board type index of an LNK slot from the slot list (-1 when there is
// no list or the slot is out of range).
int32_t kvser_lnk_board_type(int32_t slot);
// [bg] Opens (or reopens with new FIFOs) an LNK-board channel; the checks of
// window, board and channel are the caller's. None when memory runs out.
kvser_channel *kvser_lnk_open(uintptr_t base, int32_t slot, int32_t channel, uint32_t fifo_size);
// [bg] Programs the UART from the channel's settings (interrupt lock around
// the divisor sequence). baud must give a divisor of 1..0xFFFF.
void kvser_lnk_program(kvser_channel *ch, int32_t fifo_mode, uint32_t divisor, uint32_t uart_mode);
// [any] UART registers 1..8 of a channel (interrupt lock around the
// select-and-access pair); 0 / nothing for other numbers.
uint8_t kvser_lnk_reg_read(const kvser_channel *ch, int32_t reg);
void kvser_lnk_reg_write(const kvser_channel *ch, int32_t reg, uint8_t value);
// [irq] Serves one UART cause (up to 16 bytes between UART and FIFOs),
// stores the identification (low 4 bits, 1 = nothing pending) and returns
// the kind served (0 receive level, 1 transmit empty, 2 line status, 3
// modem status) or -1; the kind's pending flag is set.
int32_t kvser_lnk_subint_get(kvser_channel *ch, int32_t *identification);
// [irq] Serves causes until none is left (bounded), calls the callback per
// enabled kind served and with -1 when any ran.
void kvser_lnk_serve(kvser_channel *ch);

// KV8310 / KV8310S. [irq] Serves channel `channel` (0..3) of the board in
// `slot`; a channel the serial layer has not opened gets its UART's
// interrupts switched off.
void kv8310_ser_interrupt_handler(int32_t slot, int32_t channel);
// [any] Bytes read while the UART reports data ready, up to n (none: 0).
int32_t kv8310_serial_receive(kvser_channel *ch, int32_t n, uint8_t *buffer);
// [any] UART channel n - 1 (n = 1..4) of the KV8310S at its register window
// base: data ready (line status bit 0), transmitter empty (line status bit
// 5), interrupt identification byte. 0 for another n.
int32_t kv8310s_data_ready(uintptr_t base, int32_t n);
int32_t kv8310s_transmitter_empty(uintptr_t base, int32_t n);
int32_t kv8310s_read_iir(uintptr_t base, int32_t n);

// Multi-I/O boards' UART (channel 0 of the slot). [irq] Serve the UART of
// the board in `slot`. [any] subint_get: one cause as kvser_lnk_subint_get
// (none: -1, identification 1). [any] subint_clear: pending flags 0.
void kv5320_ser_interrupt_handler(int32_t slot);
void kv5330_ser_interrupt_handler(int32_t slot);
void kv5340_ser_interrupt_handler(int32_t slot);
int32_t kv5320_ser_subint_get(kvser_channel *ch, int32_t *identification);
int32_t kv5330_ser_subint_get(kvser_channel *ch, int32_t *identification);
int32_t kv5340_ser_subint_get(kvser_channel *ch, int32_t *identification);
void kv5320_ser_subint_clear(kvser_channel *ch);
void kv5330_ser_subint_clear(kvser_channel *ch);
void kv5340_ser_subint_clear(kvser_channel *ch);
