// Divide-error skip and floating-point underflow modes on the core thread
// of a child process.
#include <gtest/gtest.h>

#include <cfenv>
#include <xmmintrin.h>

#include "platform/board.h"
#include "platform/fpga.h"
#include "rt/brdlib_int.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_llint.h"
#include "rt/kv3720_exc.h"
#include "rt/tests/kit/board_kit.h"
#include "rt/tests/kit/child_kit.h"
#include "rt/tests/kit/runtime_kit.h"

namespace {

// Runs in each child before any division or interrupt. The low-level interrupt entry is installed
// before exception handling, and the handlers are then set up on top of it.
void core_up() {
  brdkit_runtime_up();
  brdkit_core_attach();
  brdkit_reset_interrupts();
  iKvInitLlIrHandling();
  kv_exception_handling_init();
}

// Each division divides by zero with a known encoding and then sets the
// result to 1: it is 1 only when execution resumed right behind the
// division.
int div_reg32() {
  // ok starts at 0 and is set to 1 only by the instruction after the division. A handler that
  // resumes anywhere else, or never resumes, leaves 0.
  int ok = 0;
  __asm__ volatile("xor %%ecx, %%ecx\n\tmov $5, %%eax\n\tcltd\n\t.byte 0xF7, 0xF9\n\tmovl $1, %0"
                   : "=r"(ok) : : "eax", "ecx", "edx", "cc");
  return ok;
}
int div_rex64() {
  int ok = 0;
  __asm__ volatile("xor %%ecx, %%ecx\n\tmov $5, %%eax\n\tcqto\n\t.byte 0x48, 0xF7, 0xF9\n\tmovl $1, %0"
                   : "=r"(ok) : : "rax", "rcx", "rdx", "cc");
  return ok;
}
int div_opsize16() {
  int ok = 0;
  __asm__ volatile("xor %%ecx, %%ecx\n\tmov $5, %%eax\n\tcwtd\n\t.byte 0x66, 0xF7, 0xF9\n\tmovl $1, %0"
                   : "=r"(ok) : : "eax", "ecx", "edx", "cc");
  return ok;
}
int div_stack_disp8() {
  // The zero divisor goes into freshly reserved stack space 8 bytes above rsp. Reserving 128 bytes
  // first keeps the store clear of the red zone below the old rsp, where the compiler may hold
  // locals.
  int ok = 0;
  __asm__ volatile(
      "sub $128, %%rsp\n\tmovq $0, 8(%%rsp)\n\tmov $5, %%eax\n\tcltd\n\t"
      ".byte 0xF7, 0x7C, 0x24, 0x08\n\tadd $128, %%rsp\n\tmovl $1, %0"
      : "=r"(ok) : : "eax", "edx", "cc", "memory");
  return ok;
}
int div_base_disp32() {
  static volatile int zero = 0;
  int ok = 0;
  // rbx is pointed 256 bytes below zero and is pushed and popped around the division because it is
  // callee-saved and not listed as clobbered.
  __asm__ volatile(
      "push %%rbx\n\tlea -256(%1), %%rbx\n\tmov $5, %%eax\n\tcltd\n\t"
      ".byte 0xF7, 0xBB, 0x00, 0x01, 0x00, 0x00\n\tpop %%rbx\n\tmovl $1, %0"
      : "=r"(ok) : "r"(&zero) : "eax", "edx", "cc", "memory");
  return ok;
}

// A division encoding and the byte length kv_divide_insn_length must report for it. run is null
// for encodings that are only decoded and never executed.
struct DivCase {
  const char* name;
  int (*run)();
  int length;
  uint8_t code[8];
};
const DivCase kDivs[] = {
    {"register", div_reg32, 2, {0xF7, 0xF9}},
    {"rex", div_rex64, 3, {0x48, 0xF7, 0xF9}},
    {"operand-size prefix", div_opsize16, 3, {0x66, 0xF7, 0xF9}},
    {"stack disp8", div_stack_disp8, 4, {0xF7, 0x7C, 0x24, 0x08}},
    {"base disp32", div_base_disp32, 6, {0xF7, 0xBB, 0, 1, 0, 0}},
    {"rip relative", nullptr, 6, {0xF7, 0x3D, 1, 2, 3, 4}},
    {"sib no base", nullptr, 7, {0xF7, 0x3C, 0x25, 1, 2, 3, 4}},
    {"prefixes and rex, sib disp8", nullptr, 7, {0x66, 0x67, 0x41, 0xF7, 0x7C, 0x24, 0x08}},
};

// Written by the line-20 handlers and read back on the core after delivery; they are volatile
// because they change in handler context.
volatile uint32_t g_isr_csr;
volatile uint16_t g_isr_cw;
volatile double g_isr_product;
void record_fp(unsigned) {
  g_isr_csr = _mm_getcsr();
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  g_isr_cw = cw;
  // 1e-310 is already subnormal. Halving it gives 0.0 under flush-to-zero and a nonzero subnormal
  // under gradual underflow, which is how the mode 3 and mode 1 checks tell them apart.
  volatile double a = 1e-310;
  g_isr_product = a * 0.5;
  kv3720_reset_interrupt_flag(20);
}

// Raises line 20 with interrupts enabled so the handler records the
// floating-point control it runs with.
void interrupt_once() {
  // Zeroed first so that a handler that never ran leaves a value that fails every mode check.
  g_isr_csr = 0;
  kv3720_set_interrupt_vector(20, record_fp, 1);
  kv3720_enable_hardware_int(20);
  fpga_raise_line(20);
  // Enabling interrupts is the point at which the raised, unmasked line is delivered. Disabling
  // straight after puts the core back in the state the tests run in.
  plat_irq_enable();
  plat_irq_disable();
}

}  // namespace

