// Low-level interrupt entry and core take-over.
//
// The gate entries are what the core's interrupt signal calls (the layer's
// soft interrupt flag plays the processor's IF); the dispatcher reads the
// FPGA's number register, acknowledges the line by its class and calls the
// line's handler slot with the interrupted code's floating-point modes.
#include "rt/kv3720_llint.h"

#include "platform/board_scenario.h"
#include "platform/fpga.h"
#include "rt/brdlib_int.h"
#include "rt/kv3720_cfg.h"

#include <immintrin.h>

// Linker-provided bounds of the executable's text; interrupted_in_application compares against
// their addresses.
extern "C" char __executable_start;
extern "C" char etext;

// Set by iKvInitLlIrHandling: 5 on a first-generation board, 5 + core on a second-generation one.
// vDisableKvIrqEnableLinuxIrqs masks this interrupt line again.
int giKv3720Intnum = 0;
int giIoApicVec = 0;
// Written by every gate entry before dispatch, truncated to 32 bits. A nested entry overwrites it.
volatile uint32_t ulInterruptedEip = 0;
volatile int kv3720_isr_nesting_level = 0;
// Counts entries where the FPGA number register read 0; those entries are acknowledged and nothing
// is dispatched.
volatile uint32_t interrupt_flag_register_was_zero_counter = 0;
// The interrupted code's x87 control word, reloaded after fninit so that handlers run with the
// same precision and rounding. Each entry overwrites it.
volatile uint16_t fpu_control_word = 0;
void (*kv3720_host_reset_handler)(void) = nullptr;
void (*kv3720qc_asp_interrupt_function)(void) = nullptr;
plat_gate_t (*kv3720qc_asp_disable_function)(void) = nullptr;
int kv3720_link_port_virtual[4] = {0, 0, 0, 0};
void (*kv3720_lnk_ack_lock)(void) = nullptr;

namespace {
constexpr board_addr_t kFpga = BRD_FPGA_BASE;
// Status words of the four inter-core ports; each port's acknowledge word lies 8 bytes below its
// status word.
constexpr board_addr_t kIpiStatus[4] = {0x14080028u, 0x14180028u, 0x15080028u, 0x15180028u};
constexpr plat_gate_t kEntries[4] = {KvLlIrHandlerEntry0, KvLlIrHandlerEntry1, KvLlIrHandlerEntry2,
                                     KvLlIrHandlerEntry3};
constexpr plat_gate_t kAspEntries[3] = {kv3720qc_asp_L1IrHandler0, kv3720qc_asp_L1IrHandler1,
                                        kv3720qc_asp_L1IrHandler2};
int g_asp_gate_installed = 0;

// The generation comes from the board configuration, the one source that
// the processor-signature checks use too.
bool second_generation() { return plat_board_is_second_generation() != 0; }
int core_id() { return plat_core_number(); }

// fxsave and fxrstor need a 512-byte area aligned to 16 bytes.
struct alignas(16) FxArea {
  uint8_t b[512];
};

// Whether the interrupted address lies in the application's own code (on
// the board: above the kernel's addresses); a stop request from the host
// interrupt jumps back to the start-up thread only from there, never out of
// library code that may hold a lock.
bool interrupted_in_application(uint32_t ip) {
  // The range is half-open: etext itself counts as outside.
  return ip >= uint32_t(uintptr_t(&__executable_start)) && ip < uint32_t(uintptr_t(&etext));
}

// Runs one entry: records the interrupted address, dispatches. The timed
// lock's nesting state belongs to the interrupted level, so it is kept
// aside while the handlers run (their locks are measured on their own).
void gate_entry() {
  ulInterruptedEip = uint32_t(plat_interrupted_ip);
  uint32_t depth = brdlib_int_lock_depth;
  uint64_t start = brdlib_int_disable_start_time;
  // With the depth at 0, the handlers' own lock calls start at the outermost level; the saved
  // depth and start time are put back afterwards.
  brdlib_int_lock_depth = 0;
  iKvLlIsrHandler();
  brdlib_int_lock_depth = depth;
  brdlib_int_disable_start_time = start;
}
}  // namespace

