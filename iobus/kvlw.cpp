// Link ports: register windows, inter-processor interrupt operations and
// the sub-interrupt receiver of IPI 13.
#include "iobus/kvlnk.h"

kv3720_lw_port atLwPort[4] = {{0, 1, 0, 0}, {1, 1, 0, 0}, {2, 1, 0, 0}, {3, 1, 0, 0}};

// Sub-interrupt receive state per port: request word at the last
// acknowledge, pending set and decode position.
static uint32_t kvlw_sint_last[4];
static uint32_t kvlw_sint_pending[4];
static int32_t kvlw_sint_pos[4];

board_addr_t kv3720_lw_window(int32_t port) {
  static const board_addr_t physical[4] = {0x14000000, 0x14100000, 0x15000000, 0x15100000};
  if (atLwPort[port].kind == 2) return 0x1A000000u + uint32_t(port) * 0x100000u;
  return physical[port];
}

static bool kvlw_port_ok(int32_t port) { return port >= 0 && port < 4; }

int32_t kv3720_lw_module_present(void) {
  (void)hw_rd32(0x14000000u + KVLW_IPI_CONFIG);  // touch the module's registers
  return 1;
}

int32_t kv3720_lw_initialized(int32_t port) { return kvlw_port_ok(port) && atLwPort[port].synchronized ? 1 : 0; }

void kv3720_ipi_interrupt(int32_t port, int32_t n) {
  if (!kvlw_port_ok(port) || n < 0) return;
  if (n < 16) {
    hw_wr32(kv3720_lw_window(port) + KVLW_IPI_TRIGGER, 1u << n);
    hw_sfence();
  }
  // Sub-interrupts need the sender of the link layer, which is not set up.
}

int32_t kv3720_ipi_configure(int32_t port, int32_t source, int32_t mode) {
  if (!kvlw_port_ok(port) || source < 0 || source > 15) return 0;
  board_addr_t r = kv3720_lw_window(port) + KVLW_IPI_CONFIG;
  uint32_t v = hw_rd32(r);
  int32_t prev = int32_t((v >> (2 * source)) & 3u);
  v = (v & ~(3u << (2 * source))) | (uint32_t(mode & 3) << (2 * source));
  hw_wr32(r, v);
  hw_sfence();
  return prev;
}

static void kvlw_mask_update(int32_t port, uint32_t set, uint32_t clear) {
  if (!kvlw_port_ok(port)) return;
  board_addr_t r = kv3720_lw_window(port) + KVLW_IPI_MASK;
  hw_wr32(r, (hw_rd32(r) | set) & ~clear);
  hw_sfence();
}

void kv3720_ipi_enable(int32_t port, int32_t n) {
  if (n >= 0 && n < 16) kvlw_mask_update(port, 0, 1u << n);
}
void kv3720_ipi_disable(int32_t port, int32_t n) {
  if (n >= 0 && n < 16) kvlw_mask_update(port, 1u << n, 0);
}
void kv3720_ipi_enable_bm(int32_t port, uint32_t mask) { kvlw_mask_update(port, 0, mask); }
void kv3720_ipi_disable_bm(int32_t port, uint32_t mask) { kvlw_mask_update(port, mask, 0); }

void kv3720_ipi_acknowledge(int32_t port, int32_t n) {
  if (!kvlw_port_ok(port) || n < 0 || n > 15) return;
  hw_wr32(kv3720_lw_window(port) + KVLW_IPI_ACK, 1u << n);
  hw_sfence();
}

// The sender toggles one bit per raised sub-interrupt in the request word;
// bits that changed since the last acknowledge are new requests.
void kv3720_ipi_sint_acknowledge(int32_t port) {
  if (!kvlw_port_ok(port)) return;
  board_addr_t w = kv3720_lw_window(port);
  uint32_t req = hw_rd32(w + KVLW_SINT_STATUS);
  kvlw_sint_pending[port] |= req ^ kvlw_sint_last[port];
  kvlw_sint_last[port] = req;
  hw_wr32(w + KVLW_SINT_ACK, req);
  hw_sfence();
  kvlw_sint_pos[port] = 0;
}

int32_t kv3720_ipi_sint_decode(int32_t port) {
  if (!kvlw_port_ok(port)) return -1;
  for (int32_t j = kvlw_sint_pos[port]; j < 32; ++j) {
    if (kvlw_sint_pending[port] & (1u << j)) {
      kvlw_sint_pending[port] &= ~(1u << j);
      kvlw_sint_pos[port] = j + 1;
      return j;
    }
  }
  kvlw_sint_pos[port] = 32;
  return -1;
}