TEST(DivideSkip, LengthDecoding) {
  for (const DivCase& c : kDivs) {
    uint8_t op = 0;
    EXPECT_EQ(kv_divide_insn_length(c.code, &op), c.length) << c.name;
    // Each decode must also report the opcode byte behind any prefixes, and it is the same byte in
    // every case.
    EXPECT_EQ(op, 0xF7) << c.name;
  }
}

TEST(DivideSkip, ResumesBehindTheDivisionAndCounts) {
  EXPECT_EQ(brdkit_run_in_child([] {
              core_up();
              uint32_t before = ptExcCounterTable[1];
              int n = 0;
              for (const DivCase& c : kDivs) {
                if (!c.run) continue;
                CHILD_CHECK(c.run() == 1);
                n++;
                // The counter must grow by one for each executed division. Five of the eight cases
                // have a run function.
                CHILD_CHECK(ptExcCounterTable[1] == before + uint32_t(n));
              }
              CHILD_CHECK(ptExcOccuredFlag == 1);
              CHILD_CHECK(kv3720_cfg()->except_flag == 0);  // mode 0: counted only
              CHILD_CHECK(brdkit_msg_count("was skipped") == 1);  // one warning per application
              return 0;
            }),
            0);
}

TEST(Underflow, ModesSetTheControlWordsAlsoInInterruptHandlers) {
  EXPECT_EQ(brdkit_run_in_child([] {
              core_up();
              // 3: flush to zero and denormals are zero, no exception.
              kv_configure_fp_underflow(3);
              // 0x8040 are the MXCSR flush-to-zero and denormals-are-zero bits.
              CHILD_CHECK((_mm_getcsr() & 0x8040u) == 0x8040u);
              CHILD_CHECK((fegetexcept() & FE_UNDERFLOW) == 0);
              interrupt_once();
              CHILD_CHECK((g_isr_csr & 0x8040u) == 0x8040u);
              CHILD_CHECK(g_isr_product == 0.0);
              // 1: gradual underflow, exception masked.
              kv_configure_fp_underflow(1);
              CHILD_CHECK((_mm_getcsr() & 0x8040u) == 0);
              // 0x0800 is the MXCSR underflow mask bit; while it is set, the exception stays
              // masked.
              CHILD_CHECK((_mm_getcsr() & 0x0800u) != 0);
              CHILD_CHECK(plat_exc_get_vector(19) == apvStdHandler[20]);
              interrupt_once();
              CHILD_CHECK((g_isr_csr & 0x8840u) == 0x0800u);
              CHILD_CHECK(g_isr_product != 0.0);
              // 2: underflow unmasked in SIMD and x87 control, the reporting handlers installed.
              kv_configure_fp_underflow(2);
              CHILD_CHECK((_mm_getcsr() & 0x8840u) == 0);
              CHILD_CHECK(plat_exc_get_vector(19) == kv_fe_sse_handler);
              CHILD_CHECK(plat_exc_get_vector(16) == kv_fe_handler);
              // This handler only records the control words and does no subnormal arithmetic,
              // because underflow is unmasked in mode 2.
              kv3720_set_interrupt_vector(20, [](unsigned) {
                g_isr_csr = _mm_getcsr();
                uint16_t cw;
                __asm__ volatile("fnstcw %0" : "=m"(cw));
                g_isr_cw = cw;
                kv3720_reset_interrupt_flag(20);
              }, 1);
              kv3720_enable_hardware_int(20);
              fpga_raise_line(20);
              plat_irq_enable();
              plat_irq_disable();
              CHILD_CHECK((g_isr_csr & 0x8840u) == 0);
              // 0x10 is the x87 control word's underflow mask, so the handler runs with x87
              // underflow unmasked as well.
              CHILD_CHECK((g_isr_cw & 0x10u) == 0);
              // Any other mode: error, nothing changed.
              unsigned csr = _mm_getcsr();
              kv_configure_fp_underflow(4);
              CHILD_CHECK(_mm_getcsr() == csr);
              CHILD_CHECK(brdkit_msg_contains("(kv_configure_fp_underflow): Unsupported mode!"));
              return 0;
            }),
            0);
}
