// hostctl status and cfg: the configuration section as the host sees it.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <string>

#include "rt/kv3720_cfg.h"
#include "tools/hostctl/hostctl.h"

namespace {

// Values not listed here, zero included, have their own text; any other value prints as "unknown",
// so the status output never stops on an unexpected state.
const char* boot_state_text(uint32_t s) {
  switch (s) {
    case 0x21: return "board windows mapped";
    case 0x24: return "stack allocated";
    case 0x25: return "heaps allocated";
    case 0x29: return "interrupt handling installed";
    case 0x2B: return "leaving";
    case 0x2C: return "module removal requested";
    case 0: return "no application started";
    default: return "unknown";
  }
}

const char* appl_state_text(uint32_t s) {
  switch (s) {
    case 0: return "thread started (or not loaded)";
    case 100: return "board initialisation under way";
    case 200: return "board initialised";
    case 300: return "main returned";
    case 310: return "exit called";
    case 320: return "exit after a processor exception";
    case 330: return "over-temperature";
    case 340: return "boot firmware too old";
    case 350: return "exit during initialisation";
    default: return "unknown";
  }
}

// Stops at the first zero element or after sizeof c->appl_name steps, whichever comes first, so a
// name that fills the whole field with no terminator is still bounded.
std::string appl_name(const kv3720_cfg_section_t* c) {
  std::string s;
  for (size_t i = 0; i < sizeof c->appl_name && c->appl_name[i]; i++) s += char(c->appl_name[i]);
  return s;
}

}  // namespace

// Combines the mapped configuration section with one BOOTREG request to the launcher; the
// arguments are ignored, and it returns 0 even when that request gets no answer.
int hostctl_cmd_status(hostctl_board& b, const std::vector<std::string>&) {
  const kv3720_cfg_section_t* c = kv3720_cfg();
  std::string reg = b.request("BOOTREG");
  std::printf("board %s (pid %d)\n", b.name.c_str(), b.pid);
  std::printf("  boot state        0x%02x  %s\n", unsigned(c->bs_boot_state), boot_state_text(c->bs_boot_state));
  // The reply must start with "OK "; the text after those three characters is printed behind "0x",
  // so "OK 2b" shows 0x2b. An empty or other reply prints "(no answer)". The temporary string
  // lives until printf returns, so its c_str() stays valid.
  std::printf("  boot register     %s\n", reg.rfind("OK ", 0) == 0 ? ("0x" + reg.substr(3)).c_str() : "(no answer)");
  std::printf("  application state %u  %s\n", unsigned(c->appl_state), appl_state_text(c->appl_state));
  std::printf("  stop word         0x%08x\n", unsigned(c->stop_word));
  std::printf("  background loop   %u\n", unsigned(c->background_loop_counter));
  std::printf("firmware fields\n");
  std::printf("  application name  %s\n", appl_name(c).c_str());
  std::printf("  serial number     %u\n", unsigned(c->serial_nr));
  std::printf("  board version     %u.%u.%u\n", unsigned(c->board_version), unsigned(c->board_revision),
              unsigned(c->board_subversion));
  // The clocks use different units: cpu_clock is printed as kHz and bus_clock as Hz.
  std::printf("  cpu clock         %u kHz\n", unsigned(c->cpu_clock));
  std::printf("  bus clock         %u Hz\n", unsigned(c->bus_clock));
  std::printf("  host memory       0x%08x, %u bytes\n", unsigned(c->memptr_hostmem_start), unsigned(c->hostmem_size));
  std::printf("  global pool end   0x%08x\n", unsigned(c->memptr_malloc_end));
  std::printf("  cores             %u (reroute search %u)\n", unsigned(c->num_cores), unsigned(c->irq_reroute_cores));
  std::printf("  over-temperature  %u\n", unsigned(c->overtemp_level));
  std::printf("  location          %u\n", unsigned(c->bs_appl_location));
  std::printf("  boot fw counter   %u\n", unsigned(c->bfw_prog_counter));
  std::printf("  watchdog resets   %u\n", unsigned(c->wd_reset_counter));
  hostctl_sim_status(b);
  return 0;
}

