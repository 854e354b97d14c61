// Loading and unloading an application: start-up states, the stop
// handshake, the exit path and fatal exceptions, each in a child process
// that plays the launcher.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "platform/board.h"
#include "platform/board_exc.h"
#include "platform/board_kernel.h"
#include "platform/board_scenario.h"
#include "platform/firmware.h"
#include "platform/fpga.h"
#include "rt/init3720.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_exc.h"
#include "rt/kv3720_exit.h"
#include "rt/kv3720_map.h"
#include "rt/kvfw_registry.h"
#include "rt/kvmsg.h"
#include "rt/brdlib_int.h"
#include "rt/tests/kit/board_kit.h"
#include "rt/tests/kit/child_kit.h"

namespace {

// The registry scenario that load installs. A test may change it before load, as the old-firmware
// test does; that change happens inside its own child process.
kvfw_registry_scenario g_fw = kvfw_registry_default;

// The launcher's part: board memory, firmware, then the module entry.
int load(int (*program)(void)) {
  if (plat_mem_create() != 0) return 1;
  plat_time_set_virtual(0, BRDKIT_CPU_HZ);  // no real sleeps in the start-up
  brd_scenario s = brd_scenario_default();
  s.segment_mb = BRDKIT_ARENA_MB;
  fw_fill_cfg_section(&s);
  fpga_init(s.bus_clock_hz);
  fpga_install();
  if (kvfw_registry_setup(&g_fw) != 0) return 1;
  // The program has to be in place before init_module runs, because the tests then wait for states
  // that only that program sets. load returns init_module's result, which every test here expects
  // to be 0.
  kv3720_main_fn = program;
  return init_module();
}

// Polls cond once per millisecond of real sleep, up to ms times, then checks once more so that a
// condition turning true during the last sleep still counts. The default of 5000 gives about five
// seconds.
bool wait_for(bool (*cond)(void), unsigned ms = 5000) {
  for (unsigned i = 0; i < ms; i++) {
    if (cond()) return true;
    timespec d{0, 1000000};
    nanosleep(&d, nullptr);
  }
  return cond();
}

kv3720_cfg_section_t* cfg() { return kv3720_cfg(); }

// The launcher's unload: stop request, bounded wait, the handshake words.
int unload_and_check(void) {
  // Right after cleanup_module the boot state may still be REMOVAL or already LEAVING, because the
  // core thread finishes on its own. Only after the join must it be LEAVING, and only then are the
  // registers checked.
  cleanup_module();
  CHILD_CHECK(cfg()->bs_boot_state == KV3720_BS_REMOVAL || cfg()->bs_boot_state == KV3720_BS_LEAVING);
  CHILD_CHECK(plat_core_thread_join(2000) == 0);
  CHILD_CHECK(cfg()->stop_word == KV3720_STOP_SEEN);
  CHILD_CHECK(cfg()->bs_boot_state == KV3720_BS_LEAVING);
  CHILD_CHECK(hw_rd32(BRD_FPGA_BASE + KV3720_REG_BOOT_STATE) == KV3720_BS_LEAVING);
  // All 24 low mask bits are set, so every board line is masked again after the unload.
  CHILD_CHECK(hw_rd32(BRD_FPGA_BASE + KV3720_REG_IMR) == 0xFFFFFFu);
  CHILD_CHECK(plat_exc_get_vector(14) == nullptr);  // the operating system's handlers are back
  CHILD_CHECK(ser3720_owner == 0);
  return 0;
}

// Both words are required. init_then writes READY itself, while the boot state must also show
// interrupts ready before a test goes on.
bool ready() { return cfg()->appl_state == KV3720_AS_READY && cfg()->bs_boot_state == KV3720_BS_IRQ_READY; }

// Programs standing in for the system's program.
int init_then(void (*after)(void)) {
  // Runs the real kernel start-up between the INIT and READY states, calls after, then serves the
  // kernel thread forever. These programs end only through exit, an exception or the stop path,
  // never by returning.
  cfg()->appl_state = KV3720_AS_INIT;
  kv3720_init();
  cfg()->appl_state = KV3720_AS_READY;
  after();
  for (;;) {
    kthread_service_func();
    plat_idle_pause();
  }
}

// Exits before kv3720_init runs, so the expected state is EXIT_IN_INIT and no "Application
// terminated." line may appear.
int prog_exit_early(void) { brd_exit(1); }
int prog_exit_after_init(void) { return init_then([] { brd_exit(1); }); }
int prog_null_read(void) {
  return init_then([] {
    // A real load through address 0 (in assembly, so no checker of the
    // build intercepts it before the processor does).
    const int* volatile p = nullptr;
    int v;
    __asm__ volatile("movl (%1), %0" : "=r"(v) : "r"(p) : "memory");
    (void)v;
  });
}
int prog_underflow_fatal(void) {
  return init_then([] {
    // Mode 2 unmasks underflow, so the product of two 1e-300 values (about 1e-600, far below the
    // smallest double) raises the fatal exception. volatile keeps the multiplication from being
    // folded at compile time.
    kv_configure_fp_underflow(2);
    volatile double a = 1e-300, b = 1e-300;
    volatile double c = a * b;
    (void)c;
  });
}
// Spins in the application's own code with interrupts enabled and never
// looks at the stop word: only the host's reset can stop it.
int prog_spin(void) {
  return init_then([] {
    // Interrupts stay enabled so that the host line can still reach the core while the loop spins.
    plat_irq_enable();
    volatile unsigned i = 0;
    for (;;) i = i + 1;
  });
}

bool state_is(uint32_t s) { return cfg()->appl_state == s; }

}  // namespace

