// Device models of the link-port windows and the LNK-bus slot registers.
//
// Link port window (one per port, physical or virtual), offsets:
//   0x80000 IPI trigger (write bit n: IPI n sent over the link, counted)
//   0x80004 IPI acknowledge (write ones)
//   0x80008 IPI configuration (2 bits per source)
//   0x80020 sub-interrupt acknowledge word (echo of the request word)
//   0x80024 IPI mask (set bit = masked; bits n + 15 pass IPI n through)
//   0x80028 sub-interrupt request word (one toggle bit per sub-interrupt,
//           written by the sending side)
// LNK slot s at 0x11000000 + 64 x s, offsets:
//   0x18 slave unit command word: 0x20 ends an interrupt (counted); after
//        0x0B a read returns 0 when the request was lost
//   0x1C slave interrupt mask, 0x30 assigned LNK line
// A slot given a board type behaves as that board where the kernel's hook
// packages need it: KV9210 0x28 and KV8120 0x3C (bits 0 to 7) acknowledge
// the ones written; the KV8120 command word at 0x10 reads idle (bits 0 to 6
// clear) once written; its count at 0x08 is that of the channel selected by
// the last command ch + 7, and command ch + 15 takes the count (the next one
// queued by the test follows, 0 after the last).
//
// KV8310S slot: its four UARTs sit behind 0x00 (select: channel in bits 3
// and 4, register number - 1 in bits 0 to 2) and 0x04 (the selected
// register). KV5320, KV5330, KV5340: the board's UART registers 1..8 are
// the memory-window words 0xC00 to 0xC1C.
//
// LNK slot memory window s at 0x8000000 + s x 0x800000: the first 4 KB of
// each hold board words (the rest reads 0). A slot given a board type
// behaves as that board there: KV5140 interrupt status words 0x408, 0x418,
// 0x428 and 0x438 (pending channels in bits 0 to 15, acknowledged by
// writing ones) read the number of the lowest pending channel whose bit is
// set in the enable word before them in bits 27 to 31. KV8430: reading
// 0x040 clears it; 0x044 reads the next raised LIN interrupt (bit 31 and its
// number), 0 when none; an interrupt is raised only when its enable bit
// (words from 0x800) is set.
#include <atomic>
#include <cstring>

#include "iobus/kvlnk.h"
#include "iobus/kvlnk_model.h"
#include "iobus/kvlnk_uart_model.h"

