// Mapping of the board's windows and board-library initialisation (see
// kv3720_map.h).
#include "rt/kv3720_map.h"

#include <cstdlib>
#include <immintrin.h>

#include "platform/board.h"
#include "platform/board_kernel.h"
#include "platform/board_scenario.h"
#include "rt/brdlib_int.h"
#include "rt/init3720.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_exit.h"
#include "rt/kv3720_info.h"
#include "rt/kv3720_nb.h"
#include "rt/kv3720_stdsvc.h"
#include "rt/kv3720_timer.h"
#include "rt/kvelog.h"
#include "rt/kvmem.h"
#include "rt/kvmsg.h"
#include "rt/kvts.h"

// Linker-provided bounds of the program image; kv3720_cache_load only prefetches addresses in
// [__executable_start, _end).
extern "C" char __executable_start;
extern "C" char _end;

// Stays null until kv3720_pre_main_init registers the board library record. It then serves as the
// parent of the records made by reg_or_ready and kv3720_init, and it receives the 8-byte request
// block in kv3720_init.
vcm_module_entry* brdlib_version_ptr = nullptr;

namespace {
// Each guard is set only at the end of its function's run, so a repeated call only posts a debug
// message.
int g_pre_main_done = 0;
int g_init_done = 0;

// The "global" interrupt state: the Linux side (cleanup_module on the
// launcher thread) has no core interrupts to disable.
int irq_save_any() { return plat_on_core() ? plat_irq_save() : -1; }
// The -1 from irq_save_any marks "nothing was saved", so restoring is skipped for it.
void irq_restore_any(int s) {
  if (s >= 0) plat_irq_restore(s);
}

// One window to map. ok is printed with the mapped address and ok_tail with the physical address;
// either may be null to print nothing. fail is printed with whatever address the mapping call
// returned.
struct Win {
  uint32_t phys, virt, len;
  bool big;  // 4 MB pages
  const char* ok;
  const char* ok_tail;
  const char* fail;
};

// A window counts as mapped only when the returned address equals the requested virtual address.
// Any other value, null or not, is reported as a failure.
bool map_one(const Win& w) {
  uintptr_t got = w.big ? kv3720_ioremap_4M(w.phys, w.virt, w.len, 0) : kv3720_ioremap_4k(w.phys, w.virt, w.len, 0);
  if (got != w.virt) {
    printk(w.fail, reinterpret_cast<void*>(got));
    return false;
  }
  if (w.ok) printk(w.ok, reinterpret_cast<void*>(got));
  if (w.ok_tail) printk(w.ok_tail, (unsigned long)w.phys);
  return true;
}

// Reads one 32-bit word at each of the three virtual addresses and prints it. A window that is not
// really reachable faults here rather than passing silently.
void memory_test(const char* start, const char* passed, const uint32_t* addrs) {
  printk("%s", start);
  for (int i = 0; i < 3; i++) printk(" * 0x%08X = %d\n", unsigned(addrs[i]), *brd_ptr<volatile int32_t>(addrs[i]));
  printk("%s", passed);
}

// Skips the id when a record with it already exists with status 1. Otherwise it registers a new
// record under brdlib_version_ptr and marks it ready. If registration returns null, nothing is
// marked.
void reg_or_ready(uint32_t id, const char* name, uint8_t maj, uint8_t min, uint8_t sub) {
  vcm_module_entry* e = vcm_module_find(id, nullptr);
  if (e && vcm_module_status_get(e) == 1) return;
  e = vcm_module_register(id, brdlib_version_ptr, name, maj, min, sub, VCM_RELEASE, 0, 0, 0, 0);
  if (e) vcm_module_status_set(e, 1);
}
}  // namespace

void kv3720_debug_info(const char* text) {
  // Only bit 0 of kv3720_debug is tested; other bits do not enable these messages.
  if (kv3720_debug & 1) msg_info_set(5, 0, text);
}

// Compares the EAX value of CPUID leaf 1 as a plain unsigned number against the threshold.
int rev_d_and_later(void) { return plat_cpuid_eax(1) >= 0x10001u ? 1 : 0; }

