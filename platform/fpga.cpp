// Device model of the board FPGA (register map in fpga.h).
//
// Counters are derived from the time source: a running timer remembers the
// cycle count at which it started and computes its count and its expiries
// from the time now. In virtual time the time source's advance hook
// brings the model up to date; in real time POSIX timers aimed at the core
// thread deliver the expiries (their overrun counts included), and counts
// read from the registers are computed from the TSC.
#include "platform/fpga.h"
#include "platform/board_hw.h"
#include "platform/board_irq.h"
#include "platform/board_log.h"
#include "platform/board_time.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The values are the POSIX timers' signal values and the indices into ptimer and ptimer_ok; index
// 0 is never used.
enum TimerSource : int { SRC_TIMER_A = 1, SRC_TIMER_B = 2, SRC_WATCHDOG = 3, SRC_TIMER_D = 4 };

// Expiry bookkeeping for a free-running source: whole periods since start minus done is how many
// expiries fpga_advance still has to raise.
struct Periodic {          // timers A and D, and the watchdog
  uint64_t start = 0;      // cycles at start / last restart
  uint64_t done = 0;       // expiries already raised since start
};

// The whole model state in one static instance; flag, mask and control are atomic because
// fpga_raise_line, fpga_set_line_level and fpga_set_io_error may run on any thread.
struct Fpga {
  uint64_t bus_hz = 100000000;
  std::atomic<uint32_t> flag{0};
  std::atomic<uint32_t> mask{0xFFFFFFFFu};
  std::atomic<uint32_t> control{0};
  uint32_t lnk_ack = 0;
  uint32_t tmra_period = 0, tmrd_period = 0;
  Periodic tmra, tmrd, wd;
  uint32_t wd_reload = 0;
  uint32_t wd_strobe_state = 0;     // 1 after 0xAA
  uint64_t tmrb_start = 0;          // cycles when timer B (re)started
  uint32_t tmrb_base = 0;           // count at tmrb_start
  uint32_t tmrb_last = 0;           // count seen by the last advance
  uint32_t tmrb_compare = 0;
  uint32_t tmrb_frozen = 0;         // count while stopped
  uint64_t tb_start = 0;
  uint32_t tb_reload = 0;
  uint32_t boot_state = 0;
  uint32_t ht_mask = 0xFFFFFFFFu, ht_header[3] = {0, 0, 0};
  fpga_stats_t st{};
  uint64_t tmra_last_expiry = 0;
  int realtime = 0;
  timer_t ptimer[5];
  bool ptimer_ok[5] = {false, false, false, false, false};
};

Fpga g;

uint64_t now_cycles() { return plat_tsc(); }

// Bus-clock periods in `cycles` processor cycles.
uint64_t bus_ticks(uint64_t cycles) {
  uint64_t cpu = plat_time_cpu_hz();
  if (!cpu) return 0;
  // The 128-bit product keeps cycles times bus_hz from overflowing: 3,000,000 cycles at 3 GHz on a
  // 100 MHz bus give 100,000 ticks.
  return uint64_t((unsigned __int128)cycles * g.bus_hz / cpu);
}

double seconds_of_bus_ticks(uint64_t t) { return double(t) / double(g.bus_hz); }

void request_if_asserted() {
  if (fpga_irq_asserted()) plat_irq_request();
}

void set_flag(uint32_t bit) {
  g.flag.fetch_or(bit);
  // Requests only when the new bit is unmasked; a masked line stays pending in flag until a MASK
  // write unmasks it.
  if (bit & ~g.mask.load()) plat_irq_request();
}

// ---- real-time back end --------------------------------------------------

void ptimer_arm(int src, double first_s, double period_s) {
  // Only in real-time mode with a created timer; in virtual time fpga_advance derives the expiries
  // from the clock instead.
  if (!g.realtime || !g.ptimer_ok[src]) return;
  itimerspec its{};
  auto ts = [](double s) {
    // A zero it_value would disarm the timer, so intervals below 1 ns are raised to 1 ns.
    if (s < 1e-9) s = 1e-9;
    timespec t;
    t.tv_sec = time_t(s);
    t.tv_nsec = long((s - double(t.tv_sec)) * 1e9);
    return t;
  };
  its.it_value = ts(first_s);
  // A period of 0 leaves it_interval zero, making a one-shot timer (timer B's compare).
  if (period_s > 0) its.it_interval = ts(period_s);
  timer_settime(g.ptimer[src], 0, &its, nullptr);
}

