// Serial channels of the LNK-bus serial boards (see kvser_lnk.h).
#include "drivers/kvser_lnk.h"

#include <array>
#include <utility>

#include "iobus/kvlnk.h"
#include "platform/board.h"
#include "platform/board_hw.h"
#include "rt/kvmem.h"
#include "rt/kvvcm.h"

namespace {

// Register numbers are one-based (register n is at offset n - 1); IIR (read) and FCR (write) share
// number 3.
enum : int32_t { RBR = 1, IER = 2, IIR = 3, FCR = 3, LCR = 4, MCR = 5, LSR = 6, MSR = 7 };
constexpr uint8_t LSR_DR = 0x01, LSR_THRE = 0x20;
constexpr board_addr_t kRegWindow = 0x11000000u, kMemWindow = 0x8000000u;
// The multi-I/O UART registers are one word each, from offset 0xC00 of the memory window.
constexpr uint32_t kMemUart = 0xC00;
// Module holding the slot list: two int32 per slot, the first one the board type.
constexpr uint32_t kSlotListId = 4097;
// A UART that never reports "nothing pending" must not hold the core.
constexpr int kMaxPasses = 64;

// The KV8310S register windows span 16 slots x 64 bytes.
bool in_reg_window(uintptr_t base) { return base >= kRegWindow && base < kRegWindow + 16 * 64; }

// Raw register access at a board base: the KV8310S selects channel and
// register first, the multi-I/O boards map the registers as words.
uint8_t raw_read(uintptr_t base, int32_t channel, int32_t reg) {
  if (reg < 1 || reg > 8) return 0;
  if (in_reg_window(base)) {
    int s = plat_irq_save();
    // Select word: channel in bits 3..4, register - 1 in bits 0..2; channel 2 LSR gives 0x15. The
    // interrupt lock keeps a handler from reselecting between the select and the access.
    hw_wr32(board_addr_t(base), uint32_t((channel & 3) << 3 | (reg - 1)));
    uint8_t v = uint8_t(hw_rd32(board_addr_t(base + 4)));
    plat_irq_restore(s);
    return v;
  }
  // The channel is ignored here; LSR, for example, is at base + 0xC14.
  return uint8_t(hw_rd32(board_addr_t(base + kMemUart + 4u * uint32_t(reg - 1))));
}

void raw_write(uintptr_t base, int32_t channel, int32_t reg, uint8_t v) {
  if (reg < 1 || reg > 8) return;
  if (in_reg_window(base)) {
    int s = plat_irq_save();
    hw_wr32(board_addr_t(base), uint32_t((channel & 3) << 3 | (reg - 1)));
    hw_wr32(board_addr_t(base + 4), v);
    plat_irq_restore(s);
    return;
  }
  hw_wr32(board_addr_t(base + kMemUart + 4u * uint32_t(reg - 1)), v);
}

// Default callback for new channels, so kvser_lnk_serve can call the callback without a null
// check.
void kvser_lnk_dummy(kvser_channel *, int) {}

// LNK slave handlers of the KV8310S channels, one per slot and channel.
template <int D>
void kv8310_slave_handler() {
  // D = slot x 4 + channel; D 13 serves slot 3, channel 1.
  kv8310_ser_interrupt_handler(D / 4, D % 4);
}
template <int... D>
constexpr std::array<lnkint_handler_t, sizeof...(D)> kv8310_handlers(std::integer_sequence<int, D...>) {
  return {kv8310_slave_handler<D>...};
}
// 64 handlers for 16 slots x 4 channels, built at compile time.
constexpr auto kv8310_slave = kv8310_handlers(std::make_integer_sequence<int, 64>{});

uint32_t to_uart(kvser_channel *ch, uint32_t max) {
  uint8_t buf[16];
  // At most 16 bytes per call move from the transmit FIFO to the transmit register; the result is
  // 0 when the FIFO was empty.
  uint32_t n = kvfifo_read(ch->tx_fifo, max < 16 ? max : 16, buf);
  for (uint32_t i = 0; i < n; i++) kvser_lnk_reg_write(ch, RBR, buf[i]);
  return n;
}

board_addr_t mem_window(int32_t slot) { return kMemWindow + 0x800000u * uint32_t(slot); }

// A multi-I/O board's UART is channel 0, so its entry is slot x 4.
kvser_channel *multi_io_channel(int32_t slot) { return slot >= 0 && slot < 16 ? kvser_lookup_table[slot * 4] : nullptr; }

void multi_io_handler(int32_t slot) {
  if (slot < 0 || slot > 15) return;
  kvser_channel *ch = multi_io_channel(slot);
  // With no open channel, the UART's interrupts are switched off so that the unopened board does
  // not keep raising them.
  if (!ch) {
    raw_write(mem_window(slot), 0, IER, 0);
    return;
  }
  kvser_lnk_serve(ch);
}

int32_t multi_io_subint_get(kvser_channel *ch, int32_t *identification) {
  if (!ch) {
    // Identification 1 means nothing pending, so a caller's loop stops.
    if (identification) *identification = 1;
    return -1;
  }
  return kvser_lnk_subint_get(ch, identification);
}

void multi_io_subint_clear(kvser_channel *ch) {
  if (ch) ch->subint_pending = 0;
}

}  // namespace