// Reads only the mapped section and sends nothing to the launcher; prints offset, name, hex and
// decimal for each plain word, then the fields that are not single 32-bit words.
int hostctl_cmd_cfg(hostctl_board&, const std::vector<std::string>&) {
  const kv3720_cfg_section_t* c = kv3720_cfg();
  // Pairs a printed name with a volatile pointer, so each value printed is a fresh load from the
  // section.
  struct Word {
    const char* name;
    const volatile uint32_t* p;
  };
// Stringizing the field name and taking its address in one macro keeps the printed name and the
// word read from drifting apart; every field listed must convert to const volatile uint32_t* or
// the table does not compile.
#define W(f) {#f, &c->f}
  const Word words[] = {
      W(bs_boot_state), W(stop_word), W(memptr_hostmem_info_addr), W(memptr_hostmem_start), W(hostmem_size),
      W(serial_nr), W(board_version), W(board_revision), W(board_subversion), W(cpu_clock), W(bus_clock),
      W(mem_size), W(cache_size), W(overtemp_level), W(except_flag), W(sc_overtemp_flag), W(bs_appl_location),
      W(bs_hw_check_counter), W(slv_boot_flag), W(cpu_temp), W(STP), W(STRP), W(CQP), W(AQP),
      W(HostService_Struct), W(memptr_malloc_start), W(memptr_malloc_end), W(memptr_malloc_ptr),
      W(bfw_prog_counter), W(exc_addr), W(exc_summary), W(msg_offs), W(vcm_version_high), W(vcm_version_low),
      W(vcm_num_modules), W(vcm_max_name_length), W(vcm_valid_word), W(vcm_first_entry), W(kw_cmd_server_valid),
      W(service_table_reset), W(data_cache_flushed), W(host_subint), W(wd_int_counter), W(num_cores),
      W(irq_reroute_cores), W(appl_state), W(background_loop_counter), W(config_version_appl), W(wd_reset_counter),
      W(mp_opt_version_high), W(mp_opt_version_low), W(mp_opt_offs), W(mp_opt_size), W(mp_opt_rtp_valid_word),
      W(mp_opt_host_valid_word), W(sensor_temp_2), W(fan_speed),
  };
#undef W
  // Byte distance of a field from the section start, e.g. a field 8 bytes in prints as 0x0008.
  auto off = [&](const volatile void* p) {
    return unsigned(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(c));
  };
  for (const Word& w : words) std::printf("0x%04x %-26s 0x%08x %u\n", off(w.p), w.name, unsigned(*w.p), unsigned(*w.p));
  // Printed signed, unlike the unsigned words above.
  std::printf("0x%04x %-26s %d\n", off(&c->temp_corr_offs), "temp_corr_offs", int(c->temp_corr_offs));
  std::printf("0x%04x %-26s \"%s\"\n", off(c->appl_name), "appl_name", appl_name(c).c_str());
  std::printf("0x%04x %-26s %08x %08x %08x %08x\n", off(c->appl_guid), "appl_guid", unsigned(c->appl_guid[0]),
              unsigned(c->appl_guid[1]), unsigned(c->appl_guid[2]), unsigned(c->appl_guid[3]));
  // Only non-zero counters of the twelve are printed, so a board with no exceptions adds no lines
  // here.
  for (int i = 0; i < 12; i++)
    if (c->exc_counter[i]) std::printf("0x%04x exc_counter[%d]             %u\n", off(&c->exc_counter[i]), i, unsigned(c->exc_counter[i]));
  return 0;
}

// Succeeds only on the exact reply "OK"; an empty reply prints "no answer" and, like any other
// text, gives 1.
int hostctl_cmd_hostint(hostctl_board& b, const std::vector<std::string>&) {
  std::string r = b.request("HOSTINT");
  std::printf("%s\n", r.empty() ? "no answer" : r.c_str());
  return r == "OK" ? 0 : 1;
}

// Same rule as HOSTINT: only an exact "OK" returns 0.
int hostctl_cmd_hostreset(hostctl_board& b, const std::vector<std::string>&) {
  std::string r = b.request("HOSTRESET");
  std::printf("%s\n", r.empty() ? "no answer" : r.c_str());
  return r == "OK" ? 0 : 1;
}

// The launcher answers once the core has ended; the section stays mapped
// here, so the handshake words are read as the core left them.
int hostctl_cmd_unload(hostctl_board& b, const std::vector<std::string>&) {
  // The clock starts before the request, so the printed time covers both the reply and the wait
  // for the launcher process to end.
  auto t0 = std::chrono::steady_clock::now();
  std::string r = b.request("UNLOAD");
  if (r.empty()) {
    std::printf("no answer\n");
    return 1;
  }
  const kv3720_cfg_section_t* c = kv3720_cfg();
  bool gone = false;
  // Up to 200 looks 10 ms apart, about two seconds. kill with signal 0 sends nothing and only
  // checks the process; only a failure with ESRCH counts as gone, and any other error such as
  // EPERM is treated as still running.
  for (int i = 0; i < 200 && !gone; i++) {
    gone = kill(b.pid, 0) != 0 && errno == ESRCH;
    if (!gone) usleep(10000);
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s\n", r.c_str());
  std::printf("  stop word         0x%08x  %s\n", unsigned(c->stop_word),
              c->stop_word == KV3720_STOP_SEEN ? "stop acknowledged" : "stop NOT acknowledged");
  std::printf("  boot state        0x%02x  %s\n", unsigned(c->bs_boot_state), boot_state_text(c->bs_boot_state));
  std::printf("  application state %u  %s\n", unsigned(c->appl_state), appl_state_text(c->appl_state));
  std::printf("  launcher          %s after %.0f ms\n", gone ? "ended" : "STILL RUNNING", ms);
  // Returns 0 only when all three hold: a reply starting with "OK", the launcher gone, and the
  // stop word equal to KV3720_STOP_SEEN.
  return r.rfind("OK", 0) == 0 && gone && c->stop_word == KV3720_STOP_SEEN ? 0 : 1;
}
