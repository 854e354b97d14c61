// Simulation-state machine, model creation and re-initialisation, stop
// conditions and the I/O error line (see mxl_sim_engine.h).
#include "host/hostsvc.h"
#include "iobus/kvtimesync.h"
#include "platform/board.h"
#include "rt/kv3720_map.h"
#include "rt/kvexit_hook.h"
#include "rt/kvmsg.h"
#include "rt/kvts.h"
#include "rt/mxl_sim_engine.h"
#include "tpx/kvtpx.h"

// A latch of the last reported I/O error-line level (0 or 1), so mxl_se_io_errorline_check posts a
// message only when the line changes.
int32_t mxl_io_errorline_flag = 0;

namespace {
constexpr uint32_t kIoErrorLine = 0x20000;  // bit 17 of the error-line register

void clear_errors(void) {
  // Clears the last error so a restart from STOP does not see the previous run's error and stop at
  // once.
  msg_last_error_no = 0;
  msg_last_submodule = 0;
}
}  // namespace

int mxl_se_check_simstruct_error_status(void) {
  // errorText is not cleared here, so every call while it stays set reports the error again.
  if (!RTM || !RTM->errorText) return 0;
  msg_error_printf(1, 501, "SimStruct error: %s", RTM->errorText);
  return 1;
}

void mxl_se_exit_on_error(void) {
  int32_t e = msg_last_error_no;
  // Error numbers 0, 502 and 650 let the application continue; any other ends it with exit code 1.
  if (e == 0 || e == 502 || e == 650) return;
  brdlib_exit(1);
}

int mxl_se_initialize_conditions(void) {
  ModelRecord* m = RTM;
  if (!m) return 1;
  if (m->startTime != 0.0) {
    msg_error_set(1, 500, "Timing engine error: Start time must be zero for real-time systems");
    return 1;
  }
  int32_t n = m->sizes.sampleTimeCount;
  // The count comes from the model; the array holds three rates.
  if (n > 3) n = 3;
  for (int32_t i = 0; i < n; i++) m->taskTimes[i] = 0.0;
  m->stopRequested = 0;
  m->errorText = nullptr;
  // currentTime and finalTime hold board addresses of task time 0 and the end time, not copies of
  // their values.
  currentTime = brd_addr(&m->taskTimes[0]);
  finalTime = brd_addr(&m->endTime);
  modelStepSize = m->stepSize;
  if (mxl_model && mxl_model->MdlStart) mxl_model->MdlStart();
  // Errors raised during MdlStart are returned as their error number; error text on the model
  // record returns 1.
  if (msg_last_error_no != 0) return msg_last_error_no;
  if (mxl_se_check_simstruct_error_status() == 1) return 1;
  return 0;
}

int mxl_se_initialize_variables(void) {
  if (!mxl_model || !mxl_model->registration) {
    msg_error_set(1, 501, "SimStruct error: no model linked into the application");
    return 1;
  }
  RTM = mxl_model->registration();
  if (!RTM || !RTM->taskTimes) {
    // RTM is cleared so later checks that test for a null model record skip the model.
    RTM = nullptr;
    msg_error_set(1, 501, "SimStruct error: the model's registration gave no model record");
    return 1;
  }
  if (mxl_se_check_simstruct_error_status() == 1) mxl_se_exit_on_error();
  if (mxl_model->MdlInitializeSizes) mxl_model->MdlInitializeSizes();
  if (mxl_model->MdlInitializeSampleTimes) mxl_model->MdlInitializeSampleTimes();
  return mxl_se_initialize_conditions();
}

void mxl_se_initialize_simulation(void) {
  // Tasks are reset and the model rebuilt before ts_reset restarts the clock at zero, so model
  // time and time stamps start together.
  vuz_reset_tasks();
  mxl_se_initialize_variables();
  ts_reset();
}

