// The board application: the launcher plays the board's Linux and firmware
// and loads the application (module entry and exit of the start-up).
#include "platform/board_launcher.h"
#include "rt/init3720.h"

int main(int argc, char** argv) {
  static const plat_module kApp = {"board", init_module, cleanup_module};
  return plat_launcher_main(argc, argv, &kApp);
}
