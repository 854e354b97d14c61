// Processor exceptions and floating-point handling (see kv3720_exc.h).
#include "rt/kv3720_exc.h"

#include <array>
#include <cfenv>
#include <utility>
#include <cstring>
#include <xmmintrin.h>

#include "platform/board.h"
#include "platform/board_kernel.h"
#include "rt/init3720.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_exit.h"
#include "rt/kvmsg.h"

// Per exception number, a bit set of KV_EXC_MODE_* flags that dump_exc_info tests; it is filled by
// kv_exception_handling_init and kv_configure_fp_underflow and changed through
// x86_exception_mode_set.
uint32_t ptExcModeTable[KV_EXC_NUMBERS];
// Incremented on every call to dump_exc_info for that number, even when the dump and the record
// are skipped.
uint32_t ptExcCounterTable[KV_EXC_NUMBERS];
// Set by the first exception that reaches the dump and record step; with KV_EXC_MODE_FIRST set,
// later exceptions of that number only count.
volatile int ptExcOccuredFlag = 0;

namespace {
// A handler receives only the frame, so the exception number is fixed as a template argument,
// giving one function per number.
template <int N>
void std_handler(plat_exc_frame* f) {
  kv_standard_exception_common(f, f->error_code, N);
}
// Expands the index pack into the handler instances std_handler<0> up to std_handler<N-1>, in
// order.
template <int... N>
constexpr std::array<plat_exc_handler_t, sizeof...(N)> make_table(std::integer_sequence<int, N...>) {
  return {std_handler<N>...};
}
// There are 21 entries, one for each exception number from 0 to 20, matching the names in
// kv_exception_name.
constexpr auto kStd = make_table(std::make_integer_sequence<int, 21>{});

// Set once the first skipped division was reported to the host.
int g_division_reported = 0;

// The host-readable dump area, whose layout dump_exc_info writes: a header at 0x00, registers at
// 0x20, the name at 0x100 and the stack copy at 0x200.
uint8_t* dump_area() { return brd_ptr<uint8_t>(BRD_EXC_DUMP_AREA); }

// memcpy stores the word in host byte order and places no alignment requirement on p.
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The 15 words of the register frame in the order the host expects:
// ebx, ecx, edx, esi, edi, ebp, eax, ds, es, error code, eip, cs, eflags,
// esp, ss (low 32 bits of the 64-bit registers).
void register_frame(const plat_exc_frame* f, uint32_t w[15]) {
  // The ds and es slots (positions 7 and 8) are always 0; every value is cut to its low 32 bits by
  // the loop.
  const uint64_t v[15] = {f->rbx, f->rcx, f->rdx, f->rsi, f->rdi,   f->rbp,    f->rax, 0,
                          0,      f->error_code, f->ip, f->cs, f->eflags, f->sp, f->ss};
  for (int i = 0; i < 15; i++) w[i] = uint32_t(v[i]);
}

// Readable end of the stack the interrupted code ran on (0: unknown).
uintptr_t stack_end(uintptr_t sp) {
  // Tries the application stack first, then the core thread's own stack: for example, stack_mem
  // 0x1000000 with size 0x80000 and sp 0x107F000 gives 0x1080000.
  if (stack_mem && sp >= stack_mem && sp < stack_mem + kv3720_stack_size) return stack_mem + kv3720_stack_size;
  uintptr_t lo, hi;
  plat_core_stack_bounds(&lo, &hi);
  if (sp >= lo && sp < hi) return hi;
  return 0;
}

// cr0 is always reported as 0.
void post_frame_info(int cls_submodule, const plat_exc_frame* f) {
  msg_info_printf(cls_submodule, 0, "cr2: 0x%lx", (unsigned long)f->fault_addr);
  msg_info_printf(cls_submodule, 0, "cr0: 0x%lx", 0ul);
  msg_info_printf(cls_submodule, 0, "error_code: 0x%lx", (unsigned long)f->error_code);
  msg_info_printf(cls_submodule, 0, "instruction pointer at: 0x%lx", (unsigned long)f->ip);
}

// Returns true for the segment-override, operand-size, address-size, lock and rep prefixes.
bool is_legacy_prefix(uint8_t b) {
  switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: case 0x66: case 0x67:
    case 0xF0: case 0xF2: case 0xF3:
      return true;
    default:
      return false;
  }
}
}  // namespace