int32_t kvser_lnk_board_type(int32_t slot) {
  if (slot < 0 || slot > 15) return -1;
  vcm_module_entry *rec = vcm_module_find(kSlotListId, nullptr);
  // The list needs 16 slots x 8 bytes; the slot's type is entry slot x 2.
  if (!rec || rec->memory_size < 16 * 8) return -1;
  const int32_t *list = static_cast<const int32_t *>(vcm_memory_ptr_get(rec));
  return list ? list[slot * 2] : -1;
}

kvser_channel *kvser_lnk_open(uintptr_t base, int32_t slot, int32_t channel, uint32_t fifo_size) {
  // A reference into the table, so that the store under the lock publishes the channel.
  kvser_channel *&entry = kvser_lookup_table[slot * 4 + channel];
  kvser_channel *ch = entry;
  // A reopen keeps the existing record, its settings and its callback; only the FIFOs are
  // replaced.
  if (!ch) {
    ch = static_cast<kvser_channel *>(brdlib_calloc(1, sizeof(kvser_channel)));
    if (!ch) return nullptr;
    ch->callback = kvser_lnk_dummy;
  }
  ch->base = base;
  ch->channel = channel;
  kvfifo_buffer *tx = kvfifo_init(fifo_size, 0), *rx = kvfifo_init(fifo_size, 1);
  if (!tx || !rx) {
    kvfifo_free(tx);
    kvfifo_free(rx);
    // The record is freed only if it was just allocated, that is, while the table entry is still
    // null.
    if (!entry) brdlib_free(ch);
    return nullptr;
  }
  // The FIFOs are swapped under the interrupt lock so that the handler never uses FIFOs being
  // freed.
  int s = plat_irq_save();
  kvfifo_free(ch->tx_fifo);
  kvfifo_free(ch->rx_fifo);
  ch->tx_fifo = tx;
  ch->rx_fifo = rx;
  ch->fifo_size = fifo_size;
  entry = ch;
  plat_irq_restore(s);
  // Vector number slot x 8 + channel, handler index slot x 4 + channel; only KV8310S windows get a
  // vector here.
  if (in_reg_window(base)) lnkint_vector_set(slot * 8 + channel, kv8310_slave[size_t(slot * 4 + channel)]);
  return ch;
}

void kvser_lnk_program(kvser_channel *ch, int32_t fifo_mode, uint32_t divisor, uint32_t uart_mode) {
  // Data bits 5..8 map to 0..3, stop setting 1 sets bit 2, and parity comes from the table; 8 data
  // bits, stop 1, parity 1 give 0x0F.
  uint8_t lcr = uint8_t((ch->data_bits - 5) & 3);
  if (ch->stop_bits == 1) lcr |= 4;
  static const uint8_t parity_bits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
  // A parity outside 0..4 falls back to entry 1.
  lcr |= parity_bits[ch->parity < 5 ? ch->parity : 1];
  int s = plat_irq_save();
  // Interrupt enables go to 0 first, so that no interrupt arrives while registers 1 and 2 are the
  // divisor latch.
  kvser_lnk_reg_write(ch, IER, 0);
  // Bit 0x80 switches registers 1 and 2 to divisor low and high; divisor 12 writes 0x0C and 0x00.
  kvser_lnk_reg_write(ch, LCR, uint8_t(lcr | 0x80));
  kvser_lnk_reg_write(ch, RBR, uint8_t(divisor & 0xFF));
  kvser_lnk_reg_write(ch, IER, uint8_t((divisor >> 8) & 0xFF));
  kvser_lnk_reg_write(ch, LCR, lcr);
  // FIFO mode 1: enable and clear both FIFOs (0x07), with the UART trigger in bits 6..7; mode 0:
  // clear them only (0x06).
  kvser_lnk_reg_write(ch, FCR, fifo_mode ? uint8_t(0x07 | (ch->uart_trigger & 3) << 6) : uint8_t(0x06));
  // Bit 3 is always set; bit 1 is set when uart_mode is 1.
  kvser_lnk_reg_write(ch, MCR, uint8_t(0x08 | ((uart_mode & 1) ? 0x02 : 0x00)));
  // Restores the enable image that kvser_subint_enable and kvser_subint_disable keep.
  kvser_lnk_reg_write(ch, IER, ch->ier);
  plat_irq_restore(s);
}

uint8_t kvser_lnk_reg_read(const kvser_channel *ch, int32_t reg) { return raw_read(ch->base, ch->channel, reg); }
void kvser_lnk_reg_write(const kvser_channel *ch, int32_t reg, uint8_t value) {
  raw_write(ch->base, ch->channel, reg, value);
}

