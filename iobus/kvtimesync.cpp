// Time synchronisation of I/O modules.
#include "iobus/kvtimesync.h"

#include "rt/kvts.h"

// Keeps up to 8 registered modules and a run, pause or stop state. Modules are synchronised
// against board time from ts_time_read and the simulation time read through a stored pointer. A
// base step and a pause pass each synchronise at most one module: the first, in registration
// order, that is unsynchronised or whose period has elapsed. Several due modules are therefore
// served over successive calls.
int32_t brdlib_num_cpus = 1;
kvtimesync_state_t kvtimesync_state = {};

namespace {
// Without a time pointer the simulation time counts as 0, so the offset then equals board time.
double sim_time() { return kvtimesync_state.current_time ? *kvtimesync_state.current_time : 0.0; }

void sync_module(kvtimesync_module* m, double now) {
  if (m->sync) m->sync(now, sim_time());
  m->last_sync = now;
  m->synced = 1;
}

// The first module whose period has elapsed since its last synchronisation.
void sync_first_due(double now) {
  for (int i = 0; i < kvtimesync_state.num_modules; i++) {
    kvtimesync_module* m = kvtimesync_state.modules[i];
    // Example: with period 0.01 and the last sync at 2.000, the module is due again at board time
    // 2.010. A module with synced 0 is due at once, whatever its times.
    if (!m->synced || now - m->last_sync >= m->period) {
      sync_module(m, now);
      return;
    }
  }
}
}  // namespace

const double* KvTimeSync_setCurrentTimePtr(const double* time) {
  if (time) kvtimesync_state.current_time = time;
  return kvtimesync_state.current_time;
}

void KvTimeSync_baserate(void) {
  double now = ts_time_read();
  kvtimesync_state.offset = now - sim_time();
  kvtimesync_state.baserate_calls++;
  sync_first_due(now);
}

void KvTimeSync_simstateRun(void) {
  if (kvtimesync_state.state == KVTS_SYNC_RUN) return;
  kvtimesync_state.state = KVTS_SYNC_RUN;
  double now = ts_time_read();
  for (int i = 0; i < kvtimesync_state.num_modules; i++) sync_module(kvtimesync_state.modules[i], now);
  kvtimesync_state.offset = now - sim_time();
}

void KvTimeSync_simstatePause(void) {
  if (kvtimesync_state.state == KVTS_SYNC_STOP)
    for (int i = 0; i < kvtimesync_state.num_modules; i++) {
      // Clearing synced makes every module due, so the sync_first_due at the end of this pass
      // synchronises the first module at once.
      kvtimesync_state.modules[i]->last_sync = 0.0;
      kvtimesync_state.modules[i]->synced = 0;
    }
  kvtimesync_state.state = KVTS_SYNC_PAUSE;
  for (int i = 0; i < kvtimesync_state.num_modules; i++)
    if (kvtimesync_state.modules[i]->update) kvtimesync_state.modules[i]->update();
  sync_first_due(ts_time_read());
}

void KvTimeSync_simstateStop(void) {
  if (kvtimesync_state.state == KVTS_SYNC_STOP) return;
  kvtimesync_state.state = KVTS_SYNC_STOP;
  for (int i = 0; i < kvtimesync_state.num_modules; i++)
    if (kvtimesync_state.modules[i]->soft_reset) kvtimesync_state.modules[i]->soft_reset();
}

int KvTimeSync_module_add(kvtimesync_module* module) {
  constexpr int kMax = int(sizeof kvtimesync_state.modules / sizeof kvtimesync_state.modules[0]);
  if (!module || kvtimesync_state.num_modules >= kMax) return 1;
  kvtimesync_state.modules[kvtimesync_state.num_modules++] = module;
  return 0;
}
