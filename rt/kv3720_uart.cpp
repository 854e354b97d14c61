// Driver of the on-board UART (see kv3720_uart.h).
//
// Register accesses go through the device accessors, which reach the
// device model synchronously; the store fence after each write keeps the
// order the driver relies on.
#include "rt/kv3720_uart.h"

#include "platform/board.h"
#include "platform/board_kernel.h"
#include "platform/board_scenario.h"
#include "rt/brdlib_int.h"
#include "rt/kvmem.h"
#include "rt/kvmsg.h"

// Entry KVSER_ONBOARD holds this driver's channel. The interrupt handler finds the channel only
// through this entry.
kvser_channel* kvser_lookup_table[65];

namespace {
// Register n sits at base + 4 * (n - 1). IIR (read) and FCR (write) share number 3. While LCR bit
// 7 is set, numbers 1 and 2 reach the divisor latch, low and high byte.
enum : int { RBR = 1, IER = 2, IIR = 3, FCR = 3, LCR = 4, MCR = 5, LSR = 6, MSR = 7 };
constexpr uint8_t LSR_DR = 0x01, LSR_THRE = 0x20;
// A device that never reports "nothing pending" must not hold the core.
constexpr int kMaxHandlerPasses = 64;
// Bounds each polling loop in kv3720_serial_config, so a UART that never empties or never stops
// reporting data cannot stall it.
constexpr int kMaxWait = 1000000;

inline uint8_t rd(int n) {
  uint8_t v = uint8_t(hw_rd32(KV3720_UART_BASE + 4u * uint32_t(n - 1)));
  hw_sfence();
  return v;
}
inline void wr(int n, uint8_t v) {
  hw_wr32(KV3720_UART_BASE + 4u * uint32_t(n - 1), v);
  hw_sfence();
}

// Receive-trigger bits 6..7 of FCR. Values above 2 all give the highest setting, 0xC0.
uint8_t trigger_bits(uint32_t t) { return t == 0 ? 0x00 : t == 1 ? 0x40 : t == 2 ? 0x80 : 0xC0; }

// Moves at most 16 bytes from the transmit FIFO into the UART and returns how many. It returns 0
// when the FIFO is empty.
uint32_t to_uart(kvser_channel* ch, uint32_t max) {
  uint8_t buf[16];
  uint32_t n = kvfifo_read(ch->tx_fifo, max < 16 ? max : 16, buf);
  for (uint32_t i = 0; i < n; i++) wr(RBR, buf[i]);
  return n;
}
}  // namespace

void kv3720_ser_dummy_fcn(kvser_channel*, int) {}

kvser_channel* kv3720_serial_init(void) {
  // Owners are stored as core number + 1, so 0 means free. Core 0 stores 1.
  int me = plat_core_number() + 1;
  int owner = ser3720_owner;
  if (owner != 0 && owner != me) {
    msg_error_printf(0, 0, "kv3720_serial_init(): serial port already in use by core %d", owner - 1);
    return nullptr;
  }
  // Ownership is taken before the lookup, so the owning core gets its existing channel back.
  // Ownership stays set even if the allocation below fails.
  ser3720_owner = me;
  kvser_channel* ch = kvser_lookup_table[KVSER_ONBOARD];
  if (ch) return ch;
  ch = static_cast<kvser_channel*>(brdlib_calloc(1, sizeof(kvser_channel)));
  if (!ch) return nullptr;
  // A no-op callback, so the interrupt handler can call through the pointer without checking it.
  ch->callback = kv3720_ser_dummy_fcn;
  kvser_lookup_table[KVSER_ONBOARD] = ch;
  return ch;
}

int kv3720_ser_init(uintptr_t, uint32_t size, kvser_channel** channel_out) {
  kvser_channel* ch = kv3720_serial_init();
  if (!ch) return 1;
  kvfifo_free(ch->tx_fifo);
  kvfifo_free(ch->rx_fifo);
  ch->tx_fifo = kvfifo_init(size, 0);
  ch->rx_fifo = kvfifo_init(size, 1);
  // On failure the channel keeps its old fifo_size and no interrupt vector is installed.
  if (!ch->tx_fifo || !ch->rx_fifo) return 1;
  ch->fifo_size = size;
  kv3720_set_interrupt_vector(KV3720_UART_LINE, kv3720_ser_interrupt_handler, 1);
  if (channel_out) *channel_out = ch;
  return 0;
}

