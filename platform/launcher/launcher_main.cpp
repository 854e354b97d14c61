// The bare board: launcher and firmware emulator without an application,
// for the host tool and for bringing up the board layer.
#include "platform/board_launcher.h"

int main(int argc, char** argv) {
  static const plat_module kNone = {"board", nullptr, nullptr};
  return plat_launcher_main(argc, argv, &kNone);
}