namespace {

constexpr board_addr_t kLinkPhysA = 0x14000000, kLinkPhysB = 0x15000000, kLinkVirt = 0x1A000000;
constexpr uint32_t kLinkRegBase = 0x80000, kLinkRegCount = 16;

// Window index: 0..3 physical ports, 4..7 virtual ports.
std::atomic<uint32_t> link_regs[8][kLinkRegCount];
std::atomic<uint32_t> link_sent[8][16];

std::atomic<uint32_t> slot_regs[16][16];
std::atomic<uint32_t> slot_eoi[16];
std::atomic<uint32_t> slot_lost[16];
std::atomic<uint32_t> slot_check[16];  // 1 after 0x0B until the read
std::atomic<int32_t> slot_board[16];   // board type served by the slot's registers, 0 none
constexpr int32_t kKv9210 = 18, kKv8120 = 22, kKv5140 = 34, kKv8430 = 27, kKv8310s = 14;

bool multi_io(int32_t type) { return type == 29 || type == 33 || type == 35; }
bool multi_io_uart(uint32_t r) { return r >= 0xC00 && r < 0xC20; }
std::atomic<uint32_t> kv8310s_select[16];

constexpr board_addr_t kSlotMemBase = 0x08000000;
constexpr uint32_t kSlotMemSize = 0x800000, kSlotMemWords = 1024;
std::atomic<uint32_t> slot_mem[16][kSlotMemWords];

bool kv5140_status(uint32_t r) { return r >= 0x408 && r <= 0x438 && (r & 0xF) == 8; }

// KV8430 raised interrupts, per slot.
constexpr int kLinQueue = 16;
std::atomic<int32_t> lin_queue[16][kLinQueue];
std::atomic<int32_t> lin_head[16], lin_tail[16];

uint32_t mem_rd(uint32_t o, int) {
  uint32_t s = o / kSlotMemSize, r = (o % kSlotMemSize) & ~3u;
  if (r >= 4 * kSlotMemWords) return 0;
  if (multi_io(slot_board[s]) && multi_io_uart(r)) return kvlnk_uart_model_read(int32_t(s * 4), int32_t((r - 0xC00) / 4 + 1));
  if (slot_board[s] == kKv8430 && r == 0x40) return slot_mem[s][r / 4].exchange(0);
  if (slot_board[s] == kKv8430 && r == 0x44) {
    if (lin_head[s] == lin_tail[s]) return 0;
    int32_t id = lin_queue[s][lin_head[s] % kLinQueue];
    lin_head[s]++;
    return 0x80000000u | uint32_t(id);
  }
  uint32_t v = slot_mem[s][r / 4].load();
  if (slot_board[s] == kKv5140 && kv5140_status(r)) {
    uint32_t live = v & 0xFFFF & slot_mem[s][(r - 4) / 4].load();
    uint32_t c = live ? uint32_t(__builtin_ctz(live)) + 1 : 0;
    return (v & 0xFFFF) | (c << 27);
  }
  return v;
}

void mem_wr(uint32_t o, uint32_t v, int) {
  uint32_t s = o / kSlotMemSize, r = (o % kSlotMemSize) & ~3u;
  if (r >= 4 * kSlotMemWords) return;
  if (multi_io(slot_board[s]) && multi_io_uart(r)) {
    kvlnk_uart_model_write(int32_t(s * 4), int32_t((r - 0xC00) / 4 + 1), v);
    return;
  }
  if (slot_board[s] == kKv5140 && kv5140_status(r)) {
    slot_mem[s][r / 4] &= ~(v & 0xFFFF);
    return;
  }
  slot_mem[s][r / 4] = v;
}

// KV8120 counts: per slot and channel a short queue of counts.
constexpr int kKv8120Queue = 4;
std::atomic<int32_t> kv8120_sel[16];
std::atomic<uint32_t> kv8120_count[16][8][kKv8120Queue];
std::atomic<int32_t> kv8120_pos[16][8];
std::atomic<int32_t> kv8120_len[16][8];

uint32_t kv8120_count_now(uint32_t s) {
  int32_t c = kv8120_sel[s].load();
  if (c < 0 || c > 7) return 0;
  int32_t p = kv8120_pos[s][c].load();
  return p < kv8120_len[s][c].load() ? kv8120_count[s][c][p].load() : 0u;
}

void kv8120_command(uint32_t s, uint32_t v) {
  v &= 0x7F;
  if (v >= 8 && v <= 15) kv8120_sel[s] = int32_t(v - 8);
  if (v >= 16 && v <= 23 && kv8120_pos[s][v - 16] < kv8120_len[s][v - 16]) kv8120_pos[s][v - 16]++;
}

int link_index(board_addr_t base, uint32_t offset) {
  uint32_t port = offset / 0x100000;
  if (base == kLinkPhysA) return int(port);       // ports 0, 1
  if (base == kLinkPhysB) return int(2 + port);   // ports 2, 3
  return int(4 + port);                           // virtual ports 0..3
}

uint32_t link_rd(board_addr_t base, uint32_t offset) {
  int w = link_index(base, offset);
  uint32_t r = offset % 0x100000;
  if (r < kLinkRegBase || r >= kLinkRegBase + 4 * kLinkRegCount) return 0;
  return link_regs[w][(r - kLinkRegBase) / 4].load();
}

void link_wr(board_addr_t base, uint32_t offset, uint32_t v) {
  int w = link_index(base, offset);
  uint32_t r = offset % 0x100000;
  if (r < kLinkRegBase || r >= kLinkRegBase + 4 * kLinkRegCount) return;
  if (r == KVLW_IPI_TRIGGER) {
    for (int n = 0; n < 16; ++n)
      if (v & (1u << n)) link_sent[w][n]++;
    return;
  }
  if (r == KVLW_IPI_ACK) return;  // nothing latched in this model
  link_regs[w][(r - kLinkRegBase) / 4].store(v);
}

uint32_t linkA_rd(uint32_t o, int) { return link_rd(kLinkPhysA, o); }
void linkA_wr(uint32_t o, uint32_t v, int) { link_wr(kLinkPhysA, o, v); }
uint32_t linkB_rd(uint32_t o, int) { return link_rd(kLinkPhysB, o); }
void linkB_wr(uint32_t o, uint32_t v, int) { link_wr(kLinkPhysB, o, v); }
uint32_t linkV_rd(uint32_t o, int) { return link_rd(kLinkVirt, o); }
void linkV_wr(uint32_t o, uint32_t v, int) { link_wr(kLinkVirt, o, v); }

uint32_t slot_rd(uint32_t o, int) {
  uint32_t s = o / 64, r = (o % 64) / 4;
  if (r == LNK_SLOT_CMD / 4 && slot_check[s].exchange(0)) return slot_lost[s].load() ? 0u : 0x0Bu;
  if (slot_board[s] == kKv8310s && r == 1) {
    uint32_t sel = kv8310s_select[s].load();
    return kvlnk_uart_model_read(int32_t(s * 4 + ((sel >> 3) & 3)), int32_t((sel & 7) + 1));
  }
  if (slot_board[s] == kKv8120 && r == 0x10 / 4) return slot_regs[s][r].load() & ~0x7Fu;
  if (slot_board[s] == kKv8120 && r == 0x08 / 4) return kv8120_count_now(s);
  return slot_regs[s][r].load();
}

void slot_wr(uint32_t o, uint32_t v, int) {
  uint32_t s = o / 64, r = (o % 64) / 4;
  if (r == LNK_SLOT_CMD / 4) {
    if (v == 0x20) slot_eoi[s]++;
    if (v == 0x0B) slot_check[s] = 1;
  }
  if (slot_board[s] == kKv8310s && r <= 1) {
    uint32_t sel = kv8310s_select[s].load();
    if (r == 0) kv8310s_select[s] = v & 0x1F;
    else kvlnk_uart_model_write(int32_t(s * 4 + ((sel >> 3) & 3)), int32_t((sel & 7) + 1), v);
    return;
  }
  if (slot_board[s] == kKv9210 && r == 0x28 / 4) {
    slot_regs[s][r] &= ~v;
    return;
  }
  if (slot_board[s] == kKv8120 && r == 0x10 / 4) kv8120_command(s, v);
  if (slot_board[s] == kKv8120 && r == 0x3C / 4) {
    uint32_t old = slot_regs[s][r].load();
    slot_regs[s][r].store(((old & 0xFFu) & ~(v & 0xFFu)) | (v & 0xFF0000u));
    return;
  }
  slot_regs[s][r].store(v);
}

const plat_hw_model models[] = {
    {"link ports 0-1", kLinkPhysA, 0x200000, linkA_rd, linkA_wr},
    {"link ports 2-3", kLinkPhysB, 0x200000, linkB_rd, linkB_wr},
    {"inter-core links", kLinkVirt, 0x400000, linkV_rd, linkV_wr},
    {"LNK slots", 0x11000000, 16 * 64, slot_rd, slot_wr},
    {"LNK slot memory", kSlotMemBase, 16 * kSlotMemSize, mem_rd, mem_wr},
};

std::atomic<int> registered{0};

}  // namespace

