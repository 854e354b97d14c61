// Generic serial layer: what the kernel's UART service needs of it.
#include "drivers/kvser.h"

#include "rt/kv3720_uart.h"

kvser_channel *kvser_init(board_addr_t base, int32_t channel, int32_t fifo_size) {
  if (base != 0 || channel != 0 || fifo_size < 1) return nullptr;  // only the on-board UART is served here
  kvser_channel *c = nullptr;
  if (kv3720_ser_init(0, uint32_t(fifo_size), &c) != 0) return nullptr;
  c->base = base;
  c->channel = channel;
  return c;
}

// The interrupt-enable register follows the channel's image; the kinds map
// to its bits (receive 0x01, transmit empty 0x02, line status 0x04, modem
// status 0x08).
void kvser_subint_enable(kvser_channel *c, int32_t kinds) {
  if (!c) return;
  int s = plat_irq_save();
  c->subint_mask = uint8_t(c->subint_mask | (kinds & 0xF));
  c->ier = uint8_t(c->ier | (kinds & 0xF));
  if (c->base == 0) kv3720_serial_io_ier_set(c, c->ier);
  plat_irq_restore(s);
}

void kvser_subint_disable(kvser_channel *c, int32_t kinds) {
  if (!c) return;
  int s = plat_irq_save();
  c->subint_mask = uint8_t(c->subint_mask & ~(kinds & 0xF));
  c->ier = uint8_t(c->ier & ~(kinds & 0xF));
  if (c->base == 0) kv3720_serial_io_ier_set(c, c->ier);
  plat_irq_restore(s);
}

kvser_callback_t kvser_subint_handler_inst(kvser_channel *c, kvser_callback_t callback) {
  if (!c) return nullptr;
  kvser_callback_t prev = c->callback;
  c->callback = callback;
  return prev;
}