// Index n holds the handler for exception number n; kv_exception_handling_init installs
// apvStdHandler[v + 1] on vector v.
const plat_exc_handler_t apvStdHandler[21] = {
    kStd[0], kStd[1], kStd[2], kStd[3], kStd[4], kStd[5], kStd[6], kStd[7], kStd[8], kStd[9], kStd[10],
    kStd[11], kStd[12], kStd[13], kStd[14], kStd[15], kStd[16], kStd[17], kStd[18], kStd[19], kStd[20]};

const char* kv_exception_name(int n) {
  static const char* const kNames[21] = {
      "no exception", "division by zero exception", "data/instruction breakpoint exception",
      "non maskable int exception", "breakpoint exception", "overflow exception caused by INTO",
      "bound exception caused by BOUND", "invalid opcode exception", "FPU or SSE unit not available exception",
      "double fault exception", "FPU segment overrun", "invalid Task Switch Segment exception",
      "segment not present exception", "stack fault exception", "general protection fault exception",
      "page fault exception", "", "FPU arithmetical exception", "alignment exception", "machine check exception",
      "SSE floating point exception"};
  // Any number outside 0 to 20 gets the fallback text rather than reading past the table.
  return n >= 0 && n <= 20 ? kNames[n] : "unknwon exception";
}

// Returns the previous mode; for an out-of-range number it changes nothing and returns 0, which
// looks the same as an old mode of 0.
uint32_t x86_exception_mode_set(int number, uint32_t mode) {
  if (number < 0 || number >= KV_EXC_NUMBERS) return 0;
  uint32_t old = ptExcModeTable[number];
  ptExcModeTable[number] = mode;
  return old;
}

uint32_t x86_exception_mode_get(int number) {
  return number >= 0 && number < KV_EXC_NUMBERS ? ptExcModeTable[number] : 0;
}

// Clears the dump area, runs one division on the floating-point unit and then installs the
// vectors; if the install fails, this is only printed and the vectors are still set.
void kv_exception_handling_init(void) {
  printk("\n(kv_exception_handling_init): Enter\n");
  std::memset(dump_area(), 0, KV_EXC_DUMP_SIZE);
  // The task-switched flag of control register 0 does not exist for a user
  // process: the floating-point unit is always available.
  printk("(kv_exception_handling_init): cr0 = 0x%lx, TS = %d\n", 0ul, 0);
  // The volatile operands keep the division from being computed at compile time, so it really
  // runs.
  volatile double a = 64.0, b = 8.65;
  volatile double q = a / b;
  (void)q;
  printk("(kv_exception_handling_init): cr0 = 0x%lx, TS = %d\n", 0ul, 0);
  if (plat_exc_install() != 0) printk("(kv_exception_handling_init): cannot install the handlers\n");
  // Vector v belongs to exception number v + 1. Vector 0 gets the handler that skips the division,
  // with mode 0; vector 14 gets the page-fault handler. Vector 7 keeps its current handler, and
  // only its mode is set.
  for (int v = 0; v < 20; v++) {
    int n = v + 1;
    if (v == 0) {
      plat_exc_set_vector(0, kv_ignore_zero_divide_handler);
      ptExcModeTable[1] = 0;
    } else if (v == 14) {
      plat_exc_set_vector(14, kv_page_fault_handler);
      ptExcModeTable[15] = 7;
    } else {
      if (v != 7) plat_exc_set_vector(v, apvStdHandler[n]);
      ptExcModeTable[n] = 7;
    }
  }
  printk("\n(kv_exception_handling_init): Exit\n");
}

int kv_deinstall_exception_handling(void) {
  // Clears the same 20 vectors that init set before removing the handlers.
  for (int v = 0; v < 20; v++) plat_exc_set_vector(v, nullptr);
  plat_exc_uninstall();
  msg_warning_set(5, 0, "(kv_deinstall_exception_handling) .... done");
  return 0;
}

