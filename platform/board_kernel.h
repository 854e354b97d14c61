// What the board's Linux kernel and its interrupt hardware offer the
// real-time side, played by the layer. Hardware effects that have no
// meaning in a user process (IO-APIC masks, 8259 masks, local APIC task
// priority, interrupt affinity) are recorded so tests can check them; the
// gate of the board interrupt is real: it becomes the entry that the
// core's interrupt signal calls.
#pragma once
#include <atomic>
#include <cstdint>

// ---- core thread ("kernel_thread") ---------------------------------------

// Starts the core thread: an mmap'd stack of stack_bytes (at least 1 MB),
// pinned to the application CPU, attached as the core before fn runs.
// Returns a positive thread number, or -1. Background.
int plat_core_thread_start(int (*fn)(void*), void* arg, size_t stack_bytes);
// Waits up to timeout_ms for the core thread to end; 0 when it ended, -1
// on time-out. Background (launcher).
int plat_core_thread_join(unsigned timeout_ms);
// The Linux call the start-up uses; flags are ignored. Returns the thread
// number or -1.
int kernel_thread(int (*fn)(void*), void* arg, unsigned long flags);

// ---- PCI -------------------------------------------------------------------
struct pci_dev {
  uint16_t vendor, device;
  uint8_t bus, devfn;
};
// The board's FPGA (0x1172:0x0560) when the scenario has it; nullptr else.
pci_dev* pci_find_device(unsigned vendor, unsigned device, pci_dev* from);
// Scenario switch for tests: 0 no board device, 0x560 or 0x3720.
void plat_pci_set_board_device(unsigned device);
// Ranges 0..2 of the board's function (global memory of all cores, LNK
// bus, registers and link windows); start and end (inclusive) as the
// board's physical addresses, 0 for any other range or device.
uint32_t pci_resource_start(const pci_dev* dev, int range);
uint32_t pci_resource_end(const pci_dev* dev, int range);

// ---- fixed-address mappings ----------------------------------------------
// Maps [phys, phys + len) at virt and returns the virtual address obtained
// (virt on success, 0 when the range is not one the board offers at that
// address for this core). Memory windows are the board memory objects
// (mapped by the layer when the board came up); device windows are the
// reserved ranges whose device models become reachable with the mapping.
// Background, start-up.
uintptr_t kv3720_ioremap_4M(uint32_t phys, uint32_t virt, uint32_t len, uint32_t flags);
uintptr_t kv3720_ioremap_4k(uint32_t phys, uint32_t virt, uint32_t len, uint32_t flags);
// Windows mapped so far (for tests).
extern uint32_t plat_ioremap_count;

// ---- kernel facts and services -------------------------------------------
// Physical memory the BIOS reports (bytes) and the boot processor's cache
// (KB), from the board configuration. Either context.
uint32_t plat_bios_mem_bytes(void);
uint32_t plat_cache_kb(void);
// Sleeps ticks scheduler ticks of 10 ms (none in virtual time). Background.
void interruptible_sleep_on_timeout(int ticks);
// A short pause of a loop that only polls (exit loop, stand-in background):
// gives the CPU away briefly. Either context (nanosleep is signal-safe).
void plat_idle_pause(void);
// Bounds of the core thread's own stack (0, 0 without a core thread).
void plat_core_stack_bounds(uintptr_t* lo, uintptr_t* hi);

// I2C drivers of the board kernel: registration is recorded.
struct i2c_driver {
  const char* name;
  int registered;
};
int i2c_add_driver(i2c_driver* d);   // 0
int i2c_del_driver(i2c_driver* d);   // 0

// ---- interrupt hardware (recorded) ------------------------------------------
typedef void (*plat_gate_t)(void);
struct plat_intr_record {
  plat_gate_t gate[256];          // set_intr_gate
  uint32_t ioapic_masked;         // bit i: IO-APIC IRQ i masked (0..23)
  uint8_t pic_mask[2];            // 8259 master (0x21) and slave (0xA1)
  uint32_t apic_tpr;
  int apic_timer_masked;
  uint64_t eoi_count;
  uint32_t affinity[24];          // iSetInterruptAffinity
  int affinity_refuse_irq;        // -1: accept every change; else refuse that IRQ
  unsigned irq_vector[24];        // the operating system's IRQ-to-vector table
};
extern plat_intr_record plat_intr;

void set_intr_gate(unsigned vector, plat_gate_t entry);
void mask_IO_APIC_irq(unsigned irq);
void unmask_IO_APIC_irq(unsigned irq);
void plat_outb(uint8_t value, uint16_t port);
int iSetInterruptAffinity(unsigned irq, uint32_t core_mask);
// Local APIC: task priority, LVT timer mask, end of interrupt.
void plat_apic_set_tpr(uint32_t tpr);
uint32_t plat_apic_get_tpr(void);
void plat_apic_mask_timer(int masked);
void plat_apic_eoi(void);
// Resets the record to a booted kernel's state (nothing masked, vectors
// 0x20 + irq, every affinity change accepted).
void plat_intr_reset(void);

// ---- board-kernel tables shared by the cores' applications ------------------
struct plat_spinlock {
  std::atomic<uint32_t> v{0};
};
void plat_spin_lock(plat_spinlock* l);
void plat_spin_unlock(plat_spinlock* l);

extern volatile int sgaiBusyCore[4];
extern plat_spinlock sgtBusyCoreLock;
// Owner of the on-board serial port: core number + 1, 0 = free.
extern volatile int ser3720_owner;
