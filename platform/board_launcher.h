// The launcher: the process's main plays the board's Linux and firmware.
// It creates the board memory objects, runs the firmware emulator, loads
// the application (init_module), serves the host tool's control socket and
// on unload (host command, Ctrl-C, SIGTERM) calls cleanup_module and waits
// for the core to end.
#pragma once

struct plat_module {
  const char* name;                // default board name
  int (*init_module)(void);        // nullptr: the board runs without an application
  void (*cleanup_module)(void);
};

// Parses the launcher options (see --help), runs the board until unload and
// returns the process exit status. Background (process main).
int plat_launcher_main(int argc, char** argv, const plat_module* module);

// Directory of run files and control sockets: $BOARD_RUN_DIR, else
// $XDG_RUNTIME_DIR/board, else /tmp/board-<uid>.
const char* plat_run_dir(void);