// Mode 1 masks x87 underflow and clears the MXCSR flush-to-zero and denormals-are-zero bits
// (0x8040), then puts the standard handlers for exceptions 17 and 20 on vectors 16 and 19. Mode 2
// uses the dedicated handlers instead and unmasks x87 underflow. Mode 3 sets both MXCSR bits, so
// underflow flushes to zero.
void kv_configure_fp_underflow(int mode) {
  switch (mode) {
    case 1:
      fedisableexcept(FE_UNDERFLOW);
      _mm_setcsr(_mm_getcsr() & ~0x8040u);
      ptExcModeTable[17] = 7;
      ptExcModeTable[20] = 7;
      plat_exc_set_vector(16, apvStdHandler[17]);
      plat_exc_set_vector(19, apvStdHandler[20]);
      break;
    case 2:
      _mm_setcsr(_mm_getcsr() & ~0x8040u);
      ptExcModeTable[17] = 7;
      ptExcModeTable[20] = 7;
      plat_exc_set_vector(16, kv_fe_handler);
      plat_exc_set_vector(19, kv_fe_sse_handler);
      // Clearing first stops an already pending flag from trapping at the next floating-point
      // instruction once underflow is unmasked.
      feclearexcept(FE_ALL_EXCEPT);
      feenableexcept(FE_UNDERFLOW);
      break;
    case 3:
      fedisableexcept(FE_UNDERFLOW);
      _mm_setcsr(_mm_getcsr() | 0x8040u);
      break;
    default:
      msg_error_set(0, 0, "(kv_configure_fp_underflow): Unsupported mode!");
      break;
  }
}

void dump_exc_info(int number, plat_exc_frame* f) {
  // Out-of-range numbers are counted and recorded as 0.
  if (number < 0 || number >= KV_EXC_NUMBERS) number = 0;
  // Floating-point traps are turned off while the handler runs, and the set that was enabled is
  // restored at the end.
  int enabled = fegetexcept();
  fedisableexcept(FE_ALL_EXCEPT);
  ptExcCounterTable[number]++;
  uint32_t mode = ptExcModeTable[number];
  // The dump and record step is skipped only when this number has the FIRST bit and some exception
  // has already been dumped.
  if (!((mode & KV_EXC_MODE_FIRST) && ptExcOccuredFlag)) {
    ptExcOccuredFlag = 1;
    kv3720_cfg_section_t* c = kv3720_cfg();
    if (mode & KV_EXC_MODE_DUMP) {
      uint8_t* area = dump_area();
      uint32_t w[15];
      register_frame(f, w);
      // Stack copy: from the interrupted stack pointer to the next 8 KB
      // boundary, never past the end of the stack it lies on.
      uintptr_t sp = uintptr_t(f->sp), end = stack_end(sp);
      uint32_t n = 0;
      if (end) {
        // Rounds up to the next 8 KB boundary: sp 0x107E100 gives 0x1080000; sp 0x107E000, already
        // on a boundary, also gives 0x1080000, a full 8 KB. The copy never exceeds 0x2000 bytes.
        uintptr_t lim = (sp | 0x1FFF) + 1;
        if (lim > end) lim = end;
        n = uint32_t(lim - sp);
        std::memcpy(area + 0x200, reinterpret_cast<const void*>(sp), n);
      }
      // The header holds three address and length pairs: registers at +0x20 (60 bytes), stack at
      // +0x200 (n bytes) and name at +0x100 (its length including the terminator).
      put32(area + 0x00, BRD_EXC_DUMP_AREA + 0x20);
      put32(area + 0x04, 60);
      put32(area + 0x08, BRD_EXC_DUMP_AREA + 0x200);
      put32(area + 0x0C, n);
      const char* name = kv_exception_name(number);
      uint32_t len = uint32_t(std::strlen(name)) + 1;
      put32(area + 0x10, BRD_EXC_DUMP_AREA + 0x100);
      put32(area + 0x14, len);
      std::memcpy(area + 0x20, w, 60);
      std::memcpy(area + 0x100, name, len);
      // register_dump: the frame, then the floating-point image with each
      // x87 register converted to a double.
      uint8_t img[324];
      // These are the first 324 bytes of the fxsave image, which is exactly what fits after the
      // 60-byte frame in register_dump.
      std::memcpy(img, f->fxsave, sizeof img);
      for (int i = 0; i < 8; i++) {
        long double x = 0;
        // The x87 registers sit at offset 32 in 16-byte slots with 10 significant bytes; each slot
        // is zeroed and then holds the 8-byte double. This relies on long double being the 80-bit
        // x87 format.
        std::memcpy(&x, f->fxsave + 32 + 16 * i, 10);
        double d = double(x);
        std::memset(img + 32 + 16 * i, 0, 16);
        std::memcpy(img + 32 + 16 * i, &d, 8);
      }
      uint8_t* rd = const_cast<uint8_t*>(c->register_dump);
      std::memcpy(rd, w, 60);
      std::memcpy(rd + 60, img, sizeof img);
    }
    if (mode & KV_EXC_MODE_RECORD) {
      c->exc_addr = uint32_t(f->ip);
      // Only numbers of 32 and above have a host counter slot, at index number - 32.
      if (number >= 32) {
        c->exc_summary = 0;
        c->exc_counter[number - 32] = ptExcCounterTable[number];
      }
      c->except_flag = uint32_t(number);
    }
  }
  // Discards any flags raised during the handler before the previous traps are enabled again.
  feclearexcept(FE_ALL_EXCEPT);
  if (enabled) feenableexcept(enabled);
  // A fatal mode never returns to the interrupted code; the other modes return.
  if (mode & KV_EXC_MODE_FATAL) {
    msg_error_printf(5, 0, "An exception occured: (Exception ID = %d, Instruction Pointer = 0x%08X)", number,
                     unsigned(f->ip));
    kv3720_exit_and_stay();
  }
}

