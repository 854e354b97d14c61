// Watchdog of the board FPGA.
#include "rt/kv3720_wdog.h"

#include <cmath>

#include "platform/fpga.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_timer.h"

namespace {
constexpr board_addr_t kFpga = BRD_FPGA_BASE;
}

double kv3720_wd_set(int mode, double timeout) {
  // Reload = ceil(bus * timeout / 1024) - 1, clamped to 0..0x7FFF. At 100 MHz and 0.01 s: 976.56
  // rounds up to 977, giving 976. The return value is then 977 * 1024 / 1e8 = 0.01000448 s, never
  // shorter than requested unless clamped.
  double units = std::ceil(kv3720_bus_clck * timeout * 0.0009765625) - 1.0;
  uint32_t r = units < 0 ? 0u : (units > 32767.0 ? 0x7FFFu : uint32_t(units));
  uint32_t s = brdlib_int_lock();
  hw_wr32(kFpga + FPGA_REG_WD_RELOAD, r);
  hw_sfence();
  uint32_t c = hw_rd32(kFpga + FPGA_REG_CONTROL);
  c = mode ? (c | FPGA_CTL_WD_RUN) : (c & ~FPGA_CTL_WD_RUN);
  hw_wr32(kFpga + FPGA_REG_CONTROL, c);
  hw_sfence();
  brdlib_int_unlock(s);
  // The result is computed from the register as read back, not from the value written.
  uint32_t back = hw_rd32(kFpga + FPGA_REG_WD_RELOAD);
  return (double(back) * 1024.0 + 1024.0) / kv3720_bus_clck;
}

double kv3720_wd_init(int mode, double timeout, kv3720_int_handler_t handler) {
  double t = kv3720_wd_set(mode, timeout);
  kv3720_set_interrupt_vector(FPGA_LINE_WATCHDOG, handler, 1);
  kv3720_enable_hardware_int(FPGA_LINE_WATCHDOG);
  return t;
}

void kv3720_wd_stop(void) {
  uint32_t s = brdlib_int_lock();
  hw_wr32(kFpga + FPGA_REG_CONTROL, hw_rd32(kFpga + FPGA_REG_CONTROL) & ~FPGA_CTL_WD_RUN);
  hw_sfence();
  kv3720_disable_hardware_int(FPGA_LINE_WATCHDOG);
  brdlib_int_unlock(s);
}

void kv3720_wd_strobe(void) {
  hw_wr32(kFpga + FPGA_REG_WD_STROBE, 0xAA);
  hw_sfence();
  hw_wr32(kFpga + FPGA_REG_WD_STROBE, 0x55);
  hw_sfence();
  // Clears the configuration section's wd_int_counter along with the count.
  kv3720_cfg()->wd_int_counter = 0;
}

uint32_t kv3720_wd_system_was_reset(void) { return kv3720_cfg()->wd_reset_counter; }