int32_t kvlnk_models_register(void) {
  if (registered.exchange(1)) return 0;
  for (const plat_hw_model &m : models)
    if (plat_hw_register(&m) != 0) return -1;
  return 0;
}

static int kvlnk_model_window(int32_t port) { return atLwPort[port].kind == 2 ? 4 + port : port; }

uint32_t kvlnk_model_ipi_sent(int32_t port, int32_t n) { return link_sent[kvlnk_model_window(port)][n].load(); }

void kvlnk_model_reset(void) {
  for (auto &w : link_regs)
    for (auto &r : w) r = 0;
  for (auto &w : link_sent)
    for (auto &r : w) r = 0;
  kvlnk_uart_model_reset();
  for (int s = 0; s < 16; ++s) {
    for (auto &r : slot_regs[s]) r = 0;
    slot_eoi[s] = 0;
    slot_lost[s] = 0;
    slot_check[s] = 0;
    slot_board[s] = 0;
    kv8120_sel[s] = -1;
    for (auto &w : slot_mem[s]) w = 0;
    lin_head[s] = lin_tail[s] = 0;
    kv8310s_select[s] = 0;
    for (int c = 0; c < 8; ++c) kv8120_pos[s][c] = kv8120_len[s][c] = 0;
  }
}

void kvlnk_model_sint_raise(int32_t port, int32_t j) {
  link_regs[kvlnk_model_window(port)][(KVLW_SINT_STATUS - kLinkRegBase) / 4] ^= (1u << j);
}

uint32_t kvlnk_model_slot_eoi(int32_t slot) { return slot_eoi[slot].load(); }
void kvlnk_model_slot_request_lost(int32_t slot, int32_t lost) { slot_lost[slot] = lost ? 1 : 0; }

void kvlnk_model_slot_board_set(int32_t slot, int32_t board_type) { slot_board[slot] = board_type; }
void kvlnk_model_slot_reg_set(int32_t slot, uint32_t offset, uint32_t value) { slot_regs[slot][(offset % 64) / 4] = value; }
uint32_t kvlnk_model_slot_reg_get(int32_t slot, uint32_t offset) { return slot_regs[slot][(offset % 64) / 4].load(); }

void kvlnk_model_kv8120_counts(int32_t slot, int32_t ch, const uint32_t *counts, int32_t n) {
  if (slot < 0 || slot > 15 || ch < 1 || ch > 8) return;
  if (n > kKv8120Queue) n = kKv8120Queue;
  for (int32_t i = 0; i < n; ++i) kv8120_count[slot][ch - 1][i] = counts[i];
  kv8120_pos[slot][ch - 1] = 0;
  kv8120_len[slot][ch - 1] = n < 0 ? 0 : n;
}

void kvlnk_model_slot_mem_set(int32_t slot, uint32_t offset, uint32_t value) {
  if (slot >= 0 && slot < 16 && offset < 4 * kSlotMemWords) slot_mem[slot][offset / 4] = value;
}
uint32_t kvlnk_model_slot_mem_get(int32_t slot, uint32_t offset) {
  return (slot >= 0 && slot < 16 && offset < 4 * kSlotMemWords) ? slot_mem[slot][offset / 4].load() : 0u;
}

int32_t kvlnk_model_lin_raise(int32_t slot, int32_t id) {
  if (slot < 0 || slot > 15 || id < 0 || id >= 2048) return 0;
  if (!(slot_mem[slot][(0x800 + 4 * (id / 32)) / 4].load() & (1u << (id % 32)))) return 0;
  if (lin_tail[slot] - lin_head[slot] >= kLinQueue) return 0;
  lin_queue[slot][lin_tail[slot] % kLinQueue] = id;
  lin_tail[slot]++;
  slot_mem[slot][0x40 / 4] = 1;
  return 1;
}