// Reports to the message channel and to the kernel log, dumps, and then always exits, whatever the
// mode.
void kv_standard_exception_common(plat_exc_frame* f, uint64_t error_code, int number) {
  msg_error_set(5, 0, " Caught exception!");
  msg_error_printf(5, 0, " cr2: 0x%lx", (unsigned long)f->fault_addr);
  msg_error_printf(5, 0, " cr0: 0x%lx", 0ul);
  msg_error_printf(5, 0, " error_code: 0x%lx", (unsigned long)error_code);
  msg_error_printf(5, 0, " instruction pointer at: 0x%lx", (unsigned long)f->ip);
  printk(" Caught exception!\n cr2: 0x%lx\n cr0: 0x%lx\n error_code: 0x%lx\n instruction pointer at: 0x%lx\n",
         (unsigned long)f->fault_addr, 0ul, (unsigned long)error_code, (unsigned long)f->ip);
  dump_exc_info(number, f);
  kv3720_exit_and_stay();
}

void kv_page_fault_handler(plat_exc_frame* f) {
  kv3720_cfg_section_t* c = kv3720_cfg();
  printk("(kv_page_fault_handler) Caught exception! Error Code = 0x%lx\n", (unsigned long)f->error_code);
  // Set before any message and independently of the mode, so the host sees 15 even when
  // dump_exc_info does not record.
  c->except_flag = 15;
  auto warn = [](const char* fmt, auto... a) {
    char line[256];
    brd_snprintf(line, sizeof line, fmt, a...);
    msg_warning_set(5, 0, line);
    printk("%s\n", line);
  };
  uint32_t addr = uint32_t(f->fault_addr), ip = uint32_t(f->ip);
  warn("%s", " A page-fault exception occured: ");
  warn(" The instruction at 0x%08lX accessed an invalid memory address. ", (unsigned long)ip);
  // In the x86 page-fault error code, 2 is a write and 0 is a read to a page that is not present;
  // every other code is printed raw.
  if (f->error_code == 2)
    warn(" The instruction performed a write operation to the memory address 0x%08X. ", addr);
  else if (f->error_code == 0)
    warn(" The instruction performed a read operation to the memory address 0x%08X. ", addr);
  else
    warn(" Exception ErrCode: 0x%lX, address: %08X ", (unsigned long)f->error_code, addr);
  // When the fault address equals the instruction pointer, control jumped to a bad address. The
  // word on top of the stack, read only if sp lies on a known stack, is then the return address of
  // the call that made the jump.
  if (f->fault_addr == f->ip) {
    uint32_t ret = 0;
    if (stack_end(uintptr_t(f->sp))) ret = uint32_t(*reinterpret_cast<const uint64_t*>(f->sp));
    warn(" This was probably caused by invalid function pointer at 0x%08X ", ret);
  } else if (f->fault_addr < 0x400000u) {
    warn("%s", " This exception was probably caused by an uninitialized pointer.");
  }
  warn("%s", " See 'Handling Exceptions' in the Trelvix Guidor for further information.");
  msg_error_printf(5, 0, "An exception occured: (Exception ID = %d, Instruction Pointer = 0x%lX)", 15,
                   (unsigned long)ip);
  dump_exc_info(15, f);
  kv3720_exit_and_stay();
}

