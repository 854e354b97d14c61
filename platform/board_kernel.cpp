// The board kernel's offerings to the real-time side (see board_kernel.h).
#include "platform/board_kernel.h"
#include "platform/board_irq.h"
#include "platform/board_log.h"
#include "platform/board_scenario.h"
#include "platform/board_mem.h"
#include "platform/board_hw.h"
#include "platform/board_time.h"
#include "platform/fpga.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#include <immintrin.h>

// Records what the interrupt-setup calls below ask for. It is zeroed and given its defaults by
// plat_intr_reset during static initialisation.
plat_intr_record plat_intr;
volatile int sgaiBusyCore[4];
plat_spinlock sgtBusyCoreLock;
volatile int ser3720_owner;
uint32_t plat_ioremap_count;

namespace {
// The device id that pci_find_device answers to; 0 hides the board from it and from the resource
// calls.
unsigned g_board_device = 0x560;
pci_dev g_board_dev{0x1172, 0x560, 1, 0x08};

// There is one instance. running is only touched by the starting and joining thread. ended is
// written by the core thread as its last step, so join can poll it.
struct CoreThread {
  pthread_t th;
  bool running = false;
  std::atomic<int> ended{0};
  int (*fn)(void*) = nullptr;
  void* arg = nullptr;
  void* stack = nullptr;
  size_t stack_size = 0;
};
CoreThread g_core;

void* core_main(void*) {
  // Attaches before fn runs, so the signal handler is in place and IF is 0. Real time is stopped
  // afterwards only if fpga_realtime(1) succeeded.
  plat_core_attach();
  // In real time the board's timers run on POSIX timers aimed at this
  // thread; in stepped time the virtual clock drives them.
  int realtime = !plat_time_virtual && fpga_realtime(1) == 0;
  g_core.fn(g_core.arg);
  if (realtime) fpga_realtime(0);
  plat_core_detach();
  // Set after detach, so a join that sees it finds the thread's work finished.
  g_core.ended.store(1);
  return nullptr;
}

// The application's CPU: the scenario's core number modulo the CPUs here.
int app_cpu() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) n = 1;
  // With 4 CPUs, core 0 maps to CPU 1 and core 3 maps to (3+1)%4 = 0. With one CPU the result is
  // always 0.
  return int((plat_board()->core + (n > 1 ? 1 : 0)) % n);
}
}  // namespace

int plat_core_thread_start(int (*fn)(void*), void* arg, size_t stack_bytes) {
  if (g_core.running) return -1;
  // The stack is at least 1 MB. It is mapped here and unmapped on a create failure or in join.
  if (stack_bytes < (1u << 20)) stack_bytes = 1u << 20;
  void* st = mmap(nullptr, stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (st == MAP_FAILED) return -1;
  g_core.fn = fn;
  g_core.arg = arg;
  g_core.stack = st;
  g_core.stack_size = stack_bytes;
  g_core.ended.store(0);
  pthread_attr_t at;
  pthread_attr_init(&at);
  pthread_attr_setstack(&at, st, stack_bytes);
  long ncpu = sysconf(_SC_NPROCESSORS_ONLN);
  // Pinning is done only with more than one CPU: the core thread goes to app_cpu, and the calling
  // thread to every other CPU.
  if (ncpu > 1) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(app_cpu(), &set);
    pthread_attr_setaffinity_np(&at, sizeof set, &set);
    // Keep the calling (launcher) thread off the application CPU.
    cpu_set_t others;
    CPU_ZERO(&others);
    for (long i = 0; i < ncpu && i < CPU_SETSIZE; i++)
      if (i != app_cpu()) CPU_SET(i, &others);
    pthread_setaffinity_np(pthread_self(), sizeof others, &others);
  }
  int rc = pthread_create(&g_core.th, &at, core_main, nullptr);
  pthread_attr_destroy(&at);
  if (rc != 0) {
    munmap(st, stack_bytes);
    return -1;
  }
  g_core.running = true;
  // Returns 1 on success, or -1 when a thread already runs or the mapping or create fails.
  return 1;
}

int plat_core_thread_join(unsigned timeout_ms) {
  if (!g_core.running) return 0;
  // Polls every 1 ms, with timeout_ms counting polls. A timeout of 0 fails at once unless the
  // thread has already ended. With no thread started it returns 0.
  for (unsigned waited = 0; !g_core.ended.load(); waited++) {
    if (waited >= timeout_ms) return -1;
    timespec d{0, 1000000};
    nanosleep(&d, nullptr);
  }
  pthread_join(g_core.th, nullptr);
  munmap(g_core.stack, g_core.stack_size);
  g_core.running = false;
  return 0;
}