int iRemapMemorySections(void) {
  printk("(iRemapMemorySections): ENTER\n");
  // Interrupts stay disabled, where there is a core to disable them on, until every exit path.
  // Both the fail lambda and the final return restore them.
  int saved = irq_save_any();
  printk("(iRemapMemorySections): cli\n");
  kv3720_cfg_section = kv3720_cfg();
  printk("kv3720_cfg_section = hex %08lx\n", (unsigned long)BRD_CFG_SECTION_ADDR);
  printk("KV3720_CFG_STRUCT_ADDR = hex %08lx\n", (unsigned long)BRD_CFG_SECTION_ADDR);
  printk("(iRemapMemorySections): getting pci device\n");
  // The first device ID is tried before the second; the first one found supplies the three PCI
  // resources.
  pci_dev* dev = pci_find_device(0x1172, 0x560, nullptr);
  if (dev) {
    printk(" iRemapMemorySections : KV560 PCI card  found \n");
  } else if ((dev = pci_find_device(0x1172, 0x3720, nullptr))) {
    printk(" iRemapMemorySections : KV3720 PCI device found\n");
  } else {
    printk(" iRemapMemorySections : PCI device not found !\n");
    irq_restore_any(saved);
    return 1;
  }
  uint32_t r[3], len[3];
  for (int i = 0; i < 3; i++) {
    r[i] = pci_resource_start(dev, i);
    uint32_t e = pci_resource_end(dev, i);
    // An end of 0 yields a length of 0. The lengths are only printed; the windows below use fixed
    // sizes.
    len[i] = e ? e - r[i] + 1 : 0;
  }
  // Only the low 4 bits of the core number select this core's slices of the shared ranges.
  uint32_t core = uint32_t(plat_core_number()) & 0xF;
  auto fail = [&] {
    irq_restore_any(saved);
    return 1;
  };
  printk(" \n iRemapMemorySections : physical address of PCI range 0 : 0x%lx", (unsigned long)r[0]);
  printk(", length 0x%lx\n", (unsigned long)len[0]);
  // Cached global memory is this core's 128 MB slice of range 0 without its first 4 MB, mapped at
  // virtual 0x00400000. For core 1, physical r[0] + 0x08400000 maps to 0x00400000 for 0x07C00000
  // bytes.
  if (!map_one({r[0] + core * 0x08000000u + 0x00400000u, 0x00400000u, 0x07C00000u, true,
                " iRemapMemorySections : mapped global memory at virt_addr %p", " ( PCI phys_addr %08lx )\n\n",
                " iRemapMemorySections : cannot map global memory (virt_addr = %p) \n"}))
    return fail();
  // These addresses lie 1, 2 and 3 MB into the cached window just mapped, which starts at
  // 0x00400000.
  static const uint32_t kCached[3] = {0x00500000u, 0x00600000u, 0x00700000u};
  memory_test("Global Memory access test: Start\n", "Global Memory access test: Passed\n", kCached);
  // The uncached view covers the whole 128 MB slice, including the first 4 MB left out of the
  // cached window, at virtual 0x20000000.
  if (!map_one({r[0] + core * 0x08000000u, 0x20000000u, 0x08000000u, true,
                " \n iRemapMemorySections : mapping UNCACHED global memory at virt_addr %p",
                " ( PCI phys_addr %08lx )\n",
                " iRemapMemorySections : cannot map UNCACHED global memory (virt_addr = %p) \n"}))
    return fail();
  printk(" iRemapMemorySections : physical address of PCI range 1 : 0x%lx,", (unsigned long)r[1]);
  printk(" length 0x%lx\n\n", (unsigned long)len[1]);
  if (!map_one({r[1], 0x08000000u, 0x08000000u, true, " \n iRemapMemorySections : mapping LNK-BUS memory at virt_addr %p",
                " ( PCI phys_addr %08lx )\n", " iRemapMemorySections : cannot map LNK-BUS memory (virt_addr = %p) \n"}))
    return fail();
  printk(" iRemapMemorySections : physical address of PCI range 2 : 0x%lx,", (unsigned long)r[2]);
  printk(" length 0x%lx\n", (unsigned long)len[2]);
  const char* tail2 = " ( PCI phys_addr %08lx )\n\n ";
  const char* lw01 = " iRemapMemorySections : mapping lumiwire 0 an 1 %p";
  const char* lw01f = " iRemapMemorySections : cannot map lw 0, 1 (virt_addr = %p) \n";
  const char* lw23 = " iRemapMemorySections : mapping lumiwire 2 an 3 %p";
  const char* lw23f = " iRemapMemorySections : cannot map lw 2, 3 (virt_addr = %p) \n";
  // Range 2 windows in mapping order. The config registers are per core (one 4 KB page per core,
  // for example r[2] + 0x2000 on core 2); the others are shared. The two board-sim pages print
  // nothing on success.
  const Win rest[] = {
      {r[2] + core * 0x1000u, 0x10000000u, 0x1000u, false, " iRemapMemorySections : mapping config registers at virt_addr %p",
       tail2, " iRemapMemorySections : cannot map config register (virt_addr = %p) \n"},
      {r[2] + 0x01000000u, 0x11000000u, 0x01001000u, true, " iRemapMemorySections : mapping LNK & UART at virt_addr %p",
       tail2, " iRemapMemorySections : cannot map LNK & UART (virt_addr = %p) \n"},
      {r[2] + 0x02800000u, 0x12800000u, 0x1000u, false, nullptr, nullptr,
       " iRemapMemorySections : cannot map LNK board sim register (virt_addr = %p) \n"},
      {r[2] + 0x02C00000u, 0x12C00000u, 0x1000u, false, nullptr, nullptr,
       " iRemapMemorySections : cannot map LNK board sim memory (virt_addr = %p) \n"},
      {r[2] + 0x04000000u, 0x14000000u, 0x200000u, true, lw01, tail2, lw01f},
      {r[2] + 0x06000000u, 0x16000000u, 0x200000u, true, lw01, tail2, lw01f},
      {r[2] + 0x05000000u, 0x15000000u, 0x200000u, true, lw23, tail2, lw23f},
      {r[2] + 0x07000000u, 0x17000000u, 0x200000u, true, lw23, tail2, lw23f},
  };
  // The first window that fails stops the loop; windows mapped before it stay mapped.
  for (const Win& w : rest)
    if (!map_one(w)) return fail();
  // Each core gets its own 4 MB slice of the internal link area, for example r[2] + 0x0A800000 on
  // core 2, always at virtual 0x1A000000.
  uint32_t ilw = r[2] + 0x0A000000u + core * 0x400000u;
  if (kv3720_ioremap_4k(ilw, 0x1A000000u, 0x400000u, 0) != 0x1A000000u) {
    printk(" iRemapMemorySections : cannot map internel lumiwire address area (virt_addr = %p) \n", nullptr);
    return fail();
  }
  printk(" iRemapMemorySections : mapping internal LW at virt_addr %p", reinterpret_cast<void*>(0x1A000000u));
  printk(" ( from physical addr. 0x%08lx ), length = 0x%x\n\n ", (unsigned long)ilw, 0x400000u);
  if (kv3720_ioremap_4k(r[2] + 0x0B000000u, 0x1B000000u, 0x1000u, 0) != 0x1B000000u) {
    printk(" iRemapMemorySections : cannot map KV3720_LW_XBAR (virt_addr = %p) \n", nullptr);
    return fail();
  }
  printk(" iRemapMemorySections : mapping XBAR at virt_addr %p", reinterpret_cast<void*>(0x1B000000u));
  printk(" ( from physical addr. 0x%08lx ), length = 0x%x\n\n ", (unsigned long)(r[2] + 0x0B000000u), 0x1000u);
  // The uncached test runs only after every window is mapped; its addresses are the first three
  // megabytes of the uncached window.
  static const uint32_t kUncached[3] = {0x20000000u, 0x20100000u, 0x20200000u};
  memory_test("Global uncached memory access test: Start\n", "Global uncached memory access test: Passed\n",
              kUncached);
  printk("kv3720_cfg_section = hex %08lx\n", (unsigned long)BRD_CFG_SECTION_ADDR);
  kv3720_cfg_section_t* c = kv3720_cfg();
  c->mem_size = plat_bios_mem_bytes();
  // cache_size is stored in bytes. kv3720_cache_load uses it as its limit on first-generation
  // boards.
  c->cache_size = plat_cache_kb() * 1024u;
  // The boot state advances to mapped only after every window and both memory tests have
  // succeeded.
  kv3720_boot_state_set(KV3720_BS_MAPPED);
  // The processor's northbridge function (0x1022:0x1103) would carry the
  // temperature correction; the simulated board has none, so
  // temp_corr_offs keeps what the firmware wrote.
  irq_restore_any(saved);
  return 0;
}

