// The simulation engine: the board application's program (start-up and
// background loop), the simulation-state machine that follows the host's
// STOP, PAUSE and RUN, model creation and re-initialisation, the timer
// task that performs one base step, and the overrun and assertion reports.
//
// The engine reaches the model only through the model's entry table
// (mxl_model, set by the application before it is loaded) and through RTM.
//
// Context legend: [bg] background loop or start-up; [irq] timer task or
// other interrupt context; [any] either.
#pragma once

#include <cstdint>

#include "blocks/simstruc.h"
#include "platform/board_addr.h"
#include "rt/vuz3720.h"

// ---------------------------------------------------------------------------
// The model's entry points, as one table per model.
// ---------------------------------------------------------------------------
struct mxl_model_entry {
  const char* name;
  // Registration: runs the model's initialise function, returns the model
  // record. Faults show as the record's error text.
  ModelRecord* (*registration)(void);
  void (*MdlInitializeSizes)(void);
  void (*MdlInitializeSampleTimes)(void);
  void (*MdlStart)(void);  // calls MdlInitialize near its end
  void (*MdlOutputs)(int_T tid);
  void (*MdlUpdate)(int_T tid);
  void (*MdlTerminate)(void);
  // Records preloaded into the cache before the first step.
  const void* parameters;
  uint32_t parameters_size;
  const void* block_outputs;
  uint32_t block_outputs_size;
};

// The model of this application; set before the application is loaded.
extern const mxl_model_entry* mxl_model;

// ---------------------------------------------------------------------------
// Host-visible engine variables (static data; the host reads and writes them
// by address, pointers as 32-bit board addresses).
// ---------------------------------------------------------------------------
enum : int32_t { MXL_STOP = 0, MXL_PAUSE = 1, MXL_RUN = 2 };

extern volatile int32_t simState;      // 2 at load
extern volatile int32_t lastSimState;  // -1 at load
extern ModelRecord* RTM;               // set by every model creation
extern board_addr_t currentTime;       // double*: the base task time
extern board_addr_t finalTime;         // double*: the final time (-1 none)
extern double modelStepSize;
extern board_addr_t pMxlTimerTask1TCB;  // vuz_task_control_block*
extern board_addr_t pMxl_TIMERA_STime, pMxl_TIMERA_TTime, pMxl_TIMERA_TState, pMxl_TIMERA_OType,
    pMxl_TIMERA_OMax, pMxl_TIMERA_ORpt, pMxl_TIMERA_OCnt, pMxl_TIMERA_TCnt, pMxl_TIMERA_Prio;
extern volatile int32_t brdlib3720_heap_usage;
extern volatile int32_t brdlib3720_heap_free;
extern int32_t kvstd_init_flag;
extern volatile int32_t mxlAssertionMode;  // 0 ignore, 1 warn, 2 stop
extern int32_t mxl_io_errorline_flag;

// The base task time (0.0 before the first model creation). [any]
double mxl_current_time(void);

// ---------------------------------------------------------------------------
// Main program and background loop
// ---------------------------------------------------------------------------
// [bg] The board application's program, run by the start-up thread on the
// application stack with interrupts disabled. Does not return: the
// application ends through the exit path or the stop request.
int mxl_main(void);
// [bg] Start-up of main before the background loop (steps 1 to 17). Ends
// the application through the exit path on a fatal error.
void mxl_main_startup(void);
// [bg] One background pass in its order.
void mxl_background_pass(void);
// [bg] Engine and board start-up (board library, records, model creation).
void mxl_se_initialize_main(void);
// [bg] Board-level start-up of the application, once.
void mxl_init(void);
// Offered to generated code: the results of the engine's initialisations.
int initConditions(void);
int initVariables(void);

// ---------------------------------------------------------------------------
// State machine and model (re)initialisation
// ---------------------------------------------------------------------------
// [bg] The state machine's step on simState/lastSimState (pass step 10).
void mxl_se_simstate_machine(void);
// [bg] vuz_reset_tasks, model creation and initial conditions, ts_reset.
void mxl_se_initialize_simulation(void);
// [bg] Creates and initialises the model; result of the conditions.
int mxl_se_initialize_variables(void);
// [bg] 0 when started without error, else non-zero (error 500: start time).
int mxl_se_initialize_conditions(void);
// [bg] Forces STOP (interrupts left disabled) on an error, the stop time
// (703) or the model's stop request (704).
void mxl_se_watch_program_conditions(void);
// [any] 1 after posting 501 "SimStruct error: %s" when RTM carries an
// error text, else 0.
int mxl_se_check_simstruct_error_status(void);
// [bg] Returns for a pending 502 or 650 (or none); otherwise ends the
// application through the exit path.
void mxl_se_exit_on_error(void);
// [bg] Reports changes of the LNK bus I/O error line (600 / 601).
void mxl_se_io_errorline_check(void);

// ---------------------------------------------------------------------------
// Timer task, overrun and assertions
// ---------------------------------------------------------------------------
// [irq] Task function of "Timer Task 1": one base step in its order.
void mxl_TIMERA(vuz_task_control_block* task);
// [irq] Overrun function: kernel default, then errors 12 and 502.
void mxl_default_overrun_fcn(vuz_task_control_block* task);
// [any] Writes {service 1, sub-entry, -1}; returns the sub-entry.
int32_t mxl_th_timertask1_trigger_source(int32_t* record);
// [any] Reports an assertion of model code by mxlAssertionMode (650).
void mxl_assertion_handler(const char* expression, const char* file, int line);
// [bg] Information 651 / 652 for assertion modes 1 / 2.
void mxl_assertion_mode_msg(void);

// ---------------------------------------------------------------------------
// Stepped time: in virtual-time mode the background pass takes one base
// step that the host requested (plat_step_*), at the top of the pass.
// ---------------------------------------------------------------------------
// [bg] 1 when a step was taken.
int mxl_se_stepped_tick(void);
