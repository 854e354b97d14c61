// The board kernel's offerings to the real-time side (see board_kernel.h).
#include "platform/board_kernel.h"
#include "platform/board_irq.h"
#include "platform/board_log.h"
#include "platform/board_scenario.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#include <immintrin.h>

plat_intr_record plat_intr;
volatile int sgaiBusyCore[4];
plat_spinlock sgtBusyCoreLock;

namespace {
unsigned g_board_device = 0x560;
pci_dev g_board_dev{0x1172, 0x560, 1, 0x08};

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
  plat_core_attach();
  g_core.fn(g_core.arg);
  plat_core_detach();
  g_core.ended.store(1);
  return nullptr;
}

// The application's CPU: the scenario's core number modulo the CPUs here.
int app_cpu() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) n = 1;
  return int((plat_board()->core + (n > 1 ? 1 : 0)) % n);
}
}  // namespace

int plat_core_thread_start(int (*fn)(void*), void* arg, size_t stack_bytes) {
  if (g_core.running) return -1;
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
  return 1;
}

int plat_core_thread_join(unsigned timeout_ms) {
  if (!g_core.running) return 0;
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
  return plat_core_thread_start(fn, arg, 2u << 20);
}

pci_dev* pci_find_device(unsigned vendor, unsigned device, pci_dev* from) {
  if (from || vendor != 0x1172 || g_board_device == 0 || device != g_board_device) return nullptr;
  g_board_dev.device = uint16_t(device);
  return &g_board_dev;
}

void plat_pci_set_board_device(unsigned device) { g_board_device = device; }

void set_intr_gate(unsigned vector, plat_gate_t entry) {
  if (vector < 256) plat_intr.gate[vector] = entry;
}
void mask_IO_APIC_irq(unsigned irq) {
  if (irq < 24) plat_intr.ioapic_masked |= 1u << irq;
}
void unmask_IO_APIC_irq(unsigned irq) {
  if (irq < 24) plat_intr.ioapic_masked &= ~(1u << irq);
}
void plat_outb(uint8_t value, uint16_t port) {
  if (port == 0x21) plat_intr.pic_mask[0] = value;
  if (port == 0xA1) plat_intr.pic_mask[1] = value;
}
int iSetInterruptAffinity(unsigned irq, uint32_t core_mask) {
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
    plat_intr.irq_vector[i] = 0x20 + i;
    plat_intr.affinity[i] = 0xF;
  }
  plat_intr.affinity_refuse_irq = -1;
}

void plat_spin_lock(plat_spinlock* l) {
  uint32_t expected = 0;
  while (!l->v.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    expected = 0;
    _mm_pause();
  }
}
void plat_spin_unlock(plat_spinlock* l) { l->v.store(0, std::memory_order_release); }

namespace {
struct IntrInit {
  IntrInit() { plat_intr_reset(); }
} g_intr_init;
}  // namespace
