// The watchdog in virtual time.
#include <gtest/gtest.h>

#include "platform/fpga.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_llint.h"
#include "rt/kv3720_timer.h"
#include "rt/kv3720_wdog.h"
#include "rt/tests/kit/board_kit.h"

namespace {

// Counts callback runs. SetUp also zeroes wd_int_counter, which the tests read alongside it.
int g_expiries;
void on_wd(unsigned) { g_expiries++; }

class Watchdog : public ::testing::Test {
 protected:
  void SetUp() override {
    brdkit_core_attach();
    brdkit_reset_interrupts();
    kv3720_clock_vars_set(BRDKIT_BUS_HZ, uint32_t(BRDKIT_CPU_HZ / 1000));
    ASSERT_EQ(iKvInitLlIrHandling(), 0);
    kv3720_cfg()->wd_int_counter = 0;
    g_expiries = 0;
  }
  // Stopping the watchdog here keeps an armed timeout from firing into a later test.
  void TearDown() override {
    kv3720_wd_stop();
    plat_irq_disable();
  }
};

TEST_F(Watchdog, ProgrammedTimeout) {
  struct Case {
    double timeout;
    uint32_t reload;
  };
  // The reload is the timeout in 1024-bus-period units minus one: 0.01 s × 100e6 / 1024 = 976.56 →
  // 976. Large timeouts clamp to 0x7FFF, and zero, 1e-9 and negative timeouts give 0. The returned
  // value is the real timeout, (reload + 1) × 1024 / 100 MHz.
  const Case cases[] = {{0.01, 976}, {0.0, 0}, {1000.0, 0x7FFF}, {1e-9, 0}, {-1.0, 0}};
  for (const Case& c : cases) {
    double t = kv3720_wd_set(1, c.timeout);
    EXPECT_EQ(fpga_read(FPGA_REG_WD_RELOAD), c.reload) << c.timeout;
    EXPECT_DOUBLE_EQ(t, (c.reload * 1024.0 + 1024.0) / 100e6) << c.timeout;
  }
  // With enable 0 the actual timeout is still computed, 977 × 1024 / 100e6 = 0.01000448 s, but the
  // run bit stays clear.
  EXPECT_DOUBLE_EQ(kv3720_wd_set(0, 0.01), 0.01000448);
  EXPECT_EQ(fpga_read(FPGA_REG_CONTROL) & FPGA_CTL_WD_RUN, 0u);
}

TEST_F(Watchdog, ExpiresAfterReloadPlusOneUnitsWithoutStrobes) {
  kv3720_wd_init(1, 0.01, on_wd);  // reload 976: 977 x 1024 bus periods
  plat_irq_enable();
  // 977 × 1024 bus periods of 10 ns each make 10,004,480 one-ns cycles. One cycle short produces
  // no expiry.
  const uint64_t period_cycles = 977ull * 1024 * 10;  // bus 100 MHz, cycles 1 GHz
  plat_time_advance(period_cycles - 1);
  EXPECT_EQ(g_expiries, 0);
  plat_time_advance(1);
  EXPECT_EQ(g_expiries, 1);
  EXPECT_EQ(kv3720_cfg()->wd_int_counter, 1u);
  // Without strobes it expires again every full period, and wd_int_counter counts each expiry. A
  // strobe clears it to 0.
  plat_time_advance(period_cycles);
  EXPECT_EQ(g_expiries, 2);
  EXPECT_EQ(kv3720_cfg()->wd_int_counter, 2u);
  kv3720_wd_strobe();
  EXPECT_EQ(kv3720_cfg()->wd_int_counter, 0u);
}

TEST_F(Watchdog, StrobesKeepItQuiet) {
  kv3720_wd_init(1, 0.01, on_wd);
  plat_irq_enable();
  // Strobing every 5 ms stays well inside the 10.004 ms timeout for a full second.
  for (int i = 0; i < 200; i++) {
    plat_time_advance(5000000);  // 5 ms
    kv3720_wd_strobe();
  }
  EXPECT_EQ(g_expiries, 0);
  // A lone 0x55 is not a strobe.
  plat_time_advance(9000000);
  // 9 ms after the last strobe, a lone 0x55 write does not restart the count. By 10.1 ms the
  // 10.00448 ms timeout has passed, so exactly one expiry follows.
  hw_wr32(BRD_FPGA_BASE + FPGA_REG_WD_STROBE, 0x55);
  plat_time_advance(1100000);
  EXPECT_EQ(g_expiries, 1);
}

TEST_F(Watchdog, StopDisablesLineAndCount) {
  kv3720_wd_init(1, 0.001, on_wd);
  kv3720_wd_stop();
  plat_irq_enable();
  plat_time_advance(100000000);
  EXPECT_EQ(g_expiries, 0);
  // After a stop, 100 ms passes without a callback and hardware-interrupt bit 1 is clear.
  EXPECT_EQ(kv3720_get_hardware_int_bm() & (1u << 1), 0u);
  kv3720_cfg()->wd_reset_counter = 3;
  // wd_kv3720_wd_system_was_reset returns wd_reset_counter as stored, and the test puts it back to
  // 0.
  EXPECT_EQ(kv3720_wd_system_was_reset(), 3u);
  kv3720_cfg()->wd_reset_counter = 0;
}

}  // namespace