int kv3720_ser_config(kvser_channel* ch, int, int32_t baud, uint32_t data_bits, uint32_t stop_bits, uint32_t parity,
                      uint32_t trigger, uint32_t, uint32_t flags) {
  if (!ch) return KV3720_SER_NO_CHANNEL;
  if (baud > 230400 || baud < 5) return KV3720_SER_BAD_BAUD;
  // Divisor rounded to the nearest integer: 9600 baud gives 14745600 / 153600 = 96 and 230400
  // gives 4. 14 baud gives 65829, which does not fit, so 15 is the lowest accepted rate.
  uint32_t d = uint32_t(double(KV3720_UART_CLOCK) / (double(baud) * 16.0) + 0.5);
  if (d > 0xFFFF) return KV3720_SER_BAD_BAUD;  // the latch has 16 bits
  kv3720_disable_hardware_int(KV3720_UART_LINE);
  kv3720_serial_config(ch, uint32_t(baud), data_bits, stop_bits, parity, trigger, flags, ch->ier);
  kv3720_enable_hardware_int(KV3720_UART_LINE);
  return 0;
}

int kv3720_serial_config(kvser_channel* ch, uint32_t baud, uint32_t data_bits, uint32_t stop_bits, uint32_t parity,
                         uint32_t trigger, uint32_t flags, uint32_t interrupt_enable) {
  uint32_t s = brdlib_int_lock();
  // Baud 0 gives the slowest divisor. The stored baud is the rate actually reached: 100000 gives d
  // = 9 and ch->baud = 14745600 / 144 = 102400.
  uint32_t d = baud ? uint32_t(double(KV3720_UART_CLOCK) / (double(baud) * 16.0) + 0.5) : 0xFFFF;
  if (d == 0) d = 1;
  if (d > 0xFFFF) d = 0xFFFF;
  ch->baud = KV3720_UART_CLOCK / (16u * d);
  ch->data_bits = data_bits;
  ch->stop_bits = stop_bits;
  ch->parity = parity;
  ch->uart_trigger = trigger;
  // Word length goes in bits 0..1 as data_bits - 5, so 8 bits gives 3. A stop_bits value of 1 sets
  // bit 2.
  uint8_t lcr = uint8_t((data_bits - 5) & 3);
  if (stop_bits == 1) lcr |= 4;
  // Parity codes 1..4 set bit 3 plus a selection in bits 4..5. Unknown codes act like 1.
  switch (parity) {
    case 0: break;
    case 1: lcr |= 0x08; break;
    case 2: lcr |= 0x18; break;
    case 3: lcr |= 0x28; break;
    case 4: lcr |= 0x38; break;
    default: lcr |= 0x08; break;
  }
  // The divisor is reachable only while LCR bit 7 is set. It is written high byte then low byte
  // before LCR is written back without that bit.
  hw_wr32(KV3720_UART_BASE + 4u * (LCR - 1), lcr | 0x80u);
  hw_wr32(KV3720_UART_BASE + 4u * (IER - 1), (d >> 8) & 0xFF);
  hw_wr32(KV3720_UART_BASE + 4u * (RBR - 1), d & 0xFF);
  hw_wr32(KV3720_UART_BASE + 4u * (LCR - 1), lcr);
  // Interrupts, modem control and FIFOs are off while the transmitter empties and stale input is
  // drained.
  hw_wr32(KV3720_UART_BASE + 4u * (IER - 1), 0);
  hw_wr32(KV3720_UART_BASE + 4u * (MCR - 1), 0);
  hw_wr32(KV3720_UART_BASE + 4u * (FCR - 1), 0);
  hw_sfence();
  for (int i = 0; i < kMaxWait && !(rd(LSR) & LSR_THRE); i++) {
  }
  for (int i = 0; i < kMaxWait && (rd(LSR) & LSR_DR); i++) rd(RBR);
  // Bits 0..2 enable both hardware FIFOs and clear them. The receive trigger goes in bits 6..7.
  hw_wr32(KV3720_UART_BASE + 4u * (FCR - 1), ((trigger & 3) << 6) | 7u);
  uint8_t mcr = uint8_t(hw_rd32(KV3720_UART_BASE + 4u * (MCR - 1)));
  // Flag bit 0 sets MCR bits 1 and 5 (0x22); otherwise it clears them. All other MCR bits are
  // kept.
  mcr = (flags & 1) ? uint8_t(mcr | 0x22) : uint8_t(mcr & 0xDD);
  hw_wr32(KV3720_UART_BASE + 4u * (MCR - 1), mcr);
  hw_wr32(KV3720_UART_BASE + 4u * (IER - 1), interrupt_enable & 0x0F);
  hw_sfence();
  brdlib_int_unlock(s);
  return 0;
}

int kv3720_ser_transmit(kvser_channel* ch, uint32_t count, const uint8_t* data, uint32_t* written) {
  if (!ch) return KV3720_SER_NO_CHANNEL;
  // Bytes queue in the software FIFO first. The UART is loaded here only if its holding register
  // is empty; otherwise the holding-register-empty interrupt refills it from the FIFO.
  uint32_t n = kvfifo_write(ch->tx_fifo, count, data);
  uint32_t s = brdlib_int_lock();
  if (rd(LSR) & LSR_THRE) to_uart(ch, 16);
  brdlib_int_unlock(s);
  if (written) *written = n;
  return n < count ? KV3720_SER_TX_FULL : 0;
}