// Steps over up to 14 legacy prefixes, an optional REX byte, the opcode, ModRM, an optional SIB
// and the displacement; it does not count immediates. For example, 48 F7 74 24 08: REX, opcode F7,
// ModRM 0x74 (mod 1, rm 4), SIB, disp8 gives length 5, and F7 F1 gives 2.
int kv_divide_insn_length(const uint8_t* code, uint8_t* opcode) {
  int i = 0;
  while (i < 14 && is_legacy_prefix(code[i])) i++;
  if ((code[i] & 0xF0) == 0x40) i++;  // REX
  *opcode = code[i++];
  uint8_t modrm = code[i++];
  int mod = modrm >> 6, rm = modrm & 7;
  if (mod == 3) return i;
  if (rm == 4) {
    uint8_t sib = code[i++];
    // A SIB byte with base 5 under mod 0 means a 32-bit displacement with no base register.
    if (mod == 0 && (sib & 7) == 5) i += 4;
  } else if (mod == 0 && rm == 5) {
    i += 4;
  }
  if (mod == 1) i += 1;
  if (mod == 2) i += 4;
  return i;
}

// Resumes after the faulting division. Its destination registers keep their old values, and
// dump_exc_info(1) only counts, because the init sets mode 0 and mode 0 has no fatal bit.
void kv_ignore_zero_divide_handler(plat_exc_frame* f) {
  printk("\n(kv_ignore_zero_divide_handler): ENTER");
  uint8_t op = 0;
  int len = kv_divide_insn_length(reinterpret_cast<const uint8_t*>(f->ip), &op);
  // Only the F6/F7 divide forms are expected; for any other opcode the length is still applied
  // after the error is reported.
  if (op != 0xF6 && op != 0xF7)
    msg_error_printf(5, 0, "got an divide by zero exception caused by an unknow opcode %02X", op);
  f->ip += uint64_t(len);
  printk("\n(kv_ignore_zero_divide_handler): EXIT");
  if (!g_division_reported) {
    // The skipped division leaves its quotient registers as they were: say
    // so to the host once, so it knows results may be wrong.
    g_division_reported = 1;
    msg_warning_printf(5, 0, " A division by zero at 0x%08lX was skipped; its result is undefined. "
                       "Further ones are only counted.", (unsigned long)f->ip - len);
  }
  dump_exc_info(1, f);
}

void kv_fe_handler(plat_exc_frame* f) {
  uint16_t sw;
  // The x87 status word is at offset 2 of the fxsave image; 0x10 is the underflow flag and 0x08
  // the overflow flag.
  std::memcpy(&sw, f->fxsave + 2, 2);
  if (sw & 0x10) msg_info_set(0, 0, "## FE_UNDERFLOW detected");
  if (sw & 0x08) msg_info_set(0, 0, "## FE_OVERFLOW detected");
  // Clears the six exception flags in the saved image, so they are not pending again if the image
  // is restored.
  sw &= uint16_t(~0x3Fu);
  std::memcpy(f->fxsave + 2, &sw, 2);
  msg_error_set(5, 0, "Caught X87 floating point exception! See log for details.");
  post_frame_info(5, f);
  dump_exc_info(17, f);
  kv3720_exit_and_stay();
}

void kv_fe_sse_handler(plat_exc_frame* f) {
  uint32_t csr;
  // MXCSR is at offset 24 of the fxsave image, and its flag bits use the same positions as the x87
  // status word.
  std::memcpy(&csr, f->fxsave + 24, 4);
  msg_error_set(5, 0, "Caught SSE floating point exception! See log for details.");
  post_frame_info(5, f);
  if (csr & 0x10) msg_info_set(0, 0, "FE_UNDERFLOW detected");
  if (csr & 0x08) msg_info_set(0, 0, "FE_OVERFLOW detected");
  csr &= ~0x3Fu;
  std::memcpy(f->fxsave + 24, &csr, 4);
  dump_exc_info(20, f);
  kv3720_exit_and_stay();
}
