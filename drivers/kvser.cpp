// Generic serial layer: what the kernel's UART service needs of it.
#include "drivers/kvser.h"

#include "drivers/kvser_lnk.h"
#include "platform/board.h"
#include "rt/kv3720_uart.h"
#include "rt/kvexit_hook.h"
#include "rt/kvmsg.h"

// Index slot x 4 + channel for the LNK channels (0..63), and KVSER_ONBOARD (64) for the on-board
// UART.
kvser_channel* kvser_lookup_table[65];

namespace {

// Register window: one 64-byte block per slot; memory window: one 8 MiB block per slot.
constexpr board_addr_t kRegWindow = 0x11000000u, kMemWindow = 0x8000000u;
constexpr uint32_t kMemWindowSize = 0x800000u;
constexpr int32_t kMaxFifo = 0x10000;

// Reports the code and text, then ends the application; callers still return afterwards in case
// the exit returns.
void kvser_fail(int32_t code, const char* text) {
  msg_error_printf(0, code, "%s", text);
  brdlib_exit(1);
}

bool multi_io(int32_t type) { return type == KVSER_KV5320 || type == KVSER_KV5330 || type == KVSER_KV5340; }

// A base of 0 is the on-board UART; otherwise the image goes to the LNK UART's interrupt-enable
// register (2).
void kvser_ier_write(kvser_channel* c) {
  if (c->base == 0) kv3720_serial_io_ier_set(c, c->ier);
  else kvser_lnk_reg_write(c, 2, c->ier);
}

}  // namespace

kvser_channel* kvser_init(board_addr_t base, int32_t channel, int32_t fifo_size) {
  if (base == 0) {
    if (channel != 0) {
      kvser_fail(KVSER_BAD_CHANNEL, "kvser_init(): invalid channel");
      return nullptr;
    }
    if (fifo_size < 1 || fifo_size > kMaxFifo) {
      kvser_fail(KVSER_BAD_SIZE, "kvser_init(): invalid FIFO size");
      return nullptr;
    }
    kvser_channel* c = nullptr;
    // A nonzero status from the on-board driver yields null without a message.
    if (kv3720_ser_init(0, uint32_t(fifo_size), &c) != 0) return nullptr;
    return c;
  }
  // An LNK board: a KV8310S at the register window of its slot (channels 0
  // to 3) or a multi-I/O board at the memory window of its slot (channel 0).
  int32_t slot = -1, channels = 0;
  // base must be exactly a slot's start, for example 0x110000C0 for slot 3; any other address, or
  // a board of another type, leaves channels at 0 and gives error 100.
  if (base >= kRegWindow && base < kRegWindow + 16 * 64 && (base - kRegWindow) % 64 == 0) {
    slot = int32_t((base - kRegWindow) / 64);
    if (kvser_lnk_board_type(slot) == KVSER_KV8310S) channels = 4;
  } else if (base >= kMemWindow && base < kMemWindow + 16 * kMemWindowSize && (base - kMemWindow) % kMemWindowSize == 0) {
    slot = int32_t((base - kMemWindow) / kMemWindowSize);
    if (multi_io(kvser_lnk_board_type(slot))) channels = 1;
  }
  if (channels == 0) {
    kvser_fail(KVSER_BAD_BOARD, "kvser_init(): no serial board at this address");
    return nullptr;
  }
  if (channel < 0 || channel >= channels) {
    kvser_fail(KVSER_BAD_CHANNEL, "kvser_init(): invalid channel");
    return nullptr;
  }
  if (fifo_size < 1 || fifo_size > kMaxFifo) {
    kvser_fail(KVSER_BAD_SIZE, "kvser_init(): invalid FIFO size");
    return nullptr;
  }
  return kvser_lnk_open(base, slot, channel, uint32_t(fifo_size));
}

