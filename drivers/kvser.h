// Generic serial layer: the sub-interrupt interface the kernel's UART
// service uses, on the channel record and table of open channels that the
// on-board serial driver keeps (rt/kvser.h, rt/kv3720_uart.h).
#pragma once

#include <cstdint>

#include "platform/board.h"
#include "rt/kvser.h"

constexpr int32_t KVSER_ONBOARD_CHANNEL = KVSER_ONBOARD;

// [bg] Opens the channel (0: the on-board UART; other boards are not served
// yet) with FIFOs of fifo_size bytes, reusing an open one; none when the
// port belongs to another core, memory runs out or the board is not served.
kvser_channel *kvser_init(board_addr_t base, int32_t channel, int32_t fifo_size);
// [any] untimed section. Adds or removes sub-interrupt kinds and updates the
// UART's interrupt enables.
void kvser_subint_enable(kvser_channel *channel, int32_t kinds);
void kvser_subint_disable(kvser_channel *channel, int32_t kinds);
// [bg] Returns the previous callback.
kvser_callback_t kvser_subint_handler_inst(kvser_channel *channel, kvser_callback_t callback);
