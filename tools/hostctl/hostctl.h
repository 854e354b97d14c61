// hostctl: the host tool. It attaches to a running board by its run file,
// maps the board memory at the board's own addresses and runs a command.
#pragma once
#include <string>
#include <vector>

struct hostctl_board {
  std::string name;
  std::string run_file;
  std::string socket_path;
  int pid = 0;
  // Sends one request line and returns the reply line ("" on failure).
  std::string request(const std::string& line) const;
};

// A command: name, one-line help, and the function (arguments after the
// command name; returns the process exit status).
struct hostctl_cmd {
  const char* name;
  const char* args;
  const char* help;
  int (*run)(hostctl_board& board, const std::vector<std::string>& args);
};

// Commands, one source each group (cmd_*.cpp).
int hostctl_cmd_status(hostctl_board& b, const std::vector<std::string>& args);
int hostctl_cmd_cfg(hostctl_board& b, const std::vector<std::string>& args);
int hostctl_cmd_hostint(hostctl_board& b, const std::vector<std::string>& args);
int hostctl_cmd_hostreset(hostctl_board& b, const std::vector<std::string>& args);
int hostctl_cmd_unload(hostctl_board& b, const std::vector<std::string>& args);
int hostctl_cmd_messages(hostctl_board& b, const std::vector<std::string>& args);
int hostctl_cmd_registry(hostctl_board& b, const std::vector<std::string>& args);
int hostctl_cmd_heap(hostctl_board& b, const std::vector<std::string>& args);
int hostctl_cmd_elog(hostctl_board& b, const std::vector<std::string>& args);
int hostctl_cmd_run(hostctl_board& b, const std::vector<std::string>& args);
int hostctl_cmd_pause(hostctl_board& b, const std::vector<std::string>& args);
int hostctl_cmd_stop(hostctl_board& b, const std::vector<std::string>& args);
int hostctl_cmd_step(hostctl_board& b, const std::vector<std::string>& args);
int hostctl_cmd_get(hostctl_board& b, const std::vector<std::string>& args);
int hostctl_cmd_set(hostctl_board& b, const std::vector<std::string>& args);
// The simulation part of status (engine variables through the symbol map).
void hostctl_sim_status(hostctl_board& b);