TEST(StartUp, StandInReachesReadyAndUnloads) {
  EXPECT_EQ(brdkit_run_in_child([] {
              CHILD_CHECK(load(kv3720_standin_main) == 0);
              CHILD_CHECK(wait_for(ready));
              CHILD_CHECK(cfg()->config_version_appl == KV3720_CONFIG_VERSION);
              CHILD_CHECK(cfg()->mem_size == plat_bios_mem_bytes());
              CHILD_CHECK(kv3720_services_initialized == 1);
              CHILD_CHECK(vcm_module_status_get(brdlib_version_ptr) == 1);
              CHILD_CHECK(brdkit_msg_contains("Application is located in RAM."));
              CHILD_CHECK(kv3720_get_hardware_int_bm() & (1u << 17));  // host interrupt line enabled
              return unload_and_check();
            }),
            0);
}

// One exit scenario: the program to load, the appl_state it must reach, whether "Application
// terminated." must appear, and a message that must appear in any case.
struct ExitCase {
  const char* name;
  int (*program)(void);
  uint32_t state;
  bool terminated_message;
  const char* message;
};

class ExitPath : public ::testing::TestWithParam<ExitCase> {};

// The child lambdas capture nothing, so they reach the current parameter through this pointer,
// which is set before the child starts.
const ExitCase* g_case;

