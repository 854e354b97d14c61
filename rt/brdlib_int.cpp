// Interrupt lines, handler slots and the interrupt-lock statistic.
#include "rt/brdlib_int.h"
#include "platform/fpga.h"
#include "rt/kv3720_timer.h"

volatile uint64_t brdlib_int_disable_start_time = 0;
volatile uint64_t brdlib_int_disable_max_time = 0;
volatile double brdlib_int_disable_max_time_flt = 0;
volatile uint32_t brdlib_int_disable_max_time_ip = 0;
uint32_t brdlib_int_lock_depth = 0;
volatile int brdlib3720_vuz_rtmode = 0;

// Every line starts masked, because a set bit means masked, and stays masked until enabled.
volatile uint32_t kv3720_interrupt_mask = 0xFFFFFFFFu;
kv3720_int_handler_t ptVecTable[KV3720_NUM_VECTORS];
uint32_t ptSaveRegTable[KV3720_NUM_VECTORS];

namespace {
constexpr board_addr_t kFlagReg = BRD_FPGA_BASE + FPGA_REG_FLAG;
constexpr board_addr_t kMaskReg = BRD_FPGA_BASE + FPGA_REG_MASK;

inline uint32_t line_bit(int n) { return (n >= 1 && n <= 32) ? 1u << (n - 1) : 0u; }

// The board-side copy and the FPGA mask register are updated together with this core's interrupts
// disabled, so a handler cannot see the two disagree. The fence follows the write before the
// interrupt state comes back.
uint32_t mask_update(uint32_t clear, uint32_t set) {
  int s = plat_irq_save();
  uint32_t m = (kv3720_interrupt_mask & ~clear) | set;
  kv3720_interrupt_mask = m;
  hw_wr32(kMaskReg, m);
  hw_sfence();
  plat_irq_restore(s);
  return m;
}
}  // namespace

void brdlib_check_int_lock_duration(uint64_t ticks) {
  if (brdlib3720_vuz_rtmode == 0) return;
  // 10 us expressed in cycles. With a 1 ns cycle period, for example, the threshold is 10000
  // ticks.
  double threshold = 1e-5 / kv3720_cpu_prd;
  // The negated comparison also returns when the period is 0: the threshold is then infinite, and
  // nothing is recorded.
  if (!(double(ticks) > threshold) || ticks <= brdlib_int_disable_max_time) return;
  brdlib_int_disable_max_time = ticks;
  // The function is declared noinline, so the return address lies in the caller where the unlock
  // was inlined. That address is kept only to 32 bits.
  brdlib_int_disable_max_time_ip = uint32_t(uintptr_t(__builtin_return_address(0)));
  brdlib_int_disable_max_time_flt = double(ticks) * kv3720_cpu_prd;
}

void brdlib_int_lock_reset(void) { brdlib_int_lock_depth = 0; }

int brdlib_vuz_set_rt_mode(int mode) {
  brdlib3720_vuz_rtmode = mode;
  return mode;
}

uint32_t kv3720_enable_hardware_int(int n) { return mask_update(line_bit(n), 0); }
uint32_t kv3720_disable_hardware_int(int n) { return mask_update(0, line_bit(n)); }
uint32_t kv3720_enable_hardware_int_bm(uint32_t m) { return mask_update(m, 0); }
uint32_t kv3720_disable_hardware_int_bm(uint32_t m) { return mask_update(0, m); }
// Reads the FPGA register itself, not the board-side copy.
uint32_t kv3720_get_hardware_int_bm(void) { return ~hw_rd32(kMaskReg); }

uint32_t kv3720_reset_interrupt_flag(int n) {
  uint32_t b = line_bit(n);
  if (!b) return 0;
  // Only the line's own bit is written, so no other line is acknowledged.
  hw_wr32(kFlagReg, b);
  hw_sfence();
  return b;
}

uint32_t kv3720_reset_interrupt_flag_bm(uint32_t m) {
  hw_wr32(kFlagReg, m);
  hw_sfence();
  return m;
}

int kv3720_get_interrupt_flag(int n) {
  uint32_t b = line_bit(n);
  return b && (hw_rd32(kFlagReg) & b) ? 1 : 0;
}

int kv3720_get_interrupt_flag_bm(uint32_t m) { return (hw_rd32(kFlagReg) & m) ? 1 : 0; }

// Both tables are written with interrupts disabled, so a dispatch never sees the new handler
// paired with the old save_regs value.
kv3720_int_handler_t kv3720_set_interrupt_vector(unsigned index, kv3720_int_handler_t handler, uint32_t save_regs) {
  if (index >= unsigned(KV3720_NUM_VECTORS)) return nullptr;
  if (save_regs == 0) {
    printk(" SAVE_REGS_OFF is not supported \n");
    return nullptr;
  }
  int s = plat_irq_save();
  kv3720_int_handler_t old = ptVecTable[index];
  ptVecTable[index] = handler;
  ptSaveRegTable[index] = save_regs;
  plat_irq_restore(s);
  return old;
}

kv3720_int_handler_t kv3720_get_interrupt_vector(unsigned index) {
  return index < unsigned(KV3720_NUM_VECTORS) ? ptVecTable[index] : nullptr;
}
