// Test kit: a simulated board in the test process.
#include "rt/tests/kit/board_kit.h"

#include <cstdlib>

#include "platform/board.h"
#include "platform/firmware.h"
#include "platform/fpga.h"
#include "rt/brdlib_int.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_timer.h"

void brdkit_map_memory() {
  static bool done = false;
  if (done) return;
  if (plat_mem_create() != 0) {
    printk("brdkit: cannot map board memory\n");
    std::abort();
  }
  plat_time_set_virtual(0, BRDKIT_CPU_HZ);
  brd_scenario s = brd_scenario_default();
  s.cpu_clock_khz = uint32_t(BRDKIT_CPU_HZ / 1000);
  s.bus_clock_hz = BRDKIT_BUS_HZ;
  // A small board heap: the heap is filled with a pattern at start-up, and
  // every test process brings one up.
  s.segment_mb = BRDKIT_ARENA_MB;
  plat_board_set(&s);
  fw_fill_cfg_section(&s);
  kv3720_cfg_section = kv3720_cfg();
  kv3720_clock_vars_set(kv3720_cfg()->bus_clock, kv3720_cfg()->cpu_clock);
  fpga_init(BRDKIT_BUS_HZ);
  fpga_install();
  done = true;
}

void brdkit_core_attach() {
  brdkit_map_memory();
  if (!plat_on_core()) plat_core_attach();
}

void brdkit_reset_interrupts() {
  plat_irq_disable();
  plat_int_pending = 0;
  fpga_realtime(0);
  fpga_init(BRDKIT_BUS_HZ);
  kv3720_interrupt_mask = 0xFFFFFFFFu;
  for (int i = 0; i < KV3720_NUM_VECTORS; i++) {
    ptVecTable[i] = nullptr;
    ptSaveRegTable[i] = 0;
  }
  brdlib_int_lock_depth = 0;
  brdlib_int_disable_start_time = 0;
  brdlib_int_disable_max_time = 0;
  brdlib_int_disable_max_time_flt = 0;
  brdlib_int_disable_max_time_ip = 0;
  brdlib3720_vuz_rtmode = 0;
}
