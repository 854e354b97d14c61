// The board application with the simulation engine and the test model:
// the launcher plays the board's Linux and firmware, loads the application
// and the start-up thread runs the engine's program. It stands for the
// vehicle applications until their models exist.
#include "platform/board_launcher.h"
#include "rt/init3720.h"
#include "rt/mxl_sim_engine.h"
#include "rt/tests/kit/testmodel.h"

int main(int argc, char** argv) {
  static const plat_module kApp = {"board", init_module, cleanup_module};
  mxl_model = &tm_model_entry;
  kv3720_main_fn = mxl_main;
  return plat_launcher_main(argc, argv, &kApp);
}
