// Simulation engine: the board application's program and its background
// loop (see mxl_sim_engine.h).
#include "rt/mxl_sim_engine.h"

#include "host/hostsvc.h"
#include "host/kvdaq.h"
#include "iobus/kvtimesync.h"
#include "platform/board.h"
#include "platform/board_kernel.h"
#include "rt/init3720.h"
#include "rt/kv3720_cfg.h"
#include "rt/kv3720_exc.h"
#include "rt/kv3720_map.h"
#include "rt/kv3720_nb.h"
#include "rt/kv3720_stdsvc.h"
#include "rt/kvelog.h"
#include "rt/kvexit_hook.h"
#include "rt/kvmem.h"
#include "rt/kvmsg.h"
#include "rt/kvts.h"
#include "rt/kvvcm.h"
#include "rtkit/rtkit.h"
#include "tpx/kvtpx.h"

const mxl_model_entry* mxl_model = nullptr;

// Starts at MXL_RUN, so mxl_main_startup enables interrupts and services unless something has
// changed it before the RUN check. The -1 in lastSimState matches none of MXL_STOP, MXL_PAUSE or
// MXL_RUN.
volatile int32_t simState = MXL_RUN;
volatile int32_t lastSimState = -1;
ModelRecord* RTM = nullptr;
// Zero means no time record yet. While it is zero, mxl_current_time returns 0.0 and
// mxl_main_startup hands a null time pointer to the script and time-sync services.
board_addr_t currentTime = 0;
board_addr_t finalTime = 0;
double modelStepSize = 0.0;
// Filled by mxl_main_startup from the timer task's control block, one board address per field, so
// the host can read or write those fields by address.
board_addr_t pMxlTimerTask1TCB = 0;
board_addr_t pMxl_TIMERA_STime = 0, pMxl_TIMERA_TTime = 0, pMxl_TIMERA_TState = 0, pMxl_TIMERA_OType = 0,
             pMxl_TIMERA_OMax = 0, pMxl_TIMERA_ORpt = 0, pMxl_TIMERA_OCnt = 0, pMxl_TIMERA_TCnt = 0,
             pMxl_TIMERA_Prio = 0;
// Recomputed on every background pass from the heap break.
volatile int32_t brdlib3720_heap_usage = 0;
volatile int32_t brdlib3720_heap_free = 0;
// When this is already set on the first mxl_init call, mxl_init skips the board-level start-up and
// only marks itself done.
int32_t kvstd_init_flag = 0;

namespace {
// Makes every mxl_init call after the first return at once.
int g_mxl_init_done = 0;

// The compiler and build stamp of the application-compiler record.
constexpr int kGccMajor = 3, kGccMinor = 3, kGccPatch = 1;

// Break of the board heap as the heap information block of record 4403
// publishes it; the allocator's own word when the block is not there.
uintptr_t heap_break(void) {
  // Cached only once found: while the record is missing, info stays null and the lookup repeats on
  // every call.
  static const vcm_heap_info* info = nullptr;  // found once; the block stays where it is
  if (!info) {
    vcm_module_entry* e = vcm_module_find(4403, nullptr);
    info = e ? static_cast<const vcm_heap_info*>(vcm_memory_ptr_get(e)) : nullptr;
  }
  // A block whose brk is zero also falls back to BG_HEAP.
  return info && info->brk ? uintptr_t(info->brk) : BG_HEAP;
}

// Sets the service's flag before the interpreter runs. With two or more CPUs, it dispatches the
// remote trigger before the interpreter and the local trigger after it. mxl_TIMERA repeats this
// same sequence inline.
void run_host_service(int32_t service, uint32_t flag, const ts_timestamp* stamp) {
  HostServiceStruct.flags = HostServiceStruct.flags | flag;
  if (brdlib_num_cpus >= 2) hsvc_remote_trigger_dispatch();
  hsvc_service_interpreter(service, stamp);
  if (brdlib_num_cpus >= 2) hsvc_local_trigger_dispatch();
}

// The neighbouring services the board initialisation and the exit loop
// call through the board library's table.
void install_neighbour_services(void) {
  kv3720_nb.hsvc_init_hostsvc = [] { hsvc_init_hostsvc(); };
  kv3720_nb.master_cmd_server = master_cmd_server;
  kv3720_nb.host_service_background = hsvc_background_service;
  kvstd_daq_service = KvDaq_Service_rate_limited;
}

// If brdlib_exit returns, the loop keeps the noreturn promise by idling forever.
[[noreturn]] void fatal(int number, const char* text) {
  msg_error_set(1, number, text);
  brdlib_exit(1);
  for (;;) plat_idle_pause();  // an exit path that returned: nothing left to run
}
}  // namespace