void ptimer_disarm(int src) {
  if (!g.ptimer_ok[src]) return;
  itimerspec its{};
  timer_settime(g.ptimer[src], 0, &its, nullptr);
}

// An expiry counts as an overrun when its line is still pending; with the flag clear the first of
// the n sets it and n - 1 are overruns, so n = 3 counts 2 overruns with the flag clear and 3 with
// it set.
void periodic_expired(int line, uint64_t n, uint64_t* expiries, uint64_t* overruns) {
  if (n == 0) return;
  uint32_t bit = 1u << (line - 1);
  *expiries += n;
  if (overruns) *overruns += (g.flag.load() & bit) ? n : n - 1;
  set_flag(bit);
}

// POSIX timer signal on the core thread (before the request is examined).
void timer_signal(int source, int overrun) {
  // One signal stands for itself plus the overrun count the kernel reports; a negative count is
  // taken as 0.
  uint64_t n = 1 + uint64_t(overrun < 0 ? 0 : overrun);
  uint32_t ctl = g.control.load();
  switch (source) {
    case SRC_TIMER_A:
      // A signal arriving after the run bit was cleared is dropped.
      if (!(ctl & FPGA_CTL_TMRA_RUN)) return;
      g.tmra_last_expiry = now_cycles();
      periodic_expired(FPGA_LINE_TIMER_A, n, &g.st.timer_a_expiries, &g.st.timer_a_overruns);
      break;
    case SRC_TIMER_D:
      if (!(ctl & FPGA_CTL_TMRD_RUN)) return;
      periodic_expired(FPGA_LINE_TIMER_D, n, &g.st.timer_d_expiries, nullptr);
      break;
    case SRC_WATCHDOG:
      if (!(ctl & FPGA_CTL_WD_RUN)) return;
      periodic_expired(FPGA_LINE_WATCHDOG, n, &g.st.watchdog_expiries, nullptr);
      break;
    case SRC_TIMER_B:
      if (!(ctl & FPGA_CTL_TMRB_RUN)) return;
      g.st.timer_b_matches++;
      set_flag(1u << (FPGA_LINE_TIMER_B - 1));
      break;
    default:
      break;
  }
}

// ---- counters ---------------------------------------------------------------

uint32_t tmrb_shift() { return ((g.control.load() & FPGA_CTL_TMRB_PRESCALER_MASK) >> FPGA_CTL_TMRB_PRESCALER_SHIFT) + 2; }

uint32_t tmrb_count_at(uint64_t now) {
  if (!(g.control.load() & FPGA_CTL_TMRB_RUN)) return g.tmrb_frozen;
  // Count at (re)start plus bus ticks since then divided by 2^(prescaler+2): prescaler 1 divides
  // by 8, so 8000 bus ticks add 1000. Stopped, it returns the count latched when the run bit
  // cleared.
  return g.tmrb_base + uint32_t(bus_ticks(now - g.tmrb_start) >> tmrb_shift());
}

// Timers A and D count period_reg + 1 steps at bus/2: a period register of 49,999 on a 100 MHz bus
// is 100,000 bus ticks, 1 ms.
double periodic_seconds(uint32_t period_reg) { return seconds_of_bus_ticks(2 * (uint64_t(period_reg) + 1)); }
// 1024 bus periods per reload unit plus one: reload 0 is 10.24 us at 100 MHz.
double wd_seconds() { return seconds_of_bus_ticks(1024 * (uint64_t(g.wd_reload) + 1)); }

void tmrb_arm_compare(uint64_t now) {
  if (!g.realtime || !(g.control.load() & FPGA_CTL_TMRB_RUN)) return;
  // Counts left until the compare, modulo 2^32, so a compare behind the count waits for the wrap.
  uint32_t delta = g.tmrb_compare - tmrb_count_at(now);
  // A compare equal to the current count is armed a full wrap away.
  if (delta == 0) delta = 0xFFFFFFFFu;
  ptimer_arm(SRC_TIMER_B, seconds_of_bus_ticks(uint64_t(delta) << tmrb_shift()), 0);
}