void kv3720_pre_main_init(void) {
  if (g_pre_main_done) {
    kv3720_debug_info("kv3720_pre_main_init(): Only the first of multiple calls was actually performed.");
    return;
  }
  kv3720_cfg_section_t* c = kv3720_cfg();
  printk("(kv3720_init): global frequency and period variables\n");
  // The clock variables come from the config section first, because the timer and time-base
  // conversions in kv3720_timer divide by them.
  kv3720_clock_vars_set(c->bus_clock, c->cpu_clock);
  printk("(kv3720_init): start random number generator\n");
  srand(kv3720_timebase_low_read());
  printk("(kv3720_init): memory management\n");
  kvmem_init();
  printk("(kv3720_init): register brdlib3720\n");
  // The board library record is registered with no parent; later records use it as their parent.
  brdlib_version_ptr = vcm_module_register(4359, nullptr, "BrdLib3720", 2, 7, 0, VCM_RELEASE, 0, 0, 0, 0);
  dlmalloc_init();
  printk("(kv3720_init): message module\n");
  msg_init();
  kv3720_debug_info("Message module initialized.");
  printk("(kv3720_init): time stamping\n");
  ts_init(0, 0.0);
  kv3720_debug_info("Time stamping module initialized.");
  g_pre_main_done = 1;
}

