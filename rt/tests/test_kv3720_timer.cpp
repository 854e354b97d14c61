// Timers A, B, D and the time base in virtual time.
#include <gtest/gtest.h>

#include "platform/fpga.h"
#include "rt/brdlib_int.h"
#include "rt/kv3720_llint.h"
#include "rt/kv3720_timer.h"
#include "rt/tests/kit/board_kit.h"

namespace {

// Counts dispatches of whichever line a test attaches on_tick to. SetUp resets it to 0, so each
// test starts from zero.
int g_ticks;
void on_tick(unsigned) { g_ticks++; }

class Timers : public ::testing::Test {
 protected:
  // The clock variables are set before iKvInitLlIrHandling. The ASSERT stops the test if that init
  // returns nonzero, so no timer is programmed after a failed init.
  void SetUp() override {
    brdkit_core_attach();
    brdkit_reset_interrupts();
    kv3720_clock_vars_set(BRDKIT_BUS_HZ, uint32_t(BRDKIT_CPU_HZ / 1000));
    ASSERT_EQ(iKvInitLlIrHandling(), 0);
    g_ticks = 0;
  }
  // Disabling interrupts here keeps a timer left running by one test from dispatching into the
  // next.
  void TearDown() override { plat_irq_disable(); }
};

TEST_F(Timers, PeriodAndClockValues) {
  // 0.001 s at 50 MHz is 50000 counts, and the register holds the count minus one, 49999. Timer D
  // gets 0.002 s the same way: 100000 - 1 = 99999.
  EXPECT_EQ(kv3720_timerA_period_set(0.001), 49999u);
  EXPECT_EQ(fpga_read(FPGA_REG_TMRA_PERIOD), 49999u);
  EXPECT_EQ(kv3720_timerD_period_set(0.002), 99999u);
  EXPECT_DOUBLE_EQ(kv3720_tmra_frq, 50e6);
  EXPECT_DOUBLE_EQ(kv3720_tmra_prd, 2e-8);
  // The selector lands in control bits 8..10. A value of 0 gives 25 MHz (see below), and 3 gives
  // 25 MHz / 8 = 3.125 MHz, a 320 ns period.
  uint32_t c = kv3720_timerB_init(3);
  EXPECT_EQ((c >> 8) & 7u, 3u);
  EXPECT_DOUBLE_EQ(kv3720_tmrb_frq, 3.125e6);
  EXPECT_DOUBLE_EQ(kv3720_tmrb_prd, 320e-9);
}

TEST_F(Timers, TimerASteppedGivesOneDispatchPerPeriod) {
  kv3720_set_interrupt_vector(11, on_tick, 1);
  kv3720_enable_hardware_int(11);
  kv3720_timerA_period_set(0.001);
  uint32_t c = kv3720_timerA_start();
  EXPECT_NE(c & FPGA_CTL_TMRA_RUN, 0u);
  plat_irq_enable();
  // One unit of plat_time_advance is 1 ns, so each call covers exactly one 1 ms period and yields
  // one dispatch.
  for (int i = 0; i < 1000; i++) plat_time_advance(1000000);  // 1 ms
  EXPECT_EQ(g_ticks, 1000);
  // 999999 ns stops one short of the next period boundary. The final 1 ns reaches it, so expiry
  // happens exactly at the multiple.
  plat_time_advance(999999);
  EXPECT_EQ(g_ticks, 1000);
  plat_time_advance(1);
  EXPECT_EQ(g_ticks, 1001);
  kv3720_timerA_stop();
  plat_time_advance(5000000);
  EXPECT_EQ(g_ticks, 1001);
  // After the stop, 5 ms brings no further dispatch, and zero overruns show every period was
  // handled before the next one began.
  EXPECT_EQ(fpga_stats().timer_a_overruns, 0u);
}

TEST_F(Timers, TimerACountAndRead) {
  kv3720_timerA_period_set(0.001);
  kv3720_timerA_start();
  // 250000 ns × 50 MHz = 12500 counts, counted up from 0 after the start.
  plat_time_advance(250000);  // 0.25 ms = 12500 counts at 50 MHz
  EXPECT_EQ(fpga_read(FPGA_REG_TMRA_COUNT), 12500u);
  double t;
  kv3720_timerA_read(&t);
  EXPECT_DOUBLE_EQ(t, 12500 * 2e-8);
  // Reloading while running gives 0.0005 s → 25000 - 1 = 24999, clears the count to 0 and keeps
  // the run bit.
  uint32_t c = kv3720_timerA_period_reload(0.0005);
  EXPECT_NE(c & FPGA_CTL_TMRA_RUN, 0u);
  EXPECT_EQ(fpga_read(FPGA_REG_TMRA_PERIOD), 24999u);
  EXPECT_EQ(fpga_read(FPGA_REG_TMRA_COUNT), 0u);
  kv3720_timerA_stop();
}

TEST_F(Timers, TimerDRaisesLine24) {
  kv3720_set_interrupt_vector(24, on_tick, 1);
  kv3720_enable_hardware_int(24);
  kv3720_timerD_period_set(0.0001);
  kv3720_timerD_start();
  plat_irq_enable();
  for (int i = 0; i < 10; i++) plat_time_advance(100000);
  EXPECT_EQ(g_ticks, 10);
  kv3720_timerD_stop();
}

TEST_F(Timers, TimerBComparesKeepTheirPhase) {
  kv3720_timerB_init(0);  // 25 MHz
  kv3720_timerB_start();
  // At 25 MHz one count is 40 ns, so 400 ns is 10 counts.
  plat_time_advance(400);  // 10 counts
  // The compare is the current count plus 1e-5 s × 25 MHz = 250 counts, giving 10 + 250.
  uint32_t first = kv3720_timerB_compare_set(1e-5);  // 250 counts after now
  EXPECT_EQ(first, 10u + 250u);
  plat_time_advance(123);  // late: the next compare still follows the first
  // The periodic form adds 250 to the previous compare, not to the current count. Arriving 123 ns
  // (3 counts) late still gives first + 250 and first + 500.
  uint32_t a = kv3720_timerB_compare_set_periodically(1e-5);
  uint32_t b = kv3720_timerB_compare_set_periodically(1e-5);
  EXPECT_EQ(a, first + 250u);
  EXPECT_EQ(b, first + 500u);
  kv3720_timerB_stop();
}

TEST_F(Timers, TimerBMatchRaisesLine12) {
  kv3720_set_interrupt_vector(12, on_tick, 1);
  kv3720_enable_hardware_int(12);
  kv3720_timerB_init(0);
  kv3720_timerB_start();
  plat_irq_enable();
  kv3720_timerB_compare_set(1e-5);
  // The compare sits 250 counts (10000 ns) after start. 9960 ns is 249 counts, and the next 40 ns
  // reaches the match.
  plat_time_advance(9960);
  EXPECT_EQ(g_ticks, 0);
  plat_time_advance(40);
  EXPECT_EQ(g_ticks, 1);
  kv3720_timerB_compare_set_periodically(1e-5);
  plat_time_advance(10000);
  EXPECT_EQ(g_ticks, 2);
  kv3720_timerB_stop();
}

// Timer B maps a raw count of 1 to exactly 0 s.
TEST_F(Timers, TimerBReadOfCountOneIsZero) {
  kv3720_timerB_init(0);
  fpga_write(FPGA_REG_TMRB_COUNT, 1);
  double t = -1;
  kv3720_timerB_read(&t);
  EXPECT_EQ(t, 0.0);
}

TEST_F(Timers, TimeBase) {
  uint64_t now = plat_tsc();
  kv3720_timebase_t tb = kv3720_timebase_read();
  // The time base is plat_tsc split into high and low words. The float read scales it by 1e-9, one
  // virtual nanosecond per tick.
  EXPECT_EQ((uint64_t(tb.high) << 32) | tb.low, now);
  EXPECT_EQ(kv3720_timebase_low_read(), uint32_t(now));
  EXPECT_DOUBLE_EQ(kv3720_timebase_fltread(), double(now) * 1e-9);
  // FPGA time base: micro ticks at bus/2 counted down from the reload.
  fpga_write(FPGA_REG_TB_RELOAD, 50000);
  fpga_write(FPGA_REG_CONTROL, fpga_read(FPGA_REG_CONTROL) | FPGA_CTL_TB_RUN | FPGA_CTL_TB_MASTER);
  // At bus/2 (50 MHz), 2.5 ms is 125000 micro counts, which is two full 50000 reloads plus 25000.
  // The macro register then reads 3 and the down counter sits 25000 below the reload.
  plat_time_advance(2500000);  // 2.5 ms: 2 macro ticks and 25000 micro ticks
  EXPECT_EQ(fpga_read(FPGA_REG_TB_MACRO), 3u);
  EXPECT_EQ(50000u - fpga_read(FPGA_REG_TB_MICRO), 25000u);
  fpga_write(FPGA_REG_CONTROL, 0);
}

}  // namespace