// Reads the double at the board address held in currentTime.
double mxl_current_time(void) { return currentTime ? *brd_ptr<double>(currentTime) : 0.0; }

void mxl_init(void) {
  if (g_mxl_init_done) return;
  if (kvstd_init_flag) {
    g_mxl_init_done = 1;
    return;
  }
  // appl_state reads INIT for the whole start-up and reads READY only after the compiler records,
  // the UUID copy and kvstd_init_flag are done.
  kv3720_cfg_section_t* c = kv3720_cfg();
  c->appl_state = KV3720_AS_INIT;
  // Installed before kv3720_init, so the table already holds these services when the board
  // initialisation calls through it.
  install_neighbour_services();
  kv3720_init();
  brdlib_lib_compiler_vcm_entry();
  // Static, so the record's storage lasts past this call. The stamp holds the build's __DATE__ and
  // __TIME__.
  static brdlib_compiler_record record;
  brd_snprintf(record.text, sizeof record.text, "GCC %d.%d.%d", kGccMajor, kGccMinor, kGccPatch);
  brd_snprintf(record.stamp, sizeof record.stamp, "%s %s", __DATE__, __TIME__);
  brdlib_appl_compiler_vcm_entry(&record, kGccMajor, kGccMinor, kGccPatch);
  brdlib_copy_uuid_to_config_section();
  kvstd_init_flag = 1;
  c->appl_state = KV3720_AS_READY;
  g_mxl_init_done = 1;
}

void mxl_se_initialize_main(void) {
  mxl_init();
  msg_info_set(1, 720, "Initializing ...");
  kv_configure_fp_underflow(1);
  rt_InitInfAndNaN(8);
  vcm_module_entry* mxl = vcm_module_register(32778, nullptr, "MXL3720", 6, 9, 1, VCM_RELEASE, 0, 0, 0, 4);
  (void)mxl;
  // This record is passed as the parent of the next two registrations.
  vcm_module_entry* matlab = vcm_module_register(33024, nullptr, "MATLAB", 7, 11, 2, VCM_RELEASE, 0, 0, 0, 4);
  vcm_module_register(33025, matlab, "Simulink", 7, 6, 2, VCM_RELEASE, 0, 0, 0, 4);
  vcm_module_register(33026, matlab, "Real-Time Workshop", 7, 6, 2, VCM_RELEASE, 0, 0, 0, 4);
  // Model creation runs only when no error has been posted so far. Its result is dropped here;
  // initVariables runs the creation again.
  if (msg_last_error_no == 0) mxl_se_initialize_variables();
}

// Neither wrapper caches a result: each call runs the engine function again.
int initConditions(void) { return mxl_se_initialize_conditions(); }
int initVariables(void) { return mxl_se_initialize_variables(); }

