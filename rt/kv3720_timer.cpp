// Timers A, B and D and the time base of the board FPGA.
#include "rt/kv3720_timer.h"
#include "platform/fpga.h"

// All zero until kv3720_clock_vars_set; conversions made before that give 0 or divide by zero.
double kv3720_bus_clck = 0, kv3720_bus_prd = 0, kv3720_cpu_clck = 0, kv3720_cpu_prd = 0;
double kv3720_tmra_frq = 0, kv3720_tmra_prd = 0, kv3720_tmrd_frq = 0, kv3720_tmrd_prd = 0;
double kv3720_tmrb_frq = 0, kv3720_tmrb_prd = 0;
// Prescaler values 0 to 7 select the bus clock divided by 4, 8 and so on up to 512.
const double kv3720_tmrb_frq_mltply[8] = {0.25, 0.125, 0.0625, 0.03125, 0.015625, 0.0078125, 0.00390625, 0.001953125};

// Bus clock in Hz, CPU clock in kHz. Timers A and D count at half the bus clock: a 100 MHz bus
// gives 50 MHz, a 20 ns period.
void kv3720_clock_vars_set(uint32_t bus_clock_hz, uint32_t cpu_clock_khz) {
  kv3720_bus_clck = double(bus_clock_hz);
  kv3720_bus_prd = 1.0 / kv3720_bus_clck;
  kv3720_tmra_prd = kv3720_tmrd_prd = 2.0 / kv3720_bus_clck;
  kv3720_tmra_frq = kv3720_tmrd_frq = kv3720_bus_clck * 0.5;
  kv3720_cpu_clck = double(cpu_clock_khz) * 1000.0;
  kv3720_cpu_prd = 1.0 / kv3720_cpu_clck;
}


namespace {
constexpr board_addr_t kFpga = BRD_FPGA_BASE;

// A store fence follows every register write.
inline void wr(uint32_t off, uint32_t v) {
  hw_wr32(kFpga + off, v);
  hw_sfence();
}
inline uint32_t rd(uint32_t off) { return hw_rd32(kFpga + off); }

// A read-modify-write of the control register that returns the value written. It does not protect
// itself against interleaving; period_reload disables interrupts around its steps.
uint32_t control_set(uint32_t bits) {
  uint32_t c = rd(FPGA_REG_CONTROL) | bits;
  wr(FPGA_REG_CONTROL, c);
  return c;
}
uint32_t control_clear(uint32_t bits) {
  uint32_t c = rd(FPGA_REG_CONTROL) & ~bits;
  wr(FPGA_REG_CONTROL, c);
  return c;
}

// Truncation toward zero into a 32-bit register (a negative count -1 for a
// zero period wraps as the hardware register would).
inline uint32_t counts(double v) { return uint32_t(int64_t(v)); }

// Stops the timer, writes the new period and restarts it with interrupts off, so no other code on
// this core interleaves with the control register updates.
uint32_t period_reload(uint32_t period_reg, uint32_t run_bit, double frq, double seconds) {
  int s = plat_irq_save();
  control_clear(run_bit);
  wr(period_reg, counts(frq * seconds - 1));
  uint32_t c = control_set(run_bit);
  plat_irq_restore(s);
  return c;
}
}  // namespace

uint32_t kv3720_timerA_period_set(double seconds) {
  // The register holds counts minus one: 1 ms at 50 MHz writes 49999. The running timer is not
  // stopped.
  uint32_t v = counts(kv3720_tmra_frq * seconds - 1);
  wr(FPGA_REG_TMRA_PERIOD, v);
  return v;
}

uint32_t kv3720_timerD_period_set(double seconds) {
  uint32_t v = counts(kv3720_tmrd_frq * seconds - 1);
  wr(FPGA_REG_TMRD_PERIOD, v);
  return v;
}

uint32_t kv3720_timerA_period_reload(double seconds) {
  return period_reload(FPGA_REG_TMRA_PERIOD, FPGA_CTL_TMRA_RUN, kv3720_tmra_frq, seconds);
}
uint32_t kv3720_timerD_period_reload(double seconds) {
  return period_reload(FPGA_REG_TMRD_PERIOD, FPGA_CTL_TMRD_RUN, kv3720_tmrd_frq, seconds);
}

uint32_t kv3720_timerA_start(void) { return control_set(FPGA_CTL_TMRA_RUN); }
uint32_t kv3720_timerA_stop(void) { return control_clear(FPGA_CTL_TMRA_RUN); }
uint32_t kv3720_timerD_start(void) { return control_set(FPGA_CTL_TMRD_RUN); }
uint32_t kv3720_timerD_stop(void) { return control_clear(FPGA_CTL_TMRD_RUN); }

void kv3720_timerA_read(double* out) { *out = double(rd(FPGA_REG_TMRA_COUNT)) * kv3720_tmra_prd; }
void kv3720_timerD_read(double* out) { *out = double(rd(FPGA_REG_TMRD_COUNT)) * kv3720_tmrd_prd; }

// Stops timer B, replaces the 3-bit prescaler field and leaves the timer stopped. Prescaler 2
// gives the bus clock divided by 16.
uint32_t kv3720_timerB_init(uint32_t prescaler) {
  prescaler &= 7u;
  uint32_t c = control_clear(FPGA_CTL_TMRB_RUN);
  c = (c & ~FPGA_CTL_TMRB_PRESCALER_MASK) | (prescaler << FPGA_CTL_TMRB_PRESCALER_SHIFT);
  wr(FPGA_REG_CONTROL, c);
  kv3720_tmrb_frq = kv3720_tmrb_frq_mltply[prescaler] * kv3720_bus_clck;
  kv3720_tmrb_prd = 1.0 / kv3720_tmrb_frq;
  return c;
}

uint32_t kv3720_timerB_compare_set(double delay) {
  // The compare value is the current count plus the delay in counts, wrapping modulo 2^32.
  uint32_t v = rd(FPGA_REG_TMRB_COUNT) + uint32_t(uint64_t(kv3720_tmrb_frq * delay));
  wr(FPGA_REG_TMRB_COMPARE, v);
  return v;
}

uint32_t kv3720_timerB_compare_set_periodically(double period) {
  // Adding to the previous compare value, not the current count, keeps successive compares exactly
  // one period apart whatever the call latency.
  uint32_t v = rd(FPGA_REG_TMRB_COMPARE) + uint32_t(uint64_t(kv3720_tmrb_frq * period));
  wr(FPGA_REG_TMRB_COMPARE, v);
  return v;
}

void kv3720_timerB_read(double* out) { *out = double(rd(FPGA_REG_TMRB_COUNT) - 1u) * kv3720_tmrb_prd; }

uint32_t kv3720_timerB_start(void) { return control_set(FPGA_CTL_TMRB_RUN); }
uint32_t kv3720_timerB_stop(void) { return control_clear(FPGA_CTL_TMRB_RUN); }

uint32_t kv3720_timebase_low_read(void) { return uint32_t(plat_tsc_fenced()); }

kv3720_timebase_t kv3720_timebase_read(void) {
  uint64_t t = plat_tsc_fenced();
  return kv3720_timebase_t{uint32_t(t), uint32_t(t >> 32)};
}

// Uses the CPU period, so it returns 0 until kv3720_clock_vars_set has run.
double kv3720_timebase_fltread(void) { return double(plat_tsc_fenced()) * kv3720_cpu_prd; }