void check_kv3720_fpga_update(void) {
  vcm_module_entry* fpga = vcm_module_find(4161, nullptr);
  if (fpga && vcm_version_compare(fpga, 1, 2, 6, 1, 0, 0, 0) != 0)
    msg_warning_set(0, 0,
                    "FPGA version 2.6.1 is available for this KV3720 board. Update the board's FPGA with the "
                    "firmware update of the host software.");
}

void kv3720_init(void) {
  printk("(kv3720_init): ENTER\n");
  if (g_init_done) {
    kv3720_debug_info("kv3720_init(): Only the first of multiple calls was actually performed.");
    return;
  }
  kv3720_cfg_section_t* c = kv3720_cfg();
  printk("(kv3720_init): host services\n");
  // Each neighbouring-subsystem step runs only when its entry is filled; the server-valid word is
  // set whether or not host services exist.
  if (kv3720_nb.hsvc_init_hostsvc) kv3720_nb.hsvc_init_hostsvc();
  c->kw_cmd_server_valid = KV3720_CMD_SERVER_VALID;
  kv3720_debug_info("Host services initialized.");
  kv3720_services_initialized = 1;
  kv3720_debug_info("Exit handler initialized.");
  printk("(kv3720_init): KVMEM\n");
  kvmem_vcm_register();
  printk("(kv3720_init): KVSTD\n");
  kvstd_vcm_register();
  printk("(kv3720_init): LNKINT\n");
  if (kv3720_nb.lnkint_vcm_register) kv3720_nb.lnkint_vcm_register();
  printk("(kv3720_init): KVMCOM\n");
  if (kv3720_nb.kvmcom_vcm_register) kv3720_nb.kvmcom_vcm_register();
  printk("(kv3720_init): KVSINT\n");
  reg_or_ready(4370, "Sub-Interrupt Handling Module", 1, 2, 0);
  reg_or_ready(4386, "Word Based Sub-Interrupt Module", 1, 2, 1);
  printk("(kv3720_init): KVGENECU\n");
  reg_or_ready(4617, "Generic ECU Interface Module", 1, 0, 3);
  printk("(kv3720_init): KVSER\n");
  if (kv3720_nb.kvser_vcm_register) kv3720_nb.kvser_vcm_register();
  if (kv3720_info_is_second_generation_board()) check_kv3720_fpga_update();

  printk("(kv3720_init): check boot firmware version\n");
  vcm_module_entry* bfw = vcm_module_find(4160, nullptr);
  // The 8-byte request block is allocated before the firmware check and attached to the board
  // library record further down.
  uint32_t* req = static_cast<uint32_t*>(vcm_cfg_malloc(8));
  // A fresh 5-word block is attached only when the firmware record has no block yet and the
  // version comparison is non-zero. Words 0 to 2 are set here; words 3 and 4 are filled by the
  // step below.
  if (bfw && !vcm_memory_ptr_get(bfw) && vcm_version_compare(bfw, 3, 1, 0, 2, VCM_RELEASE, 0, 0) != 0) {
    uint32_t* blk = static_cast<uint32_t*>(vcm_cfg_malloc(20));
    if (blk) {
      blk[0] = 1;
      blk[1] = 0;
      blk[2] = c->bfw_prog_counter;
      vcm_memory_ptr_set(bfw, blk, 20);
    }
  }
  if (req) {
    req[0] = 0x0203000Fu;
    req[1] = 0;
    vcm_memory_ptr_set(brdlib_version_ptr, req, 8);
  }
  // The firmware's block is host-visible memory of the firmware's size:
  // words 3 and 4 are written only when the block has them.
  uint32_t* fwblk = bfw ? static_cast<uint32_t*>(vcm_memory_ptr_get(bfw)) : nullptr;
  if (fwblk && bfw->memory_size >= 20) {
    fwblk[3] = 0x0203000Fu;
    fwblk[4] = 0;
  }
  // When the firmware comparison is non-zero, the library record's module word is set to 255, both
  // versions are posted as errors, the application state is marked as old firmware and brd_exit(1)
  // is called.
  if (bfw && vcm_version_compare(bfw, 1, 2, 3, 0, VCM_RELEASE, 0, 0) != 0) {
    if (brdlib_version_ptr) brdlib_version_ptr->module_word = 255;
    char have[32], need[32];
    vcm_module_version_print(have, brdlib_version_ptr);
    vcm_version_print(need, 2, 3, 0, VCM_RELEASE, 0, 0);
    msg_error_printf(5, 110, "BrdLib3720 %s requires at least KV3720 firmware version %s.", have, need);
    msg_error_set(5, 130, "Please use Panelor to update the KV3720 firmware.");
    c->appl_state = KV3720_AS_OLD_FIRMWARE;
    brd_exit(1);
  }
  kv3720_debug_info("Inizializing LNK-basetable array...");
  if (kv3720_nb.lnk_build_basetbl) kv3720_nb.lnk_build_basetbl();
  // 0x3FC resets flag bits 2 through 9.
  kv3720_reset_interrupt_flag_bm(0x3FC);
  vcm_module_register(12288, brdlib_version_ptr, "I/O Board Modules", 0, 0, 0, 0, 0, 0, 0, 6);
  if (kv3720_nb.kv580_check_kv37x0_fw_revision) kv3720_nb.kv580_check_kv37x0_fw_revision();
  // The "initialized" message is posted only for a non-zero result from the link initialisation,
  // matching that entry's contract.
  if (kv3720_nb.kv3720_lw_init && kv3720_nb.kv3720_lw_init() != 0) kv3720_debug_info("Lumiwires initialized.");
  if (kv3720_nb.kv3720_lw_scanner_init) kv3720_nb.kv3720_lw_scanner_init(4376);
  if (elog_init() == 0) kv3720_debug_info("Event Logging module initialized.");
  if (kv3720_nb.kvmcr_init && kv3720_nb.kvmcr_init() == 0)
    kv3720_debug_info("Multi Client Ringbuffer module initialized.");
  switch (c->bs_appl_location) {
    case 0: msg_set(MSG_LOG, 0, 5, 0, "Application location is undefined."); break;
    case 1: msg_set(MSG_LOG, 0, 5, 0, "Application is located in flash memory."); break;
    case 2: msg_set(MSG_LOG, 0, 5, 0, "Application is located in RAM."); break;
    default: msg_set(MSG_LOG, 0, 5, 0, "Application location is invalid."); break;
  }
  msg_printf(MSG_LOG, 0, 5, 0, "KV3720 serial number: %d", int(c->serial_nr));
  // The board library record becomes ready only after all sub-records and messages are in place.
  vcm_module_status_set(brdlib_version_ptr, 1);
  kv3720_debug_info("KV3720 initialization completed.");
  g_init_done = 1;
  // The last step is clearing bit 5 of the error-lines register, with a read-modify-write so the
  // other bits keep their values.
  hw_wr32(BRD_FPGA_BASE + KV3720_REG_ERROR_LINES, hw_rd32(BRD_FPGA_BASE + KV3720_REG_ERROR_LINES) & ~0x20u);
}