int kernel_thread(int (*fn)(void*), void* arg, unsigned long) {
  // Gives a 2 MB stack and returns the start result (1 or -1).
  return plat_core_thread_start(fn, arg, 2u << 20);
}

pci_dev* pci_find_device(unsigned vendor, unsigned device, pci_dev* from) {
  // Any non-null from returns nullptr, so a search loop stops after the single board.
  if (from || vendor != 0x1172 || g_board_device == 0 || device != g_board_device) return nullptr;
  g_board_dev.device = uint16_t(device);
  return &g_board_dev;
}

void plat_pci_set_board_device(unsigned device) { g_board_device = device; }

namespace {
// The board's physical address space: range 0 holds the global memory of
// the four cores (128 MB each), range 1 the LNK bus, range 2 registers,
// link windows and crossbar.
constexpr uint32_t kR0 = 0x80000000u, kR0Len = 0x20000000u;
constexpr uint32_t kR1 = 0xA0000000u, kR1Len = 0x08000000u;
constexpr uint32_t kR2 = 0xB0000000u, kR2Len = 0x0C000000u;

bool is_board(const pci_dev* d) { return d == &g_board_dev && g_board_device != 0; }

struct Window {
  uint32_t phys, virt, len;
  bool memory;  // a board memory object (else a device window)
};

// What this core's application finds where: each window of the board as
// the layer provides it in this process.
int board_windows(Window* w) {
  // Core is masked to 0..3. Each core owns 128 MB of range 0: core 2 starts at 0x90000000.
  uint32_t core = uint32_t(plat_core_number()) & 3u;
  int n = 0;
  w[n++] = {kR0 + core * 0x08000000u + BRD_GLOBAL_MEM_BASE, BRD_GLOBAL_MEM_BASE, BRD_GLOBAL_MEM_SIZE, true};
  w[n++] = {kR0 + core * 0x08000000u, BRD_GLOBAL_MEM_UNCACHED, BRD_GLOBAL_MEM_OBJ_SIZE, true};
  w[n++] = {kR1, 0x08000000u, 0x08000000u, false};
  // One register page per core: core 1 gets kR2 + 0x1000.
  w[n++] = {kR2 + core * 0x1000u, 0x10000000u, 0x1000u, false};
  w[n++] = {kR2 + 0x01000000u, 0x11000000u, 0x01001000u, false};
  w[n++] = {kR2 + 0x02800000u, 0x12800000u, 0x1000u, false};
  w[n++] = {kR2 + 0x02C00000u, 0x12C00000u, 0x1000u, false};
  w[n++] = {kR2 + 0x04000000u, 0x14000000u, 0x200000u, false};
  w[n++] = {kR2 + 0x06000000u, 0x16000000u, 0x200000u, false};
  w[n++] = {kR2 + 0x05000000u, 0x15000000u, 0x200000u, false};
  w[n++] = {kR2 + 0x07000000u, 0x17000000u, 0x200000u, false};
  // One 4 MB link window per core: core 2 gets kR2 + 0x0A800000.
  w[n++] = {kR2 + 0x0A000000u + core * 0x400000u, 0x1A000000u, 0x400000u, false};
  w[n++] = {kR2 + 0x0B000000u, 0x1B000000u, 0x1000u, false};
  return n;
}

uintptr_t ioremap(uint32_t phys, uint32_t virt, uint32_t len) {
  if (!plat_mem_mapped() || len == 0) return 0;
  Window w[16];
  int n = board_windows(w);
  for (int i = 0; i < n; i++) {
    uint64_t p0 = w[i].phys, p1 = p0 + w[i].len;
    // The whole range must lie in one window, and the first containing window decides. For phys
    // kR1 + 0x1000, virt must be 0x08001000. Only device windows register offered models. The
    // result is 0 when memory is unmapped, len is 0, or nothing matches.
    if (phys < p0 || uint64_t(phys) + len > p1) continue;
    // The board offers this physical range at exactly one virtual place.
    if (uint64_t(virt) != uint64_t(w[i].virt) + (phys - p0)) return 0;
    if (!w[i].memory) plat_hw_map_window(virt, len);
    plat_ioremap_count++;
    return virt;
  }
  return 0;
}
}  // namespace

uint32_t pci_resource_start(const pci_dev* dev, int range) {
  if (!is_board(dev)) return 0;
  return range == 0 ? kR0 : range == 1 ? kR1 : range == 2 ? kR2 : 0;
}

uint32_t pci_resource_end(const pci_dev* dev, int range) {
  if (!is_board(dev)) return 0;
  // Ends are inclusive: range 0 ends at 0x9FFFFFFF. Unknown ranges give 0.
  return range == 0 ? kR0 + kR0Len - 1 : range == 1 ? kR1 + kR1Len - 1 : range == 2 ? kR2 + kR2Len - 1 : 0;
}