TEST_P(ExitPath, RecordsWhyAndCanStillBeUnloaded) {
  g_case = &GetParam();
  EXPECT_EQ(brdkit_run_in_child([] {
              CHILD_CHECK(load(g_case->program) == 0);
              CHILD_CHECK(wait_for([] { return cfg()->appl_state == g_case->state; }));
              CHILD_CHECK(wait_for([] { return brdkit_msg_contains(g_case->message) != 0; }));
              // Compared as a bool: the terminated line must be present exactly when
              // terminated_message is true.
              CHILD_CHECK(brdkit_msg_contains("Application terminated.") == g_case->terminated_message);
              return unload_and_check();
            }),
            0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitPath,
    ::testing::Values(
        ExitCase{"ExitBeforeHostServices", prog_exit_early, KV3720_AS_EXIT_IN_INIT, false,
                 " program called exit() with status 1"},
        ExitCase{"ExitAfterInit", prog_exit_after_init, KV3720_AS_EXIT, true, "Application terminated."},
        ExitCase{"NullPointerRead", prog_null_read, KV3720_AS_EXCEPTION, true,
                 " This exception was probably caused by an uninitialized pointer."},
        ExitCase{"UnderflowFatal", prog_underflow_fatal, KV3720_AS_EXCEPTION, true, "FE_UNDERFLOW detected"}),
    [](const ::testing::TestParamInfo<ExitCase>& i) { return std::string(i.param.name); });

TEST(StartUp, NullPointerReadFillsTheExceptionRecord) {
  EXPECT_EQ(brdkit_run_in_child([] {
              CHILD_CHECK(load(prog_null_read) == 0);
              CHILD_CHECK(wait_for([] { return state_is(KV3720_AS_EXCEPTION); }));
              kv3720_cfg_section_t* c = cfg();
              CHILD_CHECK(c->except_flag == 15);
              CHILD_CHECK(c->exc_addr != 0);
              uint32_t w[15];
              std::memcpy(w, const_cast<uint8_t*>(c->register_dump), sizeof w);
              CHILD_CHECK(w[10] == c->exc_addr);  // eip word of the register frame
              CHILD_CHECK(w[13] != 0);           // esp word
              CHILD_CHECK(brdkit_msg_contains(" A page-fault exception occured: "));
              CHILD_CHECK(brdkit_msg_contains(" The instruction performed a read operation to the memory address 0x00000000. "));
              const uint32_t* area = brd_ptr<uint32_t>(BRD_EXC_DUMP_AREA);
              // The dump area's header. Word 0 points at the copy 0x20 bytes into the area, and
              // word 1 gives its length of 60 bytes, which is the 15 register words compared
              // below. Words 4 and 5 hold the name string's address and its size, including the
              // terminating NUL.
              CHILD_CHECK(area[0] == BRD_EXC_DUMP_AREA + 0x20 && area[1] == 60);
              CHILD_CHECK(std::strcmp(brd_ptr<char>(area[4]), "page fault exception") == 0);
              CHILD_CHECK(area[5] == sizeof "page fault exception");
              CHILD_CHECK(area[3] > 0 && area[3] <= 8192);
              CHILD_CHECK(std::memcmp(brd_ptr<uint8_t>(BRD_EXC_DUMP_AREA + 0x20), w, 60) == 0);
              CHILD_CHECK(ptExcCounterTable[15] == 1);
              return unload_and_check();
            }),
            0);
}

TEST(StartUp, HostResetStopsAnApplicationThatIgnoresTheStopWord) {
  EXPECT_EQ(brdkit_run_in_child([] {
              CHILD_CHECK(load(prog_spin) == 0);
              CHILD_CHECK(wait_for(ready));
              // The launcher's stop request together with host_subint 1 on the host line. Because
              // the spinning program never reads the stop word, only the host reset path can end
              // the core thread in time for the join.
              cfg()->stop_word = KV3720_STOP_REQUEST;
              cfg()->host_subint = 1;
              fpga_raise_line(FPGA_LINE_HOST);
              CHILD_CHECK(plat_core_thread_join(2000) == 0);
              CHILD_CHECK(cfg()->stop_word == KV3720_STOP_SEEN);
              CHILD_CHECK(cfg()->bs_boot_state == KV3720_BS_LEAVING);
              return 0;
            }),
            0);
}

TEST(StartUp, OldBootFirmwareEndsWithItsOwnState) {
  EXPECT_EQ(brdkit_run_in_child([] {
              // Set inside the child before load, so only this child's registry reports boot
              // firmware 2.2.9, which is below the 2.3 named in the expected message.
              g_fw.boot_fw = kvfw_version{2, 2, 9, VCM_RELEASE};
              CHILD_CHECK(load(kv3720_standin_main) == 0);
              CHILD_CHECK(wait_for([] { return brdkit_msg_contains("Application terminated.") != 0; }));
              CHILD_CHECK(cfg()->appl_state == KV3720_AS_OLD_FIRMWARE);
              CHILD_CHECK(brdkit_msg_contains("BrdLib3720 2.7 requires at least KV3720 firmware version 2.3."));
              CHILD_CHECK(brdkit_msg_contains("Please use Panelor to update the KV3720 firmware."));
              return unload_and_check();
            }),
            0);
}
