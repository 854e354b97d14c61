// Time synchronisation of I/O modules with the simulation: the model's time
// pointer, the board-minus-simulation time offset of every base step, and
// the run, pause and stop transitions that I/O modules follow. Modules
// register a period and callbacks; none are registered until I/O module
// drivers exist.
//
// Also the processor count of a multiprocessor application.
#pragma once

#include <cstdint>

// Processors of a multiprocessor application (1 at load); set by the
// multiprocessor synchronisation only.
extern int32_t brdlib_num_cpus;

enum : int32_t { KVTS_SYNC_STOP = 0, KVTS_SYNC_PAUSE = 1, KVTS_SYNC_RUN = 2 };

// One I/O module under time synchronisation.
struct kvtimesync_module {
  double period;          // seconds between synchronisations
  double last_sync;       // board time of the last synchronisation
  int32_t synced;         // 0 until the first synchronisation (and after a pause from stop)
  void (*sync)(double board_time, double sim_time);
  void (*update)(void);      // called on every pause pass
  void (*soft_reset)(void);  // called when the simulation stops
};

struct kvtimesync_state_t {
  int32_t state;             // KVTS_SYNC_*; stop at load
  const double* current_time;
  double offset;             // board time minus simulation time of the last base step or run
  uint32_t baserate_calls;
  int32_t num_modules;
  kvtimesync_module* modules[8];
};
extern kvtimesync_state_t kvtimesync_state;

// [bg] Keeps the model's time pointer (none keeps the old one); returns it.
const double* KvTimeSync_setCurrentTimePtr(const double* time);
// [irq] First in every base step: offset, then the first due module.
void KvTimeSync_baserate(void);
// [bg] Run (unless running): every module synchronised, offset stored.
void KvTimeSync_simstateRun(void);
// [bg] Pause; coming from stop clears the modules' last synchronisation
// times; every update callback, then the first due module.
void KvTimeSync_simstatePause(void);
// [bg] Stop (unless stopped): every module's soft reset.
void KvTimeSync_simstateStop(void);
// [bg] Adds a module; 0, or 1 when the table is full.
int KvTimeSync_module_add(kvtimesync_module* module);