void mxl_se_watch_program_conditions(void) {
  if (msg_last_error_no != 0 || mxl_se_check_simstruct_error_status() == 1) {
    plat_irq_disable();
    simState = MXL_STOP;
    return;
  }
  if (!RTM) return;
  double final_time = RTM->endTime;
  // An end time of zero or less means no stop time; otherwise the simulation stops at the first
  // check where task time 0 exceeds it, for example past 10.0.
  if (final_time > 0.0 && RTM->taskTimes[0] > final_time) {
    plat_irq_disable();
    msg_set(1, 2, 1, 703, "Simulation Stop time reached");
    simState = MXL_STOP;
    return;
  }
  if (RTM->stopRequested != 0) {
    plat_irq_disable();
    msg_set(1, 2, 1, 704, "Model has requested to stop simulation");
    simState = MXL_STOP;
  }
}

void mxl_se_simstate_machine(void) {
  int32_t state = simState;
  int32_t last = lastSimState;
  switch (state) {
    case MXL_STOP:
      // Entering STOP idles the tasks, terminates the model, and stops the script service and time
      // sync once; staying in STOP only re-checks errors.
      if (last != MXL_STOP) {
        plat_irq_disable();
        vuz_enter_idle_mode();
        plat_irq_enable();
        if (mxl_model && mxl_model->MdlTerminate) mxl_model->MdlTerminate();
        kvtpx_script_service_stop();
        KvTimeSync_simstateStop();
        msg_info_set(1, 702, "Simulation state: STOP");
      }
      lastSimState = MXL_STOP;
      if (msg_last_error_no != 0) mxl_se_exit_on_error();
      break;
    case MXL_PAUSE:
      // Pausing from RUN only idles the tasks; from STOP it rebuilds the model first, and on the
      // first call (last state -1) it only starts the script service.
      if (last == MXL_RUN) {
        plat_irq_disable();
        vuz_enter_idle_mode();
        plat_irq_enable();
      } else if (last == MXL_STOP) {
        clear_errors();
        mxl_se_initialize_simulation();
        if (msg_last_error_no != 0) {
          // lastSimState stays at its old value, so the next call sees STOP to STOP and does not
          // terminate the model again.
          simState = MXL_STOP;
          return;
        }
        kvtpx_script_service_start();
      } else if (last == -1) {
        kvtpx_script_service_start();
      }
      if (last != MXL_PAUSE) msg_info_set(1, 701, "Simulation state: PAUSE");
      lastSimState = MXL_PAUSE;
      KvTimeSync_simstatePause();
      if (msg_last_error_no != 0) simState = MXL_STOP;
      break;
    case MXL_RUN:
      if (last == MXL_STOP) {
        clear_errors();
        mxl_se_initialize_simulation();
        if (msg_last_error_no != 0) {
          simState = MXL_STOP;
          return;
        }
        kvtpx_script_service_start();
      }
      // Interrupts are off while the overrun flag is cleared and time sync is switched to run, and
      // the tasks leave idle only afterwards.
      if (last == MXL_STOP || last == MXL_PAUSE) {
        msg_info_set(1, 723, "Restarting simulation");
        plat_irq_disable();
        vuz_overrun_flag = 0;
        KvTimeSync_simstateRun();
        msg_info_set(1, 700, "Simulation state: RUN");
        plat_irq_enable();
        vuz_leave_idle_mode();
      }
      lastSimState = MXL_RUN;
      // While running, each call checks the stop conditions, which may switch simState to STOP for
      // the next call.
      mxl_se_watch_program_conditions();
      break;
    default:
      break;
  }
}

void mxl_se_io_errorline_check(void) {
  // The line is sampled directly from the FPGA error-line register; together with the latch, a
  // message is posted only on a change of level.
  int set = (hw_rd32(BRD_FPGA_BASE + KV3720_REG_ERROR_LINES) & kIoErrorLine) != 0;
  if (set && mxl_io_errorline_flag == 0) {
    msg_warning_set(1, 600, "I/O board signalled an error on LNK bus I/O error line");
    mxl_io_errorline_flag = 1;
  } else if (!set && mxl_io_errorline_flag == 1) {
    msg_info_set(1, 601, "Error on LNK bus I/O error line has been cleared");
    mxl_io_errorline_flag = 0;
  }
}
