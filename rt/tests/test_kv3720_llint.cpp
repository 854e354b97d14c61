// Low-level interrupt entry: dispatch, pending replay, nesting, line
// classes, host interrupt and core take-over.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/board_scenario.h"
#include "platform/fpga.h"
#include "rt/brdlib_int.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_llint.h"
#include "rt/tests/kit/board_kit.h"

namespace {

std::vector<int> g_calls;  // line * 100 + sub, in call order
std::vector<int> g_levels;

void record(int line, unsigned sub) {
  g_calls.push_back(line * 100 + int(sub));
  g_levels.push_back(int(kv3720_isr_nesting_level));
}
void h11(unsigned sub) { record(11, sub); }
void h12(unsigned sub) { record(12, sub); }
void h13(unsigned sub) { record(13, sub); }
void h18(unsigned sub) { record(18, sub); }
uint64_t g_eoi_in_handler;
// Captures the end-of-interrupt count seen inside the handler, so the test can show that the EOI
// is sent only after the handler returns.
void h17(unsigned sub) {
  g_eoi_in_handler = plat_intr.eoi_count;
  record(17, sub);
}
int g_resets;
void host_reset() { g_resets++; }

// Line 11's handler enables interrupts like the scheduler does around a
// task, and a more urgent line arrives meanwhile.
void h11_nesting(unsigned sub) {
  record(11, sub);
  plat_irq_enable();
  fpga_raise_line(12);
  plat_irq_disable();
}

class LlInt : public ::testing::Test {
 protected:
  void SetUp() override {
    brdkit_core_attach();
    brdkit_reset_interrupts();
    plat_intr_reset();
    // Every test starts on a second-generation board as core 0, so the installation
    // SecondGenerationInstallation inspects is the one SetUp made.
    brd_scenario s = *plat_board();
    s.generation = 2;
    s.core = 0;
    plat_board_set(&s);
    kv3720_cfg()->stop_word = 0;
    kv3720_cfg()->host_subint = 0;
    kv3720_cfg()->wd_int_counter = 0;
    ASSERT_EQ(iKvInitLlIrHandling(), 0);
    g_calls.clear();
    g_levels.clear();
    g_calls.reserve(64);  // handlers run in signal context: no allocation there
    g_levels.reserve(64);
    g_resets = 0;
    // Installed after iKvInitLlIrHandling, and cleared again in TearDown so that no later test
    // calls into this fixture's counter.
    kv3720_host_reset_handler = host_reset;
  }
  void TearDown() override {
    // Several tests enable interrupts, and an ASSERT that fails returns before they are disabled
    // again.
    plat_irq_disable();
    kv3720_host_reset_handler = nullptr;
  }
};

TEST_F(LlInt, PendingLineDispatchedOnceAtUnlock) {
  kv3720_set_interrupt_vector(11, h11, 1);
  kv3720_enable_hardware_int(11);
  // Raised with interrupts disabled: held until they are enabled.
  fpga_raise_line(11);
  EXPECT_TRUE(g_calls.empty());
  plat_irq_enable();
  ASSERT_EQ(g_calls, std::vector<int>{1100});
  // Raised inside a lock: dispatched exactly once at the unlock.
  uint32_t l = brdlib_int_lock();
  fpga_raise_line(11);
  EXPECT_EQ(g_calls.size(), 1u);
  brdlib_int_unlock(l);
  EXPECT_EQ(g_calls, (std::vector<int>{1100, 1100}));
  plat_irq_disable();
  plat_irq_enable();
  EXPECT_EQ(g_calls.size(), 2u);  // not replayed again
  EXPECT_EQ(kv3720_get_interrupt_flag(11), 0);
  EXPECT_EQ(interrupt_flag_register_was_zero_counter, 0u);
}

TEST_F(LlInt, HandlerThatEnablesInterruptsSeesNestedLine) {
  kv3720_set_interrupt_vector(11, h11_nesting, 1);
  kv3720_set_interrupt_vector(12, h12, 1);
  kv3720_enable_hardware_int_bm((1u << 10) | (1u << 11));
  plat_irq_enable();
  fpga_raise_line(11);
  EXPECT_EQ(g_calls, (std::vector<int>{1100, 1200}));
  EXPECT_EQ(g_levels, (std::vector<int>{1, 2}));
  EXPECT_EQ(kv3720_isr_nesting_level, 0);
  EXPECT_EQ(plat_int_flag, 1);
}

TEST_F(LlInt, MaskedLineWaitsForItsMask) {
  kv3720_set_interrupt_vector(11, h11, 1);
  plat_irq_enable();
  fpga_raise_line(11);
  EXPECT_TRUE(g_calls.empty());
  kv3720_enable_hardware_int(11);
  EXPECT_EQ(g_calls, std::vector<int>{1100});
}

TEST_F(LlInt, SignalFromAnotherThreadIsDispatchedOnTheCore) {
  kv3720_set_interrupt_vector(18, h18, 1);
  kv3720_enable_hardware_int(18);
  plat_irq_enable();
  std::thread t([] { fpga_raise_line(18); });
  t.join();
  // The signal comes from another thread, so its arrival on this thread is not synchronous. The
  // loop waits up to two million pauses for the handler to run.
  for (int i = 0; i < 2000000 && g_calls.empty(); i++) __builtin_ia32_pause();
  plat_irq_disable();
  EXPECT_EQ(g_calls, std::vector<int>{1800});
}

TEST_F(LlInt, EmptyNumberRegisterCountsAndCallsNothing) {
  uint32_t before = interrupt_flag_register_was_zero_counter;
  uint64_t eoi = plat_intr.eoi_count;
  // Called directly with no line raised. The entry finds an empty flag register, counts it and
  // still sends one end of interrupt.
  iKvLlIsrHandler();
  EXPECT_EQ(interrupt_flag_register_was_zero_counter, before + 1);
  EXPECT_EQ(plat_intr.eoi_count, eoi + 1);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(LlInt, WatchdogLineCountedInTheSection) {
  kv3720_enable_hardware_int(2);
  plat_irq_enable();
  fpga_raise_line(2);
  fpga_raise_line(2);
  EXPECT_EQ(kv3720_cfg()->wd_int_counter, 2u);
}

TEST_F(LlInt, SerialLineGetsEndOfInterruptAfterItsHandler) {
  kv3720_set_interrupt_vector(17, h17, 1);
  kv3720_set_interrupt_vector(11, h11, 1);
  kv3720_enable_hardware_int(17);
  uint64_t eoi = plat_intr.eoi_count;
  fpga_raise_line(17);
  // The line is raised with interrupts disabled and the entry is called directly, so the EOI count
  // is read around exactly one dispatch.
  iKvLlIsrHandler();
  EXPECT_EQ(g_eoi_in_handler, eoi);
  EXPECT_EQ(plat_intr.eoi_count, eoi + 1);
  EXPECT_EQ(kv3720_get_interrupt_flag(17), 1);  // the serial port clears its own source
  fpga_write(FPGA_REG_FLAG, 1u << 16);
}

TEST_F(LlInt, HostInterruptStopRequestAndSubint) {
  kv3720_set_interrupt_vector(18, h18, 1);
  kv3720_enable_hardware_int(18);
  kv3720_cfg()->stop_word = KV3720_STOP_REQUEST;
  // Interrupted outside the application's code: no stop, the slot runs.
  plat_interrupted_ip = 0x10;
  fpga_raise_line(18);
  KvLlIrHandlerEntry0();
  EXPECT_EQ(g_resets, 0);
  EXPECT_EQ(g_calls, std::vector<int>{1800});
  // Inside the application: the reset handler, then the slot.
  plat_interrupted_ip = reinterpret_cast<uintptr_t>(&h12);
  fpga_raise_line(18);
  KvLlIrHandlerEntry0();
  EXPECT_EQ(g_resets, 1);
  EXPECT_EQ(g_calls.size(), 2u);
  // host_subint 1: the reset handler instead of the slot.
  kv3720_cfg()->stop_word = 0;
  kv3720_cfg()->host_subint = 1;
  fpga_raise_line(18);
  KvLlIrHandlerEntry0();
  EXPECT_EQ(g_resets, 2);
  EXPECT_EQ(g_calls.size(), 2u);
}

// A link-port register model for line 13 (port 0).
uint32_t g_ipi_status, g_ipi_ack;
uint32_t ipi_rd(uint32_t off, int) { return off == 0x28 ? g_ipi_status : 0; }
void ipi_wr(uint32_t off, uint32_t v, int) {
  if (off == 0x20) g_ipi_ack = v;
}
const plat_hw_model kIpi = {"ipi0", 0x14080000u, 0x100, ipi_rd, ipi_wr};

TEST_F(LlInt, LinkPortSubInterrupt) {
  ASSERT_EQ(plat_hw_register(&kIpi), 0);
  kv3720_set_interrupt_vector(13, h13, 1);
  kv3720_enable_hardware_int(13);
  g_ipi_status = 0;
  fpga_raise_line(13);
  iKvLlIsrHandler();
  EXPECT_TRUE(g_calls.empty());
  // With status 0 nothing is dispatched. With status 3 << 28 the handler must receive sub 2 and
  // the port an acknowledge of 4.
  g_ipi_status = 3u << 28;
  iKvLlIsrHandler();
  EXPECT_EQ(g_calls, std::vector<int>{1302});
  EXPECT_EQ(g_ipi_ack, 4u);
  fpga_write(FPGA_REG_FLAG, 1u << 12);
}

TEST_F(LlInt, SecondPathVectorMustMatchTheCore) {
  // Only vector 244 is accepted on this core; 245 is refused with -1.
  EXPECT_EQ(kv3720qc_asp_interrupt_register(nullptr, nullptr, 245), -1);
  EXPECT_EQ(kv3720qc_asp_interrupt_register(nullptr, nullptr, 244), 0);
  EXPECT_EQ(plat_intr.gate[244], kv3720qc_asp_L1IrHandler0);
  kv3720qc_asp_interrupt_register(nullptr, nullptr, 245);
}

TEST_F(LlInt, SecondGenerationInstallation) {
  EXPECT_EQ(giKv3720Intnum, 5);
  EXPECT_EQ(giIoApicVec, 0xF0);
  EXPECT_EQ(plat_intr.gate[0xF0], KvLlIrHandlerEntry0);
  EXPECT_EQ(plat_intr.apic_tpr, 0xEFu);
  EXPECT_EQ(plat_intr.apic_timer_masked, 1);
  EXPECT_EQ(fpga_read(FPGA_REG_HT_HEADER1), 0xFDF8F000u);
  EXPECT_EQ(fpga_read(FPGA_REG_HT_MASK) & 1u, 0u);
  EXPECT_EQ(plat_intr.ioapic_masked & ((1u << 4) | (1u << 10) | (1u << 14) | 1u), 0u);
  EXPECT_NE(plat_intr.ioapic_masked & (1u << 5), 0u);
  vDisableKvIrqEnableLinuxIrqs();
  EXPECT_EQ(plat_intr.apic_tpr, 0u);
  EXPECT_NE(fpga_read(FPGA_REG_HT_MASK) & 1u, 0u);
  // The board interrupt no longer reaches the core.
  kv3720_set_interrupt_vector(11, h11, 1);
  kv3720_enable_hardware_int(11);
  plat_irq_enable();
  fpga_raise_line(11);
  EXPECT_TRUE(g_calls.empty());
  plat_irq_disable();
  fpga_write(FPGA_REG_FLAG, 1u << 10);
  plat_spin_lock(&sgtBusyCoreLock);
  iIrRRReleaseCurrentCore();
  plat_spin_unlock(&sgtBusyCoreLock);
}

TEST_F(LlInt, GenerationComesFromTheBoardConfigurationAlone) {
  // A first-generation board: IRQ 5 through the IO-APIC, whatever the
  // section's board_version word says; CPUID agrees with the same source.
  brd_scenario s = *plat_board();
  s.generation = 1;
  plat_board_set(&s);
  kv3720_cfg()->board_version = 7;
  plat_intr_reset();
  ASSERT_EQ(iKvInitLlIrHandling(), 0);
  EXPECT_EQ(giKv3720Intnum, 5);
  EXPECT_EQ(giIoApicVec, 0x25);
  // Only bit 5 of the first PIC mask is clear, so IRQ 5 is the one unmasked line.
  EXPECT_EQ(plat_intr.pic_mask[0], uint8_t(~(1u << 5)));
  EXPECT_NE(plat_cpuid_eax(0x80000001u) & 0x0FF00F00u, 0x00100F00u);
  s.generation = 2;
  plat_board_set(&s);
  EXPECT_EQ(plat_cpuid_eax(0x80000001u) & 0x0FF00F00u, 0x00100F00u);
  // Restores board_version from the platform, because the section outlives this test.
  kv3720_cfg()->board_version = plat_board_version();
}

TEST_F(LlInt, ReroutingSkipsBusyCores) {
  plat_spin_lock(&sgtBusyCoreLock);
  iIrRRReleaseCurrentCore();
  sgaiBusyCore[1] = 1;
  sgaiBusyCore[2] = 1;
  kv3720_cfg()->irq_reroute_cores = 0;
  // With cores 1 and 2 busy and irq_reroute_cores 0, the first free core is 3, and the call also
  // marks the current core 0 busy again.
  EXPECT_EQ(iIrRRGetAndAllocDestCore(), 3);
  EXPECT_EQ(sgaiBusyCore[0], 1);
  // Returns 1 after pointing IRQ 14's affinity at core 3 alone, and 0 once the platform refuses
  // IRQ 4.
  EXPECT_EQ(iRerouteInterrupts(3), 1);
  EXPECT_EQ(plat_intr.affinity[14], 1u << 3);
  plat_intr.affinity_refuse_irq = 4;
  EXPECT_EQ(iRerouteInterrupts(3), 0);
  // Frees cores 0 to 2 before unlocking, so later tests start with no busy core.
  for (int c = 0; c < 3; c++) sgaiBusyCore[c] = 0;
  plat_spin_unlock(&sgtBusyCoreLock);
}

TEST_F(LlInt, NoBoardDeviceReturnsOne) {
  // With no board device found, the initialisation returns 1. The device is set back before the
  // next initialisation, which must then succeed.
  plat_pci_set_board_device(0);
  EXPECT_EQ(iKvInitLlIrHandling(), 1);
  plat_pci_set_board_device(0x3720);
  EXPECT_EQ(iKvInitLlIrHandling(), 0);
  plat_pci_set_board_device(0x560);
}

}  // namespace