void mxl_main_startup(void) {
  mxl_se_initialize_main();
  mxl_se_watch_program_conditions();
  // Per the header, a pending 502 or 650 lets start-up continue; any other error ends the
  // application here.
  if (msg_last_error_no != 0) mxl_se_exit_on_error();
  vuz_initialize();
  // This one sub-entry of timer A is used for both the bind and the task-type calls.
  int32_t sub = vuz_get_subentry(VUZ_SVC_TIMERA, 0, 0);
  vuz_task_control_block* task = vuz_create_task(mxl_TIMERA, 1, 2, mxl_default_overrun_fcn, 10, 1);
  if (!task) fatal(2000, "Failed to create task due to malloc failure (TH)");
  vuz_task_name_set(task, "Timer Task 1");
  // The 0.001 s period matches the 1 ms that mxl_se_stepped_tick advances, so each stepped tick
  // expires timer A once.
  if (vuz_bind_interrupt(VUZ_SVC_TIMERA, sub, task, 0.001, 1, -1, nullptr) != 0)
    fatal(2001, "Failed to bind interrupt to task, might be due to malloc failure (TH)");
  if (vuz_set_task_type(VUZ_SVC_TIMERA, sub, -1, 0, nullptr, 0.0, 1) != 0)
    fatal(2002, "Failed to set task type (TH)");
  pMxlTimerTask1TCB = brd_addr(task);
  pMxl_TIMERA_STime = brd_addr(&task->sample_time);
  pMxl_TIMERA_TTime = brd_addr(&task->turnaround_time);
  pMxl_TIMERA_TState = brd_addr(&task->state);
  pMxl_TIMERA_OType = brd_addr(&task->ovc_type);
  pMxl_TIMERA_OMax = brd_addr(&task->ovc_max);
  pMxl_TIMERA_ORpt = brd_addr(&task->ovc_repeat);
  pMxl_TIMERA_OCnt = brd_addr(&task->ovc_counter);
  pMxl_TIMERA_TCnt = brd_addr(&task->task_calls);
  pMxl_TIMERA_Prio = brd_addr(&task->priority);

  // The script service and time sync receive the same pointer, so both read the base task time the
  // model writes.
  const double* t = currentTime ? brd_ptr<double>(currentTime) : nullptr;
  kvtpx_init();
  kvtpx_set_current_time(t);
  kvtpx_set_step_size(modelStepSize);
  KvTimeSync_setCurrentTimePtr(t);

  // Preloads the outputs function, then the parameter and block-output records where the entry
  // table provides them.
  if (mxl_model) {
    kv3720_cache_load(reinterpret_cast<uintptr_t>(mxl_model->MdlOutputs), 0xFFFFFFFFu);
    if (mxl_model->parameters)
      kv3720_cache_load(reinterpret_cast<uintptr_t>(mxl_model->parameters), mxl_model->parameters_size);
    if (mxl_model->block_outputs)
      kv3720_cache_load(reinterpret_cast<uintptr_t>(mxl_model->block_outputs), mxl_model->block_outputs_size);
  }

  // One timer service pass with a zero time stamp, run before DAQ is initialised.
  ts_timestamp zero{};
  run_host_service(HSVC_SERVICE_TIMER, HSVC_FLAG_TIMER, &zero);
  KvDaq_Init(0, 32, 1);
  msg_info_set(1, 721, "Initialization completed");
  mxl_assertion_mode_msg();

  // Outside RUN the interrupts are left disabled and the kernel goes idle; the background loop
  // still runs.
  if (simState == MXL_RUN) {
    msg_info_set(1, 700, "Simulation state: RUN");
    kvtpx_script_service_start();
    KvTimeSync_simstateRun();
    plat_irq_enable();
    vuz_enable_services();
  } else {
    vuz_enter_idle_mode();
  }
}

// Returns 0 in real-time mode or when no requested step is pending. Example: with 3 requested and
// 1 taken, it advances 1 ms, stores 2 and returns 1; once taken reaches 3 it returns 0. The
// counter is stored after the advance, so it counts a step only once its task has run.
int mxl_se_stepped_tick(void) {
  if (!plat_time_virtual) return 0;
  uint64_t taken = plat_steps_taken.load();
  if (taken >= plat_steps_requested.load()) return 0;
  // One base step of virtual time: timer A expires and, with interrupts
  // enabled, its task (or the idle function) runs before this returns.
  plat_time_advance_s(0.001);
  plat_steps_taken.store(taken + 1);
  return 1;
}

void mxl_background_pass(void) {
  // The break is read before the host service runs, and both statistics use that value. Usage is
  // brk minus BG_HEAP_START and free is BG_HEAP_END minus brk.
  uintptr_t brk = heap_break();
  run_host_service(HSVC_SERVICE_BACKGROUND, HSVC_FLAG_BACKGROUND, nullptr);
  master_cmd_server();
  brdlib_rate_limited_background_services();
  brdlib3720_heap_usage = int32_t(brk - BG_HEAP_START);
  brdlib3720_heap_free = int32_t(BG_HEAP_END - brk);
  kvts_synchronize();
  elog_service();
  brdlib_background_hook_process();
  kthread_service_func();
  mxl_se_simstate_machine();
  KvDaq_Background(0);
  // Runs after the state machine, so it publishes the state that this pass just settled.
  vm_set_sim_state(simState);
  mxl_se_io_errorline_check();
}

int mxl_main(void) {
  mxl_main_startup();
  for (;;) {
    // Stepped time: the host's base steps are taken at the top of a pass;
    // the loop yields the processor only when it has nothing to step.
    int stepped = mxl_se_stepped_tick();
    mxl_background_pass();
    // Pauses only when no step was taken, so pending steps run back to back, one per pass.
    if (!stepped) plat_idle_pause();
  }
}
