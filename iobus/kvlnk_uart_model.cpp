// UART model of the serial boards' LNK slots (see kvlnk_uart_model.h).
#include "iobus/kvlnk_uart_model.h"

namespace {

// Callers address UART slot × 4 + channel, which gives 16 slots of four; each UART has a 64-byte
// receive FIFO.
constexpr int kUarts = 64, kRxMax = 64;

// Register numbers 1 to 8 correspond to the 16550 offsets 0 to 7.
struct uart_state {
  uint8_t rx[kRxMax];
  // rx_head indexes the oldest byte; the next free slot is (rx_head + rx_count) % 64.
  int32_t rx_head, rx_count;
  uint8_t ier, lcr, mcr, fcr, scr, dll, dlm;
  uint8_t lsr_err;     // overrun, parity, framing, break (bits 1..4)
  uint8_t msr_delta;   // low nibble of the modem status
  bool thre_pending;   // transmit-empty cause, cleared by reading it or writing
  uint32_t sent;
};

uart_state uarts[kUarts];

uart_state *at(int32_t u) { return u >= 0 && u < kUarts ? &uarts[u] : nullptr; }

// Causes are reported in 16550 priority order: line status, then received data, then transmit
// empty, then modem status; 0x01 means none. With ier 3, two bytes held, a transmit-empty cause
// pending and FIFO enabled, the result is 0xC4.
uint8_t iir_of(uart_state *s) {
  uint8_t fifo = (s->fcr & 1) ? 0xC0 : 0x00;
  if ((s->ier & 4) && s->lsr_err) return fifo | 0x06;
  if ((s->ier & 1) && s->rx_count) return fifo | 0x04;
  if ((s->ier & 2) && s->thre_pending) return fifo | 0x02;
  if ((s->ier & 8) && s->msr_delta) return fifo | 0x00;
  return fifo | 0x01;
}

}  // namespace

uint32_t kvlnk_uart_model_read(int32_t u, int32_t reg) {
  uart_state *s = at(u);
  if (!s) return 0;
  // LCR bit 7 switches registers 1 and 2 to the divisor latch.
  bool dlab = s->lcr & 0x80;
  switch (reg) {
    case 1: {
      if (dlab) return s->dll;
      if (!s->rx_count) return 0;
      uint8_t b = s->rx[s->rx_head];
      s->rx_head = (s->rx_head + 1) % kRxMax;
      s->rx_count--;
      return b;
    }
    case 2: return dlab ? s->dlm : s->ier;
    case 3: {
      uint8_t v = iir_of(s);
      // The transmit-empty cause is cleared only when it is the one reported, so while data is
      // held it survives the read.
      if ((v & 0x0F) == 0x02) s->thre_pending = false;
      return v;
    }
    case 4: return s->lcr;
    case 5: return s->mcr;
    case 6: {
      // Bit 0 is data ready; 0x60 always reports the transmitter empty. Error bits clear on read.
      uint8_t v = uint8_t((s->rx_count ? 0x01 : 0x00) | s->lsr_err | 0x60);
      s->lsr_err = 0;
      return v;
    }
    case 7: {
      uint8_t v = s->msr_delta;
      s->msr_delta = 0;
      return v;
    }
    case 8: return s->scr;
    default: return 0;
  }
}

void kvlnk_uart_model_write(int32_t u, int32_t reg, uint32_t value) {
  uart_state *s = at(u);
  if (!s) return;
  uint8_t v = uint8_t(value);
  bool dlab = s->lcr & 0x80;
  switch (reg) {
    case 1:
      if (dlab) {
        s->dll = v;
      } else {
        // A written byte is counted as sent at once, which empties the holding register again.
        s->sent++;
        s->thre_pending = true;
      }
      break;
    case 2:
      if (dlab) {
        s->dlm = v;
        break;
      }
      // Enabling the transmit-empty cause while the holding register is
      // empty raises it at once.
      if ((v & 2) && !(s->ier & 2)) s->thre_pending = true;
      s->ier = v & 0x0F;
      break;
    case 3:
      s->fcr = v;
      // FCR bit 1 clears the receive FIFO; bit 0 enables the FIFO flag that IIR reads report.
      if (v & 2) s->rx_head = s->rx_count = 0;
      break;
    case 4: s->lcr = v; break;
    case 5: s->mcr = v; break;
    case 8: s->scr = v; break;
    default: break;
  }
}

void kvlnk_uart_model_reset(void) {
  for (uart_state &s : uarts) s = uart_state{};
}

void kvlnk_uart_model_receive(int32_t u, const uint8_t *data, int32_t n) {
  uart_state *s = at(u);
  if (!s) return;
  for (int32_t i = 0; i < n; ++i) {
    // Input stops at the first byte that does not fit and sets overrun; with 60 bytes held and 10
    // given, only 4 are stored.
    if (s->rx_count == kRxMax) {
      s->lsr_err |= 0x02;  // overrun
      break;
    }
    s->rx[(s->rx_head + s->rx_count) % kRxMax] = data[i];
    s->rx_count++;
  }
}

void kvlnk_uart_model_line_error(int32_t u, uint32_t bits) {
  // Only bits 1 to 4 (overrun, parity, framing, break) are kept.
  if (uart_state *s = at(u)) s->lsr_err |= uint8_t(bits & 0x1E);
}
void kvlnk_uart_model_modem_change(int32_t u, uint32_t delta) {
  if (uart_state *s = at(u)) s->msr_delta |= uint8_t(delta & 0x0F);
}
uint32_t kvlnk_uart_model_sent(int32_t u) { return at(u) ? at(u)->sent : 0; }
uint32_t kvlnk_uart_model_ier(int32_t u) { return at(u) ? at(u)->ier : 0; }
uint32_t kvlnk_uart_model_lcr(int32_t u) { return at(u) ? at(u)->lcr : 0; }
// The divisor is dll plus dlm times 256: dll 0x0C with dlm 0 gives 12.
uint32_t kvlnk_uart_model_divisor(int32_t u) { return at(u) ? uint32_t(at(u)->dll | (at(u)->dlm << 8)) : 0; }
uint32_t kvlnk_uart_model_held(int32_t u) { return at(u) ? uint32_t(at(u)->rx_count) : 0; }
