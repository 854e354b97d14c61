// 16550-compatible UARTs of the serial boards in the LNK slots, as the
// slot models present them: index slot x 4 + channel (the multi-I/O boards
// have channel 0 only). Registers are numbered 1..8 (receive/transmit
// holding, interrupt enable, identification/FIFO control, line control,
// modem control, line status, modem status, scratch). A byte written to the
// transmit holding register leaves at once, so the holding register is
// empty again and the transmitter idle.
#pragma once
#include <cstdint>

// Device side, called by the slot models.
uint32_t kvlnk_uart_model_read(int32_t uart, int32_t reg);
void kvlnk_uart_model_write(int32_t uart, int32_t reg, uint32_t value);
void kvlnk_uart_model_reset(void);

// Test access: the far end sends bytes (at most 64 held), raises line
// status error bits (1..4 of the line status) or modem status changes (low
// nibble of the modem status); bytes sent so far and the last one; raw
// interrupt enable, line control and divisor latch; bytes held.
void kvlnk_uart_model_receive(int32_t uart, const uint8_t *data, int32_t n);
void kvlnk_uart_model_line_error(int32_t uart, uint32_t bits);
void kvlnk_uart_model_modem_change(int32_t uart, uint32_t delta);
uint32_t kvlnk_uart_model_sent(int32_t uart);
uint32_t kvlnk_uart_model_ier(int32_t uart);
uint32_t kvlnk_uart_model_lcr(int32_t uart);
uint32_t kvlnk_uart_model_divisor(int32_t uart);
uint32_t kvlnk_uart_model_held(int32_t uart);
