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