// First brings the model up to now under the old control bits, so expiries earned before the write
// are raised; then restarts or stops each source whose run bit turned on or off.
void control_write(uint32_t v) {
  uint64_t now = now_cycles();
  fpga_advance(now);
  uint32_t old = g.control.load();
  // Bit 17 is driven only by fpga_set_io_error; the written value's bit is replaced by the current
  // one.
  v = (v & ~FPGA_CTL_IO_ERROR) | (old & FPGA_CTL_IO_ERROR);
  uint32_t on = v & ~old, off = old & ~v;
  // Latched before the new control is stored, because tmrb_count_at returns tmrb_frozen once the
  // run bit is clear.
  if (off & FPGA_CTL_TMRB_RUN) g.tmrb_frozen = tmrb_count_at(now);
  g.control.store(v);
  if (on & FPGA_CTL_TMRA_RUN) {
    // A started source counts from now with no expiries, so its first expiry comes one full period
    // later.
    g.tmra = Periodic{now, 0};
    ptimer_arm(SRC_TIMER_A, periodic_seconds(g.tmra_period), periodic_seconds(g.tmra_period));
  }
  if (off & FPGA_CTL_TMRA_RUN) ptimer_disarm(SRC_TIMER_A);
  if (on & FPGA_CTL_TMRD_RUN) {
    g.tmrd = Periodic{now, 0};
    ptimer_arm(SRC_TIMER_D, periodic_seconds(g.tmrd_period), periodic_seconds(g.tmrd_period));
  }
  if (off & FPGA_CTL_TMRD_RUN) ptimer_disarm(SRC_TIMER_D);
  if (on & FPGA_CTL_WD_RUN) {
    g.wd = Periodic{now, 0};
    ptimer_arm(SRC_WATCHDOG, wd_seconds(), wd_seconds());
  }
  if (off & FPGA_CTL_WD_RUN) ptimer_disarm(SRC_WATCHDOG);
  // Resumes from the frozen count; tmrb_last moves with it so no compare crossing is reported for
  // the time it was stopped.
  if (on & FPGA_CTL_TMRB_RUN) {
    g.tmrb_start = now;
    g.tmrb_base = g.tmrb_frozen;
    g.tmrb_last = g.tmrb_frozen;
    tmrb_arm_compare(now);
  } else if ((v & FPGA_CTL_TMRB_RUN) && ((old ^ v) & FPGA_CTL_TMRB_PRESCALER_MASK)) {
    g.tmrb_base = tmrb_count_at(now);  // prescaler change while running: keep the count
    g.tmrb_start = now;
  }
  if (off & FPGA_CTL_TMRB_RUN) ptimer_disarm(SRC_TIMER_B);
  if (on & FPGA_CTL_TB_RUN) g.tb_start = now;
}

void wd_strobe_write(uint32_t v) {
  // 0xAA arms the sequence and a 0x55 directly after it restarts the watchdog; any other write, or
  // 0x55 without 0xAA, only disarms the sequence.
  if (v == 0xAA) {
    g.wd_strobe_state = 1;
    return;
  }
  if (v == 0x55 && g.wd_strobe_state == 1) {
    uint64_t now = now_cycles();
    // Advance first so an expiry already due under the old start is raised before the restart
    // drops it.
    fpga_advance(now);
    g.wd = Periodic{now, 0};
    if (g.control.load() & FPGA_CTL_WD_RUN) ptimer_arm(SRC_WATCHDOG, wd_seconds(), wd_seconds());
  }
  g.wd_strobe_state = 0;
}

// Narrow reads take the byte or half-word out of the aligned register: 2 bytes at offset 0x12 with
// NUMBER reading 0x58000000 return 0x5800.
uint32_t model_rd(uint32_t off, int width) {
  uint32_t v = fpga_read(off & ~3u);
  if (width == 4) return v;
  uint32_t shift = (off & 3u) * 8;
  return (v >> shift) & (width == 2 ? 0xFFFFu : 0xFFu);
}

void model_wr(uint32_t off, uint32_t v, int width) {
  if (width != 4) {  // byte/half writes only make sense on plain storage registers
    uint32_t shift = (off & 3u) * 8, m = (width == 2 ? 0xFFFFu : 0xFFu) << shift;
    // The narrow value is merged into the register's current word, and the whole word is written
    // back.
    uint32_t old = fpga_read(off & ~3u);
    v = (old & ~m) | ((v << shift) & m);
  }
  fpga_write(off & ~3u, v);
}

