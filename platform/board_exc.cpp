// Processor exceptions as signals on an alternate stack (see board_exc.h).
#include "platform/board_exc.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <ucontext.h>

#include "platform/board_irq.h"
#include "platform/board_log.h"

namespace {
// Routes the core thread's fault signals to per-vector handlers. The signal handler runs on a 256
// KB alternate stack and maps the signal to a processor vector. It copies the interrupted
// registers and floating-point state into a frame, calls the handler, and resumes at whatever ip
// the handler leaves. The vector table and the stack's low bound are atomics, so other threads can
// set vectors or query the stack while the core runs.
constexpr int kSignals[] = {SIGFPE, SIGSEGV, SIGBUS, SIGILL, SIGTRAP};
constexpr size_t kAltStack = 256 * 1024;
std::atomic<plat_exc_handler_t> g_vec[20];
void* g_alt = nullptr;
std::atomic<uintptr_t> g_alt_lo{0};

int vector_of(int sig, const siginfo_t* si, const ucontext_t* uc) {
  long trap = uc->uc_mcontext.gregs[REG_TRAPNO];
  // The kernel's trap number is used when it is a vector from 0 to 19, except that trap 0 counts
  // only with SIGFPE. Otherwise the signal code decides. For example, SIGSEGV with SEGV_MAPERR
  // gives 14.
  if (trap >= 0 && trap < 20 && !(trap == 0 && sig != SIGFPE)) return int(trap);
  switch (sig) {
    case SIGFPE: return si->si_code == FPE_INTDIV || si->si_code == FPE_INTOVF ? 0 : 19;
    case SIGSEGV: return si->si_code == SEGV_MAPERR || si->si_code == SEGV_ACCERR ? 14 : 13;
    case SIGBUS: return 17;
    case SIGILL: return 6;
    default: return 3;
  }
}

void os_action(int sig) {
  // The fault happens again on return and the operating system ends the
  // process (with a core dump where enabled).
  signal(sig, SIG_DFL);
}

void exc_signal(int sig, siginfo_t* si, void* ucv) {
  ucontext_t* uc = static_cast<ucontext_t*>(ucv);
  if (!plat_on_core()) {
    os_action(sig);
    return;
  }
  int v = vector_of(sig, si, uc);
  plat_exc_handler_t h = g_vec[v].load(std::memory_order_relaxed);
  if (!h) {
    printk("plat_exc: vector %d at 0x%llx has no handler\n", v, (unsigned long long)uc->uc_mcontext.gregs[REG_RIP]);
    os_action(sig);
    return;
  }
  // errno is saved around the handler, which may call library functions, so the interrupted code
  // finds it unchanged.
  int saved_errno = errno;
  const greg_t* r = uc->uc_mcontext.gregs;
  plat_exc_frame f;
  f.vector = v;
  f.error_code = uint64_t(r[REG_ERR]) & ~uint64_t(4);
  f.fault_addr = uint64_t(uintptr_t(si->si_addr));
  f.ip = uint64_t(r[REG_RIP]);
  f.sp = uint64_t(r[REG_RSP]);
  f.rax = uint64_t(r[REG_RAX]);
  f.rbx = uint64_t(r[REG_RBX]);
  f.rcx = uint64_t(r[REG_RCX]);
  f.rdx = uint64_t(r[REG_RDX]);
  f.rsi = uint64_t(r[REG_RSI]);
  f.rdi = uint64_t(r[REG_RDI]);
  f.rbp = uint64_t(r[REG_RBP]);
  f.eflags = uint64_t(r[REG_EFL]);
  uint64_t csgsfs = uint64_t(r[REG_CSGSFS]);
  f.cs = uint16_t(csgsfs & 0xFFFF);
  f.ss = uint16_t(csgsfs >> 48);
  if (uc->uc_mcontext.fpregs)
    std::memcpy(f.fxsave, uc->uc_mcontext.fpregs, sizeof f.fxsave);
  else
    std::memset(f.fxsave, 0, sizeof f.fxsave);
  h(&f);
  // Only the instruction pointer is written back. Changes a handler makes to other frame registers
  // do not reach the interrupted code.
  uc->uc_mcontext.gregs[REG_RIP] = greg_t(f.ip);
  errno = saved_errno;
}
}  // namespace

int plat_exc_install(void) {
  // The alternate stack is mapped once and reused on later installs. Uninstall only disables it.
  if (!g_alt) {
    void* p = mmap(nullptr, kAltStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return -1;
    g_alt = p;
  }
  stack_t ss{};
  ss.ss_sp = g_alt;
  ss.ss_size = kAltStack;
  if (sigaltstack(&ss, nullptr) != 0) return -1;
  // This is set only after sigaltstack succeeds, so plat_exc_on_altstack reports 0 until a stack
  // is in place.
  g_alt_lo.store(uintptr_t(g_alt));
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = exc_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals)
    if (sigaction(s, &sa, nullptr) != 0) return -1;
  return 0;
}

void plat_exc_uninstall(void) {
  for (int s : kSignals) signal(s, SIG_DFL);
  stack_t ss{};
  ss.ss_flags = SS_DISABLE;
  sigaltstack(&ss, nullptr);
  g_alt_lo.store(0);
}

void plat_exc_set_vector(int vector, plat_exc_handler_t handler) {
  if (vector >= 0 && vector < 20) g_vec[vector].store(handler);
}

plat_exc_handler_t plat_exc_get_vector(int vector) {
  return vector >= 0 && vector < 20 ? g_vec[vector].load() : nullptr;
}

int plat_exc_on_altstack(uintptr_t addr) {
  uintptr_t lo = g_alt_lo.load();
  return lo && addr >= lo && addr < lo + kAltStack;
}
