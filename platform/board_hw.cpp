// Register accessors: a small table of device-model windows.
#include "platform/board_hw.h"
#include "platform/board_log.h"

#include <atomic>

// Bumped by every read or write that finds no model, or finds one without the needed accessor. It
// is a plain counter, not atomic.
uint32_t plat_hw_stray_count = 0;

namespace {
constexpr int kMaxModels = 32;
// Holds up to kMaxModels entries. A slot is filled before g_count is raised past it, so a reader
// that loads the count only sees slots that are already written.
const plat_hw_model* g_models[kMaxModels];
std::atomic<int> g_count{0};

const plat_hw_model* find(board_addr_t addr) {
  int n = g_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; i++) {
    const plat_hw_model* m = g_models[i];
    // The subtraction keeps base + size from wrapping. For base 0x1000 and size 0x100, address
    // 0x10FF gives offset 0xFF and matches; 0x1100 gives 0x100 and does not. The first window that
    // matches wins.
    if (addr >= m->base && addr - m->base < m->size) return m;
  }
  return nullptr;
}

uint32_t rd(board_addr_t addr, int width) {
  const plat_hw_model* m = find(addr);
  if (!m || !m->rd) {
    plat_hw_stray_count++;
    // Gives all ones in the access width: width 2 shifts by 16 to 0xFFFF, and width 4 shifts by 0
    // to 0xFFFFFFFF.
    return 0xFFFFFFFFu >> (32 - 8 * width);
  }
  return m->rd(addr - m->base, width);
}

void wr(board_addr_t addr, uint32_t v, int width) {
  const plat_hw_model* m = find(addr);
  if (!m || !m->wr) {
    plat_hw_stray_count++;
    return;
  }
  m->wr(addr - m->base, v, width);
}
}  // namespace

int plat_hw_register(const plat_hw_model* model) {
  int n = g_count.load();
  for (int i = 0; i < n; i++) {
    if (g_models[i] == model) return 0;
    // The ends are computed in 64 bits so a window reaching 4 GB cannot wrap. The windows are
    // half-open, so touching windows do not overlap. The same pointer again returns 0 without a
    // second entry.
    uint64_t a0 = g_models[i]->base, a1 = a0 + g_models[i]->size;
    uint64_t b0 = model->base, b1 = b0 + model->size;
    if (b0 < a1 && a0 < b1) {
      printk("plat_hw: window of %s overlaps %s\n", model->name, g_models[i]->name);
      return -1;
    }
  }
  if (n >= kMaxModels) return -1;
  // The slot is written before the count is published with release, for the acquire load in find.
  g_models[n] = model;
  g_count.store(n + 1, std::memory_order_release);
  return 0;
}

namespace {
const plat_hw_model* g_offered[kMaxModels];
int g_offered_count = 0;
}  // namespace

// Only removes repeated pointers; overlap is checked later, when plat_hw_map_window registers the
// model.
int plat_hw_offer(const plat_hw_model* model) {
  for (int i = 0; i < g_offered_count; i++)
    if (g_offered[i] == model) return 0;
  if (g_offered_count >= kMaxModels) return -1;
  g_offered[g_offered_count++] = model;
  return 0;
}

int plat_hw_map_window(board_addr_t base, uint32_t size) {
  int n = 0;
  for (int i = 0; i < g_offered_count; i++) {
    const plat_hw_model* m = g_offered[i];
    // A model counts only if it lies wholly inside the window. For window 0x10000000 of size
    // 0x1000, a model at 0x10000800 of size 0x800 fits, but one of size 0x801 does not. An already
    // registered model is counted again, because registration returns 0 for it.
    if (m->base >= base && uint64_t(m->base) + m->size <= uint64_t(base) + size && plat_hw_register(m) == 0) n++;
  }
  return n;
}

uint32_t hw_rd32(board_addr_t addr) { return rd(addr, 4); }
void hw_wr32(board_addr_t addr, uint32_t value) { wr(addr, value, 4); }
// The 16- and 8-bit accessors pass their width and truncate the 32-bit result.
uint16_t hw_rd16(board_addr_t addr) { return uint16_t(rd(addr, 2)); }
void hw_wr16(board_addr_t addr, uint16_t value) { wr(addr, value, 2); }
uint8_t hw_rd8(board_addr_t addr) { return uint8_t(rd(addr, 1)); }
void hw_wr8(board_addr_t addr, uint8_t value) { wr(addr, value, 1); }