const plat_hw_model kModel = {"fpga", BRD_FPGA_BASE, BRD_FPGA_SIZE, model_rd, model_wr};

}  // namespace

// Resets every register and statistic, first disarming the POSIX timers; realtime and the timers
// are saved and written back so those made by fpga_realtime survive.
void fpga_init(uint64_t bus_hz) {
  for (int i = 1; i < 5; i++) ptimer_disarm(i);
  int rt = g.realtime;
  timer_t pt[5];
  bool ok[5];
  std::memcpy(pt, g.ptimer, sizeof pt);
  std::memcpy(ok, g.ptimer_ok, sizeof ok);
  g.flag.store(0);
  g.mask.store(0xFFFFFFFFu);
  g.control.store(0);
  g.lnk_ack = 0;
  g.tmra_period = g.tmrd_period = 0;
  g.tmra = g.tmrd = g.wd = Periodic{};
  g.wd_reload = g.wd_strobe_state = 0;
  g.tmrb_start = 0;
  g.tmrb_base = g.tmrb_last = g.tmrb_compare = g.tmrb_frozen = 0;
  g.tb_start = 0;
  g.tb_reload = 0;
  g.boot_state = 0;
  g.ht_mask = 0xFFFFFFFFu;
  g.ht_header[0] = g.ht_header[1] = g.ht_header[2] = 0;
  g.st = fpga_stats_t{};
  g.tmra_last_expiry = 0;
  g.bus_hz = bus_hz ? bus_hz : 100000000;
  g.realtime = rt;
  std::memcpy(g.ptimer, pt, sizeof pt);
  std::memcpy(g.ptimer_ok, ok, sizeof ok);
}

// A second call returns 0 without registering again; if registration fails nothing is hooked and a
// later call tries again.
int fpga_install(void) {
  static int installed = 0;
  if (installed) return 0;
  if (plat_hw_register(&kModel) != 0) return -1;
  // Wires the model in: the level source for the core's interrupt request, timer signals to
  // timer_signal, virtual clock advances to fpga_advance.
  plat_irq_set_level_source(fpga_irq_asserted);
  plat_irq_set_timer_hook(timer_signal);
  plat_time_set_advance_hook(fpga_advance);
  installed = 1;
  return 0;
}

// Switching off only disarms the timers; they stay created for a later switch on.
int fpga_realtime(int on) {
  if (!on) {
    for (int i = 1; i < 5; i++) ptimer_disarm(i);
    g.realtime = 0;
    return 0;
  }
  pid_t tid = plat_core_tid();
  if (!tid) {
    printk("fpga: real-time timers need the core thread\n");
    return -1;
  }
  // One CLOCK_MONOTONIC timer per source, signalling the core thread with the source number as
  // value; an earlier timer is deleted first, and a failure returns -1 without changing realtime.
  for (int src = 1; src < 5; src++) {
    if (g.ptimer_ok[src]) timer_delete(g.ptimer[src]);
    g.ptimer_ok[src] = false;
    sigevent sev{};
    sev.sigev_notify = SIGEV_THREAD_ID;
    sev.sigev_signo = plat_irq_signo();
    sev.sigev_value.sival_int = src;
    sev._sigev_un._tid = tid;
    if (timer_create(CLOCK_MONOTONIC, &sev, &g.ptimer[src]) != 0) {
      printk("fpga: timer_create failed\n");
      return -1;
    }
    g.ptimer_ok[src] = true;
  }
  g.realtime = 1;
  return 0;
}

// The board's interrupt request: any flag bit whose mask bit is clear.
int fpga_irq_asserted(void) { return (g.flag.load(std::memory_order_relaxed) & ~g.mask.load(std::memory_order_relaxed)) != 0; }

void fpga_set_io_error(int level) {
  if (level)
    g.control.fetch_or(FPGA_CTL_IO_ERROR);
  else
    g.control.fetch_and(~uint32_t(FPGA_CTL_IO_ERROR));
}

void fpga_raise_line(int n) {
  if (n < 1 || n > 32) return;
  set_flag(1u << (n - 1));
}