int kv3720_ser_fifo_reset(kvser_channel* ch) {
  if (!ch) return 0;
  uint32_t s = brdlib_int_lock();
  wr(IER, 0);
  kvfifo_clear(ch->tx_fifo);
  kvfifo_clear(ch->rx_fifo);
  // IER stays 0 after the reset and is not restored here.
  wr(FCR, uint8_t(7 | trigger_bits(ch->uart_trigger)));
  brdlib_int_unlock(s);
  return 0;
}

uint32_t kv3720_serial_transmit(kvser_channel*, uint32_t count, const uint8_t* data) {
  // Writes straight to the UART and bypasses the transmit FIFO.
  if (!(rd(LSR) & LSR_THRE)) return 0;
  uint32_t n = count < 16 ? count : 16;
  for (uint32_t i = 0; i < n; i++) wr(RBR, data[i]);
  return n;
}

uint32_t kv3720_serial_receive(kvser_channel*, uint32_t max, uint8_t* buffer) {
  uint32_t n = 0;
  while (n < max && (rd(LSR) & LSR_DR)) buffer[n++] = rd(RBR);
  return n;
}

uint8_t kv3720_serial_register_read(kvser_channel*, int number) {
  return number >= 1 && number <= 8 ? rd(number) : 0;
}

void kv3720_serial_register_write(kvser_channel*, int number, uint32_t value) {
  if (number >= 1 && number <= 8) wr(number, uint8_t(value));
}

int kv3720_serial_io_ier_set(kvser_channel*, uint32_t value) {
  wr(IER, uint8_t(value));
  return 0;
}

void kv3720_serial_free(kvser_channel* ch) {
  if (!ch) return;
  kv3720_disable_hardware_int(KV3720_UART_LINE);
  kvfifo_free(ch->tx_fifo);
  kvfifo_free(ch->rx_fifo);
  // The entry is cleared only when it points to this channel. Port ownership is released only by
  // kv3720_serial_cleanup.
  if (kvser_lookup_table[KVSER_ONBOARD] == ch) kvser_lookup_table[KVSER_ONBOARD] = nullptr;
  brdlib_free(ch);
}

void kv3720_serial_cleanup(void) { ser3720_owner = 0; }

void kv3720_ser_interrupt_handler(unsigned) {
  kvser_channel* ch = kvser_lookup_table[KVSER_ONBOARD];
  uint32_t s = brdlib_int_lock();
  if (!ch) {
    // Nobody owns the port: quiet the UART so the line drops.
    wr(IER, 0);
    brdlib_int_unlock(s);
    return;
  }
  ch->subint_pending = 0;
  bool called = false;
  // IIR bit 0 set means nothing pending. That makes the id odd, which ends the loop. Ids: 0 modem
  // status, 2 holding register empty, 4 data, 12 character timeout, 6 line status.
  for (int pass = 0; pass < kMaxHandlerPasses; pass++) {
    uint8_t iir = rd(IIR);
    ch->iir = iir;
    uint8_t id = iir & 0x0F;
    int event = 0, code = 0;
    bool stop = false;
    switch (id) {
      case 0:
        ch->msr = rd(MSR);
        event = 8, code = 3;
        break;
      case 2:
        // A transmit event (code 1) is raised only when the software FIFO has nothing left to
        // refill the UART.
        if (to_uart(ch, 16) == 0) event = 2, code = 1;
        break;
      case 4:
      case 12: {
        uint8_t buf[16];
        uint32_t n = kv3720_serial_receive(ch, 16, buf);
        kvfifo_write(ch->rx_fifo, n, buf);
        // A receive event needs a nonzero user_trigger. With user_trigger 10, passes bringing 8
        // and then 4 bytes raise the event on the second pass.
        if (ch->user_trigger != 0 && kvfifo_in_count_get(ch->rx_fifo) >= ch->user_trigger) event = 1, code = 0;
        break;
      }
      case 6:
        ch->lsr = rd(LSR);
        event = 4, code = 2;
        break;
      default:
        stop = true;
        break;
    }
    // Events 1, 2, 4 and 8 reach the callback only when set in subint_mask.
    if (event && (ch->subint_mask & event)) {
      ch->callback(ch, code);
      ch->subint_pending = 0;
      called = true;
    }
    if (stop) break;
  }
  // After at least one callback, one final call with -1 marks the end of this interrupt.
  if (called) ch->callback(ch, -1);
  brdlib_int_unlock(s);
}
