// Timer A in real time: POSIX timer signals to the core thread.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/fpga.h"
#include "rt/brdlib_int.h"
#include "rt/kv3720_llint.h"
#include "rt/kv3720_timer.h"
#include "rt/tests/kit/board_kit.h"

namespace {

volatile int g_ticks;
void on_tick(unsigned) { g_ticks = g_ticks + 1; }

TEST(TimerARealTime, OneSecondGivesAThousandPeriods) {
  brdkit_core_attach();
  brdkit_reset_interrupts();
  plat_time_set_real();
  kv3720_clock_vars_set(BRDKIT_BUS_HZ, uint32_t(plat_tsc_calibrate(100) / 1000));
  ASSERT_EQ(iKvInitLlIrHandling(), 0);
  ASSERT_EQ(fpga_realtime(1), 0);
  kv3720_set_interrupt_vector(11, on_tick, 1);
  kv3720_enable_hardware_int(11);
  kv3720_timerA_period_set(0.001);
  plat_irq_enable();
  uint64_t t0 = plat_monotonic_ns();
  kv3720_timerA_start();
  while (plat_monotonic_ns() - t0 < 1000000000ull) {
    timespec d{0, 200000};
    nanosleep(&d, nullptr);  // woken early by the timer signals
  }
  kv3720_timerA_stop();
  plat_irq_disable();
  fpga_stats_t st = fpga_stats();
  // Periods the core thread missed (descheduled) coalesce in the flag bit
  // as on the board; counted with them, the periods are exact.
  EXPECT_EQ(uint64_t(g_ticks) + st.timer_a_overruns, st.timer_a_expiries);
  EXPECT_NEAR(double(st.timer_a_expiries), 1000.0, 2.0);
  fpga_realtime(0);
}

}  // namespace