// The flag follows the level: while it is high each call sets a cleared bit again, so a line
// acknowledged while still driven becomes pending at the next call; a low level clears it without
// a request.
void fpga_set_line_level(int n, int level) {
  if (n < 1 || n > 32) return;
  uint32_t bit = 1u << (n - 1);
  if (level) {
    if (!(g.flag.load() & bit)) set_flag(bit);
  } else {
    g.flag.fetch_and(~bit);
  }
}

// For each running periodic source, whole periods since start are compared with done and the
// difference is raised at once: timer A with period 49,999 (100,000 bus ticks), started 250,000
// ticks ago with done 1, gives k = 2, one expiry, done 2.
void fpga_advance(uint64_t now) {
  if (g.realtime) return;  // expiries come from the POSIX timers
  uint32_t ctl = g.control.load();
  if (ctl & FPGA_CTL_TMRA_RUN) {
    uint64_t per = 2 * (uint64_t(g.tmra_period) + 1);
    uint64_t k = bus_ticks(now - g.tmra.start) / per;
    if (k > g.tmra.done) {
      g.tmra_last_expiry = now;
      uint64_t n = k - g.tmra.done;
      g.tmra.done = k;
      periodic_expired(FPGA_LINE_TIMER_A, n, &g.st.timer_a_expiries, &g.st.timer_a_overruns);
    }
  }
  if (ctl & FPGA_CTL_TMRD_RUN) {
    uint64_t per = 2 * (uint64_t(g.tmrd_period) + 1);
    uint64_t k = bus_ticks(now - g.tmrd.start) / per;
    if (k > g.tmrd.done) {
      uint64_t n = k - g.tmrd.done;
      g.tmrd.done = k;
      periodic_expired(FPGA_LINE_TIMER_D, n, &g.st.timer_d_expiries, nullptr);
    }
  }
  if (ctl & FPGA_CTL_WD_RUN) {
    uint64_t per = 1024 * (uint64_t(g.wd_reload) + 1);
    uint64_t k = bus_ticks(now - g.wd.start) / per;
    if (k > g.wd.done) {
      uint64_t n = k - g.wd.done;
      g.wd.done = k;
      periodic_expired(FPGA_LINE_WATCHDOG, n, &g.st.watchdog_expiries, nullptr);
    }
  }
  if (ctl & FPGA_CTL_TMRB_RUN) {
    // Last 100, count 110, compare 105: 105 - 100 - 1 = 4 is below 10, a match; compare 100 gives
    // 0xFFFFFFFF, no match, since the count has only just left it.
    uint32_t c = tmrb_count_at(now);
    // The compare matched when it lies in (last, c] (modulo 2^32).
    if (c != g.tmrb_last && uint32_t(g.tmrb_compare - g.tmrb_last - 1) < uint32_t(c - g.tmrb_last)) {
      g.st.timer_b_matches++;
      set_flag(1u << (FPGA_LINE_TIMER_B - 1));
    }
    g.tmrb_last = c;
  }
}

// Counter registers are computed from the time now rather than stored; no read advances the model
// or clears a flag.
uint32_t fpga_read(uint32_t off) {
  uint64_t now = now_cycles();
  switch (off) {
    case FPGA_REG_FLAG: return g.flag.load();
    case FPGA_REG_MASK: return g.mask.load();
    case FPGA_REG_LNK_ACK: return g.lnk_ack;
    case FPGA_REG_NUMBER: {
      uint32_t p = g.flag.load() & ~g.mask.load();
      return p ? uint32_t(__builtin_ctz(p) + 1) << 27 : 0;
    }
    case FPGA_REG_CONTROL: return g.control.load();
    case FPGA_REG_TMRA_COUNT:
      if (!(g.control.load() & FPGA_CTL_TMRA_RUN)) return 0;
      // bus/2 ticks since start, wrapping every period_reg + 1 counts; 0 while stopped.
      return uint32_t((bus_ticks(now - g.tmra.start) / 2) % (uint64_t(g.tmra_period) + 1));
    case FPGA_REG_TMRA_PERIOD: return g.tmra_period;
    case FPGA_REG_TMRB_COUNT: return tmrb_count_at(now);
    case FPGA_REG_TMRB_COMPARE: return g.tmrb_compare;
    case FPGA_REG_TB_RELOAD: return g.tb_reload;
    case FPGA_REG_TB_MICRO:
    case FPGA_REG_TB_MACRO: {
      uint32_t r = g.tb_reload ? g.tb_reload : 1;
      uint64_t ticks = (g.control.load() & FPGA_CTL_TB_RUN) ? bus_ticks(now - g.tb_start) / 2 : 0;
      // Micro counts down from the reload, macro up from 1: reload 10 after 25 ticks reads micro 5
      // and macro 3. A reload of 0 is taken as 1.
      if (off == FPGA_REG_TB_MICRO) return r - uint32_t(ticks % r);
      return uint32_t(ticks / r) + 1;
    }
    case FPGA_REG_WD_RELOAD: return g.wd_reload;
    case FPGA_REG_TMRD_COUNT:
      if (!(g.control.load() & FPGA_CTL_TMRD_RUN)) return 0;
      return uint32_t((bus_ticks(now - g.tmrd.start) / 2) % (uint64_t(g.tmrd_period) + 1));
    case FPGA_REG_TMRD_PERIOD: return g.tmrd_period;
    case FPGA_REG_BOOT_STATE: return g.boot_state;
    case FPGA_REG_HT_MASK: return g.ht_mask;
    case FPGA_REG_HT_HEADER0: return g.ht_header[0];
    case FPGA_REG_HT_HEADER1: return g.ht_header[1];
    case FPGA_REG_HT_HEADER2: return g.ht_header[2];
    default: return 0;
  }
}