uint16_t get_fpucw(void) {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

void set_fpucw(uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

void vKv3720AckIrq(void) {
  // 100 ns pause on the cycle counter (in virtual time the counter stands
  // still and the pause is empty).
  if (!plat_time_virtual) {
    // The wait is cpu_hz / 10^7 ticks; at 2.5 GHz that is 250 ticks, or 100 ns.
    uint64_t wait = plat_time_cpu_hz() / 10000000u;
    uint64_t t0 = plat_tsc_fenced();
    while (plat_tsc_fenced() - t0 < wait) _mm_pause();
  }
  plat_apic_eoi();
}

int iKvLlIsrHandler(void) {
  FxArea fx;
  // The whole FP/SSE state is saved, and pending x87 exceptions of the interrupted code are
  // cleared so that the handler's first FP instruction does not raise them.
  __builtin_ia32_fxsave64(fx.b);
  __asm__ volatile("fnclex");
  uint32_t reg = hw_rd32(kFpga + FPGA_REG_NUMBER);
  if (reg == 0) {
    interrupt_flag_register_was_zero_counter = interrupt_flag_register_was_zero_counter + 1;
    vKv3720AckIrq();
    __builtin_ia32_fxrstor64(fx.b);
    return 0;
  }
  fpu_control_word = get_fpucw();
  __asm__ volatile("fninit");
  set_fpucw(fpu_control_word);

  int n = int(reg >> 27);
  uint32_t bit = 1u << (n - 1);
  bool call = true;
  unsigned sub = 0;
  if (n >= 13 && n <= 16) {
    int port = n - 13;
    board_addr_t status = kv3720_link_port_virtual[port] ? 0x1A080028u + uint32_t(port) * 0x100000u : kIpiStatus[port];
    uint32_t s = hw_rd32(status) >> 28;
    if (s == 0) {
      call = false;
    } else {
      sub = s - 1;
      hw_wr32(status - 8, 1u << sub);  // acknowledge word: base + 0x20
    }
  }
  kv3720_cfg_section_t* cfg = kv3720_cfg();
  if (n == 2) cfg->wd_int_counter = cfg->wd_int_counter + 1;
  if (n >= 3 && n <= 10) {
    if (kv3720_lnk_ack_lock) kv3720_lnk_ack_lock();
    hw_wr32(kFpga + FPGA_REG_LNK_ACK, bit);
  } else if (n < 13 || n > 17) {
    hw_wr32(kFpga + FPGA_REG_FLAG, bit);
  }
  kv3720_isr_nesting_level = kv3720_isr_nesting_level + 1;
  if (n != 17) vKv3720AckIrq();
  hw_sfence();

  if (call) {
    if (n == 18) {
      if (cfg->stop_word == KV3720_STOP_REQUEST && interrupted_in_application(ulInterruptedEip) &&
          kv3720_host_reset_handler)
        kv3720_host_reset_handler();
      if (cfg->host_subint == 1) {
        if (kv3720_host_reset_handler) kv3720_host_reset_handler();
      } else if (ptVecTable[18]) {
        ptVecTable[18](0);
      }
    } else if (n < KV3720_NUM_VECTORS && ptVecTable[n]) {
      ptVecTable[n](sub);
    }
  }
  if (n == 17) vKv3720AckIrq();
  // Interrupts are disabled before the nesting count drops and the FP state is restored, since a
  // handler may have enabled them.
  plat_irq_disable();
  kv3720_isr_nesting_level = kv3720_isr_nesting_level - 1;
  __builtin_ia32_fxrstor64(fx.b);
  return 0;
}

void KvLlIrHandlerEntry0(void) { gate_entry(); }
void KvLlIrHandlerEntry1(void) { gate_entry(); }
void KvLlIrHandlerEntry2(void) { gate_entry(); }
void KvLlIrHandlerEntry3(void) { gate_entry(); }

// The ASP path uses the same FP save, clear and control-word handling, but reads no FPGA register
// and sends the end of interrupt before calling the registered function.
int kv3720qc_asp_L2IsrHandler(void) {
  FxArea fx;
  __builtin_ia32_fxsave64(fx.b);
  __asm__ volatile("fnclex");
  fpu_control_word = get_fpucw();
  __asm__ volatile("fninit");
  set_fpucw(fpu_control_word);
  kv3720_isr_nesting_level = kv3720_isr_nesting_level + 1;
  plat_apic_eoi();
  if (kv3720qc_asp_interrupt_function) kv3720qc_asp_interrupt_function();
  plat_irq_disable();
  kv3720_isr_nesting_level = kv3720_isr_nesting_level - 1;
  __builtin_ia32_fxrstor64(fx.b);
  return 0;
}

// One entry per core 0..2, matching vectors 244..246 in kv3720qc_asp_interrupt_register.
void kv3720qc_asp_L1IrHandler0(void) { ulInterruptedEip = uint32_t(plat_interrupted_ip); kv3720qc_asp_L2IsrHandler(); }
void kv3720qc_asp_L1IrHandler1(void) { ulInterruptedEip = uint32_t(plat_interrupted_ip); kv3720qc_asp_L2IsrHandler(); }
void kv3720qc_asp_L1IrHandler2(void) { ulInterruptedEip = uint32_t(plat_interrupted_ip); kv3720qc_asp_L2IsrHandler(); }

void vConfigHtIrq(void) {
  uint32_t core = uint32_t(core_id());
  hw_wr32(kFpga + FPGA_REG_HT_HEADER0, 0x20000128u);
  // The core appears in the low byte and as 0xF0 + core in bits 8..15; core 2 gives 0xFDF8F202.
  // The vector 0xF0 + core matches the one iKvInitLlIrHandling installs on a second-generation
  // board.
  hw_wr32(kFpga + FPGA_REG_HT_HEADER1, 0xFDF80000u | ((0xF0u + core) << 8) | core);
  hw_wr32(kFpga + FPGA_REG_HT_HEADER2, 0);
  hw_sfence();
}

// The caller holds sgtBusyCoreLock. A count of 0 becomes 4. The result is the lowest other
// non-busy core among the first n, or the calling core when none is free. Only the calling core is
// marked busy: with core 1 calling and busy flags 1,1,0,0, core 2 is returned.
int iIrRRGetAndAllocDestCore(void) {
  int self = core_id();
  uint32_t n = kv3720_cfg()->irq_reroute_cores;
  if (n == 0) n = 4;
  if (n > 4) n = 4;  // the busy-core table has four entries
  printk("(iGetAndAllocDestCore): current core is %d\n", self);
  int dest = self;
  for (int c = 0; c < int(n); c++) {
    if (c == self) continue;
    printk("(iGetAndAllocDestCore): checking core %d\n", c);
    if (sgaiBusyCore[c] == 0) {
      dest = c;
      printk("(iGetAndAllocDestCore): succeded on core %d\n", c);
      break;
    }
  }
  if (self >= 0 && self < 4) sgaiBusyCore[self] = 1;
  return dest;
}

int iIrRRReleaseCurrentCore(void) {
  int self = core_id();
  // Clears only the calling core's busy flag, for cores 0..3.
  if (self >= 0 && self < 4) sgaiBusyCore[self] = 0;
  return self;
}

int iRerouteInterrupts(int core) {
  static const unsigned irqs[3] = {0, 4, 14};
  for (unsigned irq : irqs) {
    if (iSetInterruptAffinity(irq, 1u << (core & 31)) != 1) {
      printk("(iKvInitLlIrHandling): Error rerouting interrupt %d. System halted.\n", int(irq));
      return 0;
    }
  }
  printk("(iKvInitLlIrHandling): #### Rerouted interrupts to core %d.\n", core);
  return 1;
}

// The vector and save tables are cleared before the board search, so they are empty even when no
// board is found. A missing board returns 1; every other path returns 0, including an unsupported
// core.
int iKvInitLlIrHandling(void) {
  bool gen2 = second_generation();
  if (gen2) {
    printk("\n(init ll): kv3720-4 detected. Initializing KV-FPGA HT IRQ header\n");
    vConfigHtIrq();
    plat_spin_lock(&sgtBusyCoreLock);
    int dest = iIrRRGetAndAllocDestCore();
    int ok = iRerouteInterrupts(dest);
    plat_spin_unlock(&sgtBusyCoreLock);
    if (!ok) printk("\n(INIT_IR_HANDLING): ERROR rerouting Interrupts!\n");
  }
  kv3720_isr_nesting_level = 0;
  for (int i = 0; i < KV3720_NUM_VECTORS; i++) {
    ptVecTable[i] = nullptr;
    ptSaveRegTable[i] = 0;
  }
  // The first device ID is tried first and the second only when the first is absent; only the
  // second is logged.
  pci_dev* dev = pci_find_device(0x1172, 0x0560, nullptr);
  if (!dev) {
    dev = pci_find_device(0x1172, 0x3720, nullptr);
    if (dev) printk("(init ll): board found at bus %d devfn %d\n", int(dev->bus), int(dev->devfn));
  }
  if (!dev) return 1;

  int core = core_id();
  plat_gate_t entry = nullptr;
  if (!gen2) {
    giKv3720Intnum = 5;
    giIoApicVec = int(plat_intr.irq_vector[5]);
    entry = KvLlIrHandlerEntry0;
    for (unsigned irq = 0; irq < 24; irq++)
      if (irq != 5) mask_IO_APIC_irq(irq);
    unmask_IO_APIC_irq(5);
  } else if (core >= 0 && core <= 3) {
    giKv3720Intnum = 5 + core;
    giIoApicVec = 0xF0 + core;
    entry = kEntries[core];
  } else {
    printk("low_level_int: unsupported processor core id (uiProcId=%d)", core);
  }
  if (entry) {
    set_intr_gate(unsigned(giIoApicVec), entry);
    plat_irq_set_entry(entry);
  }
  printk("(init ll): core %d vector 0x%x irq %d\n", core, giIoApicVec, giKv3720Intnum);
  plat_apic_mask_timer(1);
  if (!gen2) {
    // giKv3720Intnum is always 5 on this branch, so the mask 0xDF goes to port 0x21 and the other
    // branch is not reached.
    if (giKv3720Intnum >= 8) {
      plat_outb(0xFB, 0x21);
      plat_outb(uint8_t(~(1u << (giKv3720Intnum - 8))), 0xA1);
    } else {
      plat_outb(uint8_t(~(1u << giKv3720Intnum)), 0x21);
    }
  } else {
    uint32_t ht = hw_rd32(kFpga + FPGA_REG_HT_MASK);
    // Clearing this core's bit lets the board interrupt reach it. The task priority 0xEF is set,
    // and the IO-APIC lines other than 0, 4, 10 and 14 are masked.
    hw_wr32(kFpga + FPGA_REG_HT_MASK, ht & ~(1u << (core & 31)));
    plat_apic_set_tpr(0xEF);
    for (unsigned irq = 1; irq < 24; irq++)
      if (irq != 4 && irq != 10 && irq != 14) mask_IO_APIC_irq(irq);
  }
  // Clean x87 unit, all SIMD exceptions masked, round to nearest.
  __asm__ volatile("fninit");
  _mm_setcsr(0x1F80);
  return 0;
}

void vDisableKvIrqEnableLinuxIrqs(void) {
  int core = core_id();
  if (second_generation()) {
    uint32_t ht = hw_rd32(kFpga + FPGA_REG_HT_MASK);
    hw_wr32(kFpga + FPGA_REG_HT_MASK, ht | (1u << (core & 31)));
  } else {
    mask_IO_APIC_irq(unsigned(giKv3720Intnum));
    unmask_IO_APIC_irq(0);
    unmask_IO_APIC_irq(4);
    unmask_IO_APIC_irq(14);
  }
  // The board interrupt no longer reaches the core.
  plat_irq_set_entry(nullptr);
  printk("(ll int): task priority 0x%x -> 0\n", plat_apic_get_tpr());
  plat_apic_set_tpr(0);
  plat_apic_mask_timer(0);
  for (unsigned irq = 0; irq < 24; irq++)
    if (int(irq) != giKv3720Intnum && irq != 0 && irq != 4 && irq != 14) unmask_IO_APIC_irq(irq);
  // The gate returned by the disable function replaces the ASP gate on vector 244 + core.
  if (kv3720qc_asp_disable_function && core >= 0 && core <= 2) {
    plat_gate_t g = kv3720qc_asp_disable_function();
    set_intr_gate(244u + unsigned(core), g);
  }
}

// Both functions are stored even when the check fails; the vector must equal 244 + core on cores
// 0..2, so core 1 needs 245.
int kv3720qc_asp_interrupt_register(void (*function)(void), plat_gate_t (*disable_function)(void), int vector) {
  kv3720qc_asp_interrupt_function = function;
  kv3720qc_asp_disable_function = disable_function;
  int core = core_id();
  if (core < 0 || core > 2 || vector != 244 + core) return -1;
  set_intr_gate(unsigned(vector), kAspEntries[core]);
  g_asp_gate_installed = 1;
  return 0;
}
