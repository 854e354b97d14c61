// Timer task "Timer Task 1", its overrun function and the assertion
// reports of model code (see mxl_sim_engine.h).
#include "host/hostsvc.h"
#include "host/kvdaq.h"
#include "iobus/kvtimesync.h"
#include "rt/kvmsg.h"
#include "rt/mxl_sim_engine.h"
#include "tpx/kvtpx.h"

// 0 at load: assertions post nothing and mxl_assertion_mode_msg prints no mode.
volatile int32_t mxlAssertionMode = 0;

// Outputs run before the host service and DAQ, so those see this step's outputs; MdlUpdate runs
// last, after the post-computation script, to advance the states. This function calls through
// mxl_model without a check.
void mxl_TIMERA(vuz_task_control_block*) {
  KvTimeSync_baserate();
  kvtpx_script_service_pre_computation();
  mxl_model->MdlOutputs(0);
  // The step's time stamp: the current kernel task's activation time.
  const ts_timestamp* stamp = vuz_current_task ? &vuz_current_task->absolute_time : nullptr;
  HostServiceStruct.flags = HostServiceStruct.flags | HSVC_FLAG_TIMER;
  if (brdlib_num_cpus >= 2) hsvc_remote_trigger_dispatch();
  hsvc_service_interpreter(HSVC_SERVICE_TIMER, stamp);
  if (brdlib_num_cpus >= 2) hsvc_local_trigger_dispatch();
  KvDaq_Service(0, 0, 1, stamp);
  kvtpx_script_service_post_computation();
  mxl_model->MdlUpdate(0);
}

// Runs the kernel default first. A null task reports an empty name and step 0.
void mxl_default_overrun_fcn(vuz_task_control_block* task) {
  vuz_default_overrun_fcn(task);
  msg_error_set(1, 12, "Task Overrun: Program cannot be executed in real-time.");
  msg_error_printf(1, 502, "Task Overrun: Occurred in task \"%s\", execution step %.0f.",
                   task ? vuz_task_task_name_get(task) : "", task ? task->task_calls : 0.0);
}

// A null record is allowed; only the sub-entry is returned.
int32_t mxl_th_timertask1_trigger_source(int32_t* record) {
  int32_t sub = vuz_get_subentry(VUZ_SVC_TIMERA, 0, 0);
  if (record) {
    record[0] = VUZ_SVC_TIMERA;
    record[1] = sub;
    record[2] = -1;
  }
  return sub;
}

// Any mode other than 1 or 2 posts nothing. Null strings print as empty.
void mxl_assertion_handler(const char* expression, const char* file, int line) {
  const char* e = expression ? expression : "";
  const char* f = file ? file : "";
  if (mxlAssertionMode == 1)
    msg_warning_printf(1, 650, "Assertion detected: \"%s\" in %s on line %d at time %f", e, f, line,
                       mxl_current_time());
  else if (mxlAssertionMode == 2)
    msg_error_printf(1, 650, "Assertion detected: \"%s\" in %s on line %d at time %f", e, f, line,
                     mxl_current_time());
}

void mxl_assertion_mode_msg(void) {
  if (mxlAssertionMode == 1)
    msg_info_set(1, 651, "MXL assertion mode: WARN");
  else if (mxlAssertionMode == 2)
    msg_info_set(1, 652, "MXL assertion mode: STOP");
}