int32_t kvser_lnk_subint_get(kvser_channel *ch, int32_t *identification) {
  uint8_t iir = kvser_lnk_reg_read(ch, IIR);
  ch->iir = iir;
  if (identification) *identification = iir & 0x0F;
  int32_t kind = -1;
  // Identification 0 modem status, 2 transmit empty, 4 and 12 received data, 6 line status; any
  // other value serves nothing.
  switch (iir & 0x0F) {
    case 0:
      ch->msr = kvser_lnk_reg_read(ch, MSR);
      kind = 3;
      break;
    case 2:
      // A transmit-empty event is raised only when the FIFO had nothing left; otherwise the UART
      // is refilled without an event.
      if (to_uart(ch, 16) == 0) kind = 1;
      break;
    case 4:
    case 12: {
      uint8_t buf[16];
      int32_t n = kv8310_serial_receive(ch, 16, buf);
      kvfifo_write(ch->rx_fifo, uint32_t(n), buf);
      // Receive event once the FIFO level reaches user_trigger, and never for 0; with trigger 8, 5
      // queued plus 4 received gives 9, an event.
      if (ch->user_trigger != 0 && kvfifo_in_count_get(ch->rx_fifo) >= ch->user_trigger) kind = 0;
      break;
    }
    case 6:
      ch->lsr = kvser_lnk_reg_read(ch, LSR);
      kind = 2;
      break;
    default:
      break;
  }
  if (kind >= 0) ch->subint_pending = uint8_t(ch->subint_pending | (1u << kind));
  return kind;
}

void kvser_lnk_serve(kvser_channel *ch) {
  bool called = false;
  // Bounded by kMaxPasses, so a UART that never reports nothing pending cannot hold the core.
  for (int pass = 0; pass < kMaxPasses; pass++) {
    int32_t id = 1;
    int32_t kind = kvser_lnk_subint_get(ch, &id);
    // A disabled kind is still served but gets no callback, and its pending bit stays set.
    if (kind >= 0 && (ch->subint_mask & (1u << kind))) {
      ch->callback(ch, kind);
      ch->subint_pending = uint8_t(ch->subint_pending & ~(1u << kind));
      called = true;
    }
    if (id & 1) break;  // nothing (more) pending
  }
  // One end-of-batch call, and only when some callback ran.
  if (called) ch->callback(ch, -1);
}

void kv8310_ser_interrupt_handler(int32_t slot, int32_t channel) {
  if (slot < 0 || slot > 15 || channel < 0 || channel > 3) return;
  kvser_channel *ch = kvser_lookup_table[slot * 4 + channel];
  if (!ch) {
    // With no open channel, the UART's interrupts are switched off at the slot's register window.
    raw_write(kRegWindow + 64u * uint32_t(slot), channel, IER, 0);
    return;
  }
  kvser_lnk_serve(ch);
}

int32_t kv8310_serial_receive(kvser_channel *ch, int32_t n, uint8_t *buffer) {
  if (!ch || !buffer) return 0;
  int32_t got = 0;
  while (got < n && (kvser_lnk_reg_read(ch, LSR) & LSR_DR)) buffer[got++] = kvser_lnk_reg_read(ch, RBR);
  return got;
}

int32_t kv8310s_data_ready(uintptr_t base, int32_t n) {
  // n 1..4 selects channel n - 1.
  return n >= 1 && n <= 4 ? raw_read(base, n - 1, LSR) & LSR_DR : 0;
}
int32_t kv8310s_transmitter_empty(uintptr_t base, int32_t n) {
  return n >= 1 && n <= 4 ? (raw_read(base, n - 1, LSR) & LSR_THRE) ? 1 : 0 : 0;
}
int32_t kv8310s_read_iir(uintptr_t base, int32_t n) { return n >= 1 && n <= 4 ? raw_read(base, n - 1, IIR) : 0; }

// The three multi-I/O types share one handler and one table entry per slot.
void kv5320_ser_interrupt_handler(int32_t slot) { multi_io_handler(slot); }
void kv5330_ser_interrupt_handler(int32_t slot) { multi_io_handler(slot); }
void kv5340_ser_interrupt_handler(int32_t slot) { multi_io_handler(slot); }
int32_t kv5320_ser_subint_get(kvser_channel *ch, int32_t *id) { return multi_io_subint_get(ch, id); }
int32_t kv5330_ser_subint_get(kvser_channel *ch, int32_t *id) { return multi_io_subint_get(ch, id); }
int32_t kv5340_ser_subint_get(kvser_channel *ch, int32_t *id) { return multi_io_subint_get(ch, id); }
void kv5320_ser_subint_clear(kvser_channel *ch) { multi_io_subint_clear(ch); }
void kv5330_ser_subint_clear(kvser_channel *ch) { multi_io_subint_clear(ch); }
void kv5340_ser_subint_clear(kvser_channel *ch) { multi_io_subint_clear(ch); }
