// Time synchronisation of I/O modules through run, pause and stop.
#include <gtest/gtest.h>

#include "iobus/kvtimesync.h"
#include "rt/tests/kit/runtime_kit.h"

namespace {
int syncs = 0, updates = 0, resets = 0;
kvtimesync_module module = {0.01, 0.0, 0, [](double, double) { syncs++; }, [] { updates++; }, [] { resets++; }};
}  // namespace

TEST(KvTimeSync, TransitionsCallTheModules) {
  brdkit_runtime_up();
  ASSERT_EQ(KvTimeSync_module_add(&module), 0);
  EXPECT_EQ(KvTimeSync_module_add(nullptr), 1);
  double t = 0.25;
  EXPECT_EQ(KvTimeSync_setCurrentTimePtr(&t), &t);
  EXPECT_EQ(KvTimeSync_setCurrentTimePtr(nullptr), &t);  // none keeps the old one

  KvTimeSync_simstateStop();  // already stopped at load
  EXPECT_EQ(resets, 0);
  KvTimeSync_simstateRun();
  EXPECT_EQ(syncs, 1);
  KvTimeSync_simstateRun();  // already running
  EXPECT_EQ(syncs, 1);
  KvTimeSync_baserate();
  EXPECT_EQ(kvtimesync_state.baserate_calls, 1u);
  EXPECT_EQ(syncs, 1);  // the period has not elapsed
  KvTimeSync_simstateStop();
  KvTimeSync_simstateStop();
  EXPECT_EQ(resets, 1);
  KvTimeSync_simstatePause();  // from stop: last synchronisation cleared, so due at once
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(syncs, 2);
  KvTimeSync_simstatePause();
  EXPECT_EQ(updates, 2);
  EXPECT_EQ(kvtimesync_state.state, KVTS_SYNC_PAUSE);
}

TEST(KvTimeSync, TableIsBounded) {
  static kvtimesync_module many[9] = {};
  int added = 0;
  for (auto& m : many) added += KvTimeSync_module_add(&m) == 0;
  EXPECT_EQ(added, 8);
}
