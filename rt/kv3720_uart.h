// Driver of the on-board 16550-compatible UART (board line 17) below the
// serial layer: channel record, port ownership among the cores, port
// programming, FIFO traffic and the interrupt handler.
#pragma once
#include <cstdint>
#include "platform/board_addr.h"
#include "rt/kvser.h"

constexpr board_addr_t KV3720_UART_BASE = 0x12000000u;
constexpr uint32_t KV3720_UART_CLOCK = 14745600u;
constexpr int KV3720_UART_LINE = 17;
// Result codes.
constexpr int KV3720_SER_NO_CHANNEL = 601, KV3720_SER_BAD_BAUD = 602, KV3720_SER_TX_FULL = 202;

// Background, board heap. 0, or 1 when another core owns the port or
// memory runs out.
int kv3720_ser_init(uintptr_t base, uint32_t size, kvser_channel** channel_out);
// Background. The channel (created on first use), none when another core
// owns the port (error posted) or memory runs out.
kvser_channel* kv3720_serial_init(void);
// Background. 601 no channel; 602 baud above 230400, below 5, or so low that
// its divisor does not fit the 16-bit latch; else 0 (line 17 is off while
// the port is programmed).
int kv3720_ser_config(kvser_channel* ch, int fifo_mode, int32_t baud, uint32_t data_bits, uint32_t stop_bits,
                      uint32_t parity, uint32_t trigger, uint32_t user_trigger, uint32_t flags);
// Either context, timed lock. Programs the UART; 0.
int kv3720_serial_config(kvser_channel* ch, uint32_t baud, uint32_t data_bits, uint32_t stop_bits, uint32_t parity,
                         uint32_t trigger, uint32_t flags, uint32_t interrupt_enable);
// Either context. 0, or 202 when not all bytes fitted (*written = taken).
int kv3720_ser_transmit(kvser_channel* ch, uint32_t count, const uint8_t* data, uint32_t* written);
// Either context, timed lock. 0 (also without a channel).
int kv3720_ser_fifo_reset(kvser_channel* ch);
// Either context. Bytes written into the UART (at most 16, only when its
// holding register is empty) / read from it (while data is ready).
uint32_t kv3720_serial_transmit(kvser_channel* ch, uint32_t count, const uint8_t* data);
uint32_t kv3720_serial_receive(kvser_channel* ch, uint32_t max, uint8_t* buffer);
// Either context. Registers 1..8; 0 / nothing for other numbers.
uint8_t kv3720_serial_register_read(kvser_channel* ch, int number);
void kv3720_serial_register_write(kvser_channel* ch, int number, uint32_t value);
int kv3720_serial_io_ier_set(kvser_channel* ch, uint32_t value);
// Background. Line 17 off, FIFOs and record freed, table entry cleared.
void kv3720_serial_free(kvser_channel* ch);
// Teardown. Gives the port up.
void kv3720_serial_cleanup(void);
// Interrupt context (line 17).
void kv3720_ser_interrupt_handler(unsigned sub);
void kv3720_ser_dummy_fcn(kvser_channel* ch, int code);
