// Generic serial layer: what the kernel's UART service needs of it.
#include <cstring>

#include "drivers/kvser.h"
#include "rt/brdlib_int.h"
#include "rt/kvmem.h"

kvser_channel *kvser_lookup_table[65];

// On-board UART interrupt-enable register (16550 register 2, one byte in a
// 32-bit word). Kinds map to its bits: receive 0x01, transmit empty 0x02,
// line status 0x04, modem status 0x08.
static constexpr board_addr_t KVSER_ONBOARD_IER = 0x12000004;

static void kvser_dummy_callback(kvser_channel *, int32_t) {}

kvfifo_buffer *kvfifo_init(int32_t size, int32_t block) {
  if (size < 1) return nullptr;
  uint32_t n = 1;
  while (n * 2 <= uint32_t(size) && n < 0x40000000u) n *= 2;
  auto *f = static_cast<kvfifo_buffer *>(brdlib_malloc(sizeof(kvfifo_buffer)));
  if (!f) return nullptr;
  f->data = static_cast<uint8_t *>(brdlib_malloc(n));
  if (!f->data) {
    brdlib_free(f);
    return nullptr;
  }
  std::memset(f->data, 0, n);
  f->size = n;
  f->block = uint32_t(block < 0 ? 0 : block);
  f->read_idx = f->write_idx = 0;
  f->status = 0;
  return f;
}

void kvfifo_free(kvfifo_buffer *f) {
  if (!f) return;
  brdlib_free(f->data);
  brdlib_free(f);
}

void kvfifo_clear(kvfifo_buffer *f) {
  if (!f) return;
  f->read_idx = f->write_idx = 0;
  f->status = 0;
  std::memset(f->data, 0, f->size);
}

int32_t kvfifo_in_count_get(const kvfifo_buffer *f) { return int32_t((f->write_idx - f->read_idx) & (f->size - 1)); }

kvser_channel *kvser_init(board_addr_t base, int32_t channel, int32_t fifo_size) {
  if (base != 0 || channel != 0) return nullptr;  // only the on-board UART is served here
  kvser_channel *c = kvser_lookup_table[KVSER_ONBOARD_CHANNEL];
  if (!c) {
    c = static_cast<kvser_channel *>(brdlib_malloc(sizeof(kvser_channel)));
    if (!c) return nullptr;
    std::memset(c, 0, sizeof *c);
    c->callback = kvser_dummy_callback;
  } else {
    kvfifo_free(c->tx_fifo);
    kvfifo_free(c->rx_fifo);
  }
  c->tx_fifo = kvfifo_init(fifo_size, 0);
  c->rx_fifo = kvfifo_init(fifo_size, 1);
  if (!c->tx_fifo || !c->rx_fifo) {
    kvfifo_free(c->tx_fifo);
    kvfifo_free(c->rx_fifo);
    c->tx_fifo = c->rx_fifo = nullptr;
    if (!kvser_lookup_table[KVSER_ONBOARD_CHANNEL]) brdlib_free(c);
    return nullptr;
  }
  c->fifo_size = fifo_size;
  c->board_base = base;
  c->channel = channel;
  kvser_lookup_table[KVSER_ONBOARD_CHANNEL] = c;
  return c;
}

static void kvser_ier_write(kvser_channel *c) {
  if (c->board_base == 0) {
    hw_wr32(KVSER_ONBOARD_IER, c->ier_image);
    hw_sfence();
  }
}

void kvser_subint_enable(kvser_channel *c, int32_t kinds) {
  if (!c) return;
  int s = plat_irq_save();
  c->subint_mask = uint8_t(c->subint_mask | (kinds & 0xF));
  c->ier_image = uint8_t(c->ier_image | (kinds & 0xF));
  kvser_ier_write(c);
  plat_irq_restore(s);
}

void kvser_subint_disable(kvser_channel *c, int32_t kinds) {
  if (!c) return;
  int s = plat_irq_save();
  c->subint_mask = uint8_t(c->subint_mask & ~(kinds & 0xF));
  c->ier_image = uint8_t(c->ier_image & ~(kinds & 0xF));
  kvser_ier_write(c);
  plat_irq_restore(s);
}

kvser_callback_t kvser_subint_handler_inst(kvser_channel *c, kvser_callback_t callback) {
  if (!c) return nullptr;
  kvser_callback_t prev = c->callback;
  c->callback = callback;
  return prev;
}