void kv3720_slv_boot_finished(void) {
  kv3720_cfg_section_t* c = kv3720_cfg();
  // The board address of the memptr_hostmem_start field is published before slv_boot_flag is
  // cleared, so the address is already written when the flag drops.
  c->memptr_hostmem_info_addr = brd_addr(const_cast<board_addr_t*>(&c->memptr_hostmem_start));
  c->slv_boot_flag = 0;
}

uintptr_t kv3720_cache_load(uintptr_t address, uint32_t length) {
  // The limit is 1 MB on second-generation boards; otherwise it is the cache size that
  // iRemapMemorySections stored.
  uint32_t limit = kv3720_info_is_second_generation_board() ? 0x100000u : kv3720_cfg()->cache_size;
  uintptr_t lo = uintptr_t(&__executable_start), hi = uintptr_t(&_end);
  if (address < lo || address >= hi) return address;
  // A range running past _end is cut at _end; the 64-bit sum keeps address + length from wrapping.
  if (uint64_t(address) + length > hi) length = uint32_t(hi - address);
  // Whole words only, at most limit bytes. For example, length 10 with a large limit gives count
  // 2, prefetches address + 4 and address, and returns address + 8.
  uint32_t count = (length < limit ? length : limit) / 4;
  for (uint32_t i = count; i-- > 0;)
    _mm_prefetch(reinterpret_cast<const char*>(address + 4u * i), _MM_HINT_T1);
  return address + 4u * count;
}
