// Board interrupts as a real-time signal to the core thread, gated by the
// soft interrupt-enable flag.
#include "platform/board_irq.h"
#include "platform/board_log.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <xmmintrin.h>

volatile int plat_int_flag = 0;
volatile int plat_int_pending = 0;
volatile uint64_t plat_interrupted_ip = 0;
std::atomic<uint64_t> plat_irq_taken{0};

namespace {
std::atomic<plat_irq_entry_t> g_entry{nullptr};
std::atomic<plat_irq_level_t> g_level{nullptr};
std::atomic<plat_timer_sig_t> g_timer_hook{nullptr};
std::atomic<pid_t> g_core_tid{0};
std::atomic<int> g_signo{0};
thread_local int t_on_core = 0;

// A request that stays asserted after this many dispatches in one go is
// left pending: a line nobody acknowledges must not hang the core.
constexpr int kMaxTakesPerEntry = 64;

inline uint16_t get_x87_cw() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
inline void set_x87_cw(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

int level_now() {
  plat_irq_level_t l = g_level.load(std::memory_order_relaxed);
  return l ? l() : 0;
}

// IF is 1 on entry and on return; the entry runs with IF = 0 as after the
// processor accepted an interrupt, and "iret" sets IF again.
void take_while_asserted() {
  plat_irq_entry_t e = g_entry.load(std::memory_order_relaxed);
  for (int n = 0; n < kMaxTakesPerEntry; n++) {
    plat_int_pending = 0;
    if (!e || !level_now()) return;
    plat_int_flag = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    plat_irq_taken.fetch_add(1, std::memory_order_relaxed);
    e();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    plat_int_flag = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  if (level_now()) plat_int_pending = 1;
}

void irq_signal(int, siginfo_t* si, void* ucv) {
  if (!t_on_core) return;  // a stray delivery to another thread
  int saved_errno = errno;
  if (si->si_code == SI_TIMER) {
    plat_timer_sig_t h = g_timer_hook.load(std::memory_order_relaxed);
    if (h) h(si->si_value.sival_int, si->si_overrun);
  }
  if (!plat_int_flag) {
    plat_int_pending = 1;
    errno = saved_errno;
    return;
  }
  // Linux starts handlers with the default floating-point environment; the
  // board's handlers run with the interrupted code's modes (underflow
  // handling, rounding, precision). Status bits are not carried over.
  ucontext_t* uc = static_cast<ucontext_t*>(ucv);
  if (uc->uc_mcontext.fpregs) {
    _mm_setcsr(uc->uc_mcontext.fpregs->mxcsr & ~0x3Fu);
    set_x87_cw(uc->uc_mcontext.fpregs->cwd);
  }
  plat_interrupted_ip = uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
  take_while_asserted();
  errno = saved_errno;
}
}  // namespace

void plat_irq_replay(void) {
  if (!t_on_core || !plat_int_flag) return;
  // An interrupt taken right after "sti": the interrupted code's FP
  // control words are live here; keep them for it.
  unsigned csr = _mm_getcsr();
  uint16_t cw = get_x87_cw();
  plat_interrupted_ip = uint64_t(__builtin_return_address(0));
  take_while_asserted();
  _mm_setcsr(csr);
  set_x87_cw(cw);
}

void plat_irq_set_entry(plat_irq_entry_t entry) { g_entry.store(entry); }
void plat_irq_set_level_source(plat_irq_level_t level) { g_level.store(level); }
void plat_irq_set_timer_hook(plat_timer_sig_t hook) { g_timer_hook.store(hook); }

int plat_irq_signo(void) {
  int s = g_signo.load();
  if (!s) {
    s = SIGRTMIN;
    g_signo.store(s);
  }
  return s;
}

int plat_core_attach(void) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = irq_signal;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (sigaction(plat_irq_signo(), &sa, nullptr) != 0) {
    printk("plat_core_attach: sigaction failed (%d)\n", errno);
    return -1;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, plat_irq_signo());
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  plat_int_flag = 0;
  plat_int_pending = 0;
  t_on_core = 1;
  g_core_tid.store(pid_t(syscall(SYS_gettid)));
  return 0;
}

void plat_core_detach(void) {
  if (!t_on_core) return;
  plat_int_flag = 0;
  t_on_core = 0;
  g_core_tid.store(0);
}

int plat_on_core(void) { return t_on_core; }
pid_t plat_core_tid(void) { return g_core_tid.load(); }

void plat_irq_request(void) {
  if (t_on_core) {
    if (plat_int_flag) {
      unsigned csr = _mm_getcsr();
      uint16_t cw = get_x87_cw();
      plat_interrupted_ip = uint64_t(__builtin_return_address(0));
      take_while_asserted();
      _mm_setcsr(csr);
      set_x87_cw(cw);
    } else {
      plat_int_pending = 1;
    }
    return;
  }
  pid_t tid = g_core_tid.load();
  if (tid) syscall(SYS_tgkill, getpid(), tid, plat_irq_signo());
}