int32_t kvser_config(kvser_channel* c, int32_t fifo_mode, int32_t baud, int32_t data_bits, int32_t stop_bits,
                     int32_t parity, int32_t uart_trigger, int32_t user_trigger, int32_t uart_mode) {
  struct check {
    bool bad;
    int32_t code;
    const char* text;
  };
  // A null channel selects the LNK clock, but the first check rejects it before the clock is used.
  const uint32_t clock = c && c->base == 0 ? KV3720_UART_CLOCK : KVSER_LNK_UART_CLOCK;
  uint32_t divisor = 0;
  // Divisor rounded to nearest: 1843200 / (16 x 9600) = 12.0, + 0.5 gives 12; a baud of 0 or less
  // leaves 0, which fails the baud check.
  if (c && baud > 0) divisor = uint32_t((double(clock) / (16.0 * double(baud))) + 0.5);
  // Every condition is computed before any is tested, hence the c && guards; the first failing
  // entry in table order is reported.
  const check checks[] = {
      {!c, KVSER_NO_CHANNEL, "kvser_config(): channel not initialized"},
      {divisor < 1 || divisor > 0xFFFF || uint32_t(baud) > clock / 16, KVSER_BAD_BAUD, "kvser_config(): invalid baud rate"},
      {data_bits < 5 || data_bits > 8, KVSER_BAD_DATA_BITS, "kvser_config(): invalid number of data bits"},
      {stop_bits < 0 || stop_bits > 1, KVSER_BAD_STOP_BITS, "kvser_config(): invalid stop bit setting"},
      {parity < 0 || parity > 4, KVSER_BAD_PARITY, "kvser_config(): invalid parity setting"},
      {uart_trigger < 0 || uart_trigger > 3, KVSER_BAD_UART_TRIGGER, "kvser_config(): invalid UART trigger level"},
      {user_trigger < -1 || (c && user_trigger > int32_t(c->fifo_size)), KVSER_BAD_USER_TRIGGER,
       "kvser_config(): invalid user trigger level"},
      {fifo_mode < 0 || fifo_mode > 1, KVSER_BAD_FIFO_MODE, "kvser_config(): invalid FIFO mode"},
      {uart_mode < 0 || uart_mode > 1, KVSER_BAD_UART_MODE, "kvser_config(): invalid UART mode"},
  };
  for (const check& k : checks) {
    if (!k.bad) continue;
    kvser_fail(k.code, k.text);
    return k.code;
  }
  if (c->base == 0)
    return kv3720_ser_config(c, fifo_mode, baud, uint32_t(data_bits), uint32_t(stop_bits), uint32_t(parity),
                             uint32_t(uart_trigger), uint32_t(user_trigger < 0 ? 1 : user_trigger), uint32_t(uart_mode));
  // Stores the rate actually produced: a baud of 100000 gives divisor int(1.152 + 0.5) = 1, so
  // 115200 is stored.
  c->baud = KVSER_LNK_UART_CLOCK / (16u * divisor);
  c->data_bits = uint32_t(data_bits);
  c->stop_bits = uint32_t(stop_bits);
  c->parity = uint32_t(parity);
  c->uart_trigger = uint32_t(uart_trigger);
  c->user_trigger = uint32_t(user_trigger < 0 ? KVSER_DEFAULT_USER_TRIGGER : user_trigger);
  // The settings are stored first because kvser_lnk_program builds the line control and FIFO
  // control from the channel's fields.
  kvser_lnk_program(c, fifo_mode, divisor, uint32_t(uart_mode));
  return 0;
}

int32_t kvser_transmit_fifo_level(const kvser_channel* c) {
  return c && c->tx_fifo ? int32_t(kvfifo_in_count_get(c->tx_fifo)) : 0;
}

void kvser_subint_enable(kvser_channel* c, int32_t kinds) {
  if (!c) return;
  // Interrupts are off so that the mask, the image and the register write stay consistent with the
  // interrupt handler.
  int s = plat_irq_save();
  // Only bits 0..3 are used, and the same bits go into the mask and the interrupt-enable image (1
  // receive, 2 transmit, 4 line status, 8 modem status).
  c->subint_mask = uint8_t(c->subint_mask | (kinds & 0xF));
  c->ier = uint8_t(c->ier | (kinds & 0xF));
  kvser_ier_write(c);
  plat_irq_restore(s);
}

void kvser_subint_disable(kvser_channel* c, int32_t kinds) {
  if (!c) return;
  int s = plat_irq_save();
  c->subint_mask = uint8_t(c->subint_mask & ~(kinds & 0xF));
  c->ier = uint8_t(c->ier & ~(kinds & 0xF));
  kvser_ier_write(c);
  plat_irq_restore(s);
}

kvser_callback_t kvser_subint_handler_inst(kvser_channel* c, kvser_callback_t callback) {
  if (!c) return nullptr;
  // Plain swap without an interrupt lock; the handler may still call the previous callback.
  kvser_callback_t prev = c->callback;
  c->callback = callback;
  return prev;
}