uintptr_t kv3720_ioremap_4M(uint32_t phys, uint32_t virt, uint32_t len, uint32_t) { return ioremap(phys, virt, len); }
uintptr_t kv3720_ioremap_4k(uint32_t phys, uint32_t virt, uint32_t len, uint32_t) { return ioremap(phys, virt, len); }

uint32_t plat_bios_mem_bytes(void) {
  uint64_t b = uint64_t(plat_board()->bios_mem_mb) << 20;
  // 4096 MB gives 2^32 bytes, which clamps to 0xFFFFFFFF.
  return b > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(b);
}
uint32_t plat_cache_kb(void) { return plat_board()->cache_kb; }

void interruptible_sleep_on_timeout(int ticks) {
  if (plat_time_virtual || ticks <= 0) return;
  // A tick is 10 ms. 150 ticks give 1.5e9 ns, which normalises to 1 s and 500000000 ns.
  timespec d{0, long(ticks) * 10000000L};
  while (d.tv_nsec >= 1000000000L) {
    d.tv_sec++;
    d.tv_nsec -= 1000000000L;
  }
  // On EINTR nanosleep has left the remaining time in d, so the loop sleeps only for the rest.
  while (nanosleep(&d, &d) != 0 && errno == EINTR) {
  }
}

void plat_idle_pause(void) {
  timespec d{0, 200000};  // 0.2 ms
  nanosleep(&d, nullptr);
}

// Both bounds are 0 while no core thread runs.
void plat_core_stack_bounds(uintptr_t* lo, uintptr_t* hi) {
  *lo = g_core.running ? uintptr_t(g_core.stack) : 0;
  *hi = g_core.running ? uintptr_t(g_core.stack) + g_core.stack_size : 0;
}

int i2c_add_driver(i2c_driver* d) {
  if (d) d->registered = 1;
  return 0;
}
int i2c_del_driver(i2c_driver* d) {
  if (d) d->registered = 0;
  return 0;
}

void set_intr_gate(unsigned vector, plat_gate_t entry) {
  if (vector < 256) plat_intr.gate[vector] = entry;
}
void mask_IO_APIC_irq(unsigned irq) {
  // There are 24 IO-APIC lines, one mask bit each; other numbers are ignored.
  if (irq < 24) plat_intr.ioapic_masked |= 1u << irq;
}
void unmask_IO_APIC_irq(unsigned irq) {
  if (irq < 24) plat_intr.ioapic_masked &= ~(1u << irq);
}
void plat_outb(uint8_t value, uint16_t port) {
  // Only ports 0x21 and 0xA1 are recorded; other ports are ignored.
  if (port == 0x21) plat_intr.pic_mask[0] = value;
  if (port == 0xA1) plat_intr.pic_mask[1] = value;
}
int iSetInterruptAffinity(unsigned irq, uint32_t core_mask) {
  // Returns 0 for irq 24 or above, or for the refused irq. After a reset the refused irq is -1, so
  // none is refused.
  if (irq >= 24 || int(irq) == plat_intr.affinity_refuse_irq) return 0;
  plat_intr.affinity[irq] = core_mask;
  return 1;
}
void plat_apic_set_tpr(uint32_t tpr) { plat_intr.apic_tpr = tpr; }
uint32_t plat_apic_get_tpr(void) { return plat_intr.apic_tpr; }
void plat_apic_mask_timer(int masked) { plat_intr.apic_timer_masked = masked; }
void plat_apic_eoi(void) { plat_intr.eoi_count++; }

void plat_intr_reset(void) {
  std::memset(&plat_intr, 0, sizeof plat_intr);
  for (unsigned i = 0; i < 24; i++) {
    // Line i gets vector 0x20 + i (irq 3 gets 0x23), and affinity 0xF for all four cores.
    plat_intr.irq_vector[i] = 0x20 + i;
    plat_intr.affinity[i] = 0xF;
  }
  plat_intr.affinity_refuse_irq = -1;
}

void plat_spin_lock(plat_spinlock* l) {
  uint32_t expected = 0;
  while (!l->v.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    // A failed exchange stores the value it saw in expected, so expected is reset to 0. The weak
    // form may also fail spuriously, which the loop absorbs.
    expected = 0;
    _mm_pause();
  }
}
void plat_spin_unlock(plat_spinlock* l) { l->v.store(0, std::memory_order_release); }

namespace {
struct IntrInit {
  // Runs the reset during static initialisation, so the defaults hold before any setup call.
  IntrInit() { plat_intr_reset(); }
} g_intr_init;
}  // namespace