void fpga_write(uint32_t off, uint32_t v) {
  switch (off) {
    case FPGA_REG_FLAG: g.flag.fetch_and(~v); break;
    case FPGA_REG_MASK:
      g.mask.store(v);
      // Unmasking a line already pending must request now, since no new set_flag will come for it.
      request_if_asserted();
      break;
    case FPGA_REG_LNK_ACK:
      g.lnk_ack = v;
      g.st.lnk_ack_last = v;
      break;
    case FPGA_REG_CONTROL: control_write(v); break;
    case FPGA_REG_TMRA_PERIOD:
      g.tmra_period = v;
      if (g.control.load() & FPGA_CTL_TMRA_RUN) {
        // A new period restarts a running timer from now; the part of the period already run is
        // not counted.
        g.tmra = Periodic{now_cycles(), 0};
        ptimer_arm(SRC_TIMER_A, periodic_seconds(v), periodic_seconds(v));
      }
      break;
    case FPGA_REG_TMRB_COUNT: {
      uint64_t now = now_cycles();
      // Loaded in every state: stopped it becomes the frozen count, running the new base;
      // tmrb_last moves too so the jump is no compare crossing.
      g.tmrb_frozen = g.tmrb_base = g.tmrb_last = v;
      g.tmrb_start = now;
      tmrb_arm_compare(now);
      break;
    }
    case FPGA_REG_TMRB_COMPARE: {
      uint64_t now = now_cycles();
      // Advance under the old compare first, so a match already passed is raised before the
      // compare moves.
      fpga_advance(now);
      g.tmrb_compare = v;
      tmrb_arm_compare(now);
      break;
    }
    case FPGA_REG_WD_STROBE: wd_strobe_write(v); break;
    case FPGA_REG_TB_RELOAD: g.tb_reload = v; break;
    // Only 15 bits are kept, 0..0x7FFF.
    case FPGA_REG_WD_RELOAD: g.wd_reload = v & 0x7FFFu; break;
    case FPGA_REG_TMRD_PERIOD:
      g.tmrd_period = v;
      if (g.control.load() & FPGA_CTL_TMRD_RUN) {
        g.tmrd = Periodic{now_cycles(), 0};
        ptimer_arm(SRC_TIMER_D, periodic_seconds(v), periodic_seconds(v));
      }
      break;
    case FPGA_REG_BOOT_STATE: g.boot_state = v; break;
    case FPGA_REG_HT_MASK: g.ht_mask = v; break;
    case FPGA_REG_HT_HEADER0: g.ht_header[0] = v; break;
    case FPGA_REG_HT_HEADER1: g.ht_header[1] = v; break;
    case FPGA_REG_HT_HEADER2: g.ht_header[2] = v; break;
    default: break;
  }
}

fpga_stats_t fpga_stats(void) { return g.st; }
// Set at each timer A expiry: the advance time in virtual time, the cycle count when the signal
// was handled in real time.
uint64_t fpga_timer_a_last_expiry_cycles(void) { return g.tmra_last_expiry; }
