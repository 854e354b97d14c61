// Firmware emulator: fills the configuration section like the board's
// firmware and loader do before an application is loaded.
#include "platform/firmware.h"
#include "platform/board_time.h"
#include "rt/kv3720_cfg.h"

#include <cstring>

void fw_fill_cfg_section(const brd_scenario* s) {
  // Made active first because plat_board_version below reads the active scenario's generation.
  plat_board_set(s);
  kv3720_cfg_section_t* c = kv3720_cfg();
  // A zero clock takes the active time source's rate: a 3 GHz calibrated TSC gives 3,000,000 kHz,
  // default virtual time 1,000,000 kHz.
  uint32_t khz = s->cpu_clock_khz ? s->cpu_clock_khz : uint32_t(plat_time_cpu_hz() / 1000);
  c->memptr_hostmem_start = s->hostmem_start;
  c->hostmem_size = s->hostmem_size;
  c->serial_nr = s->serial_nr;
  c->board_version = plat_board_version();
  c->board_revision = s->board_revision;
  c->board_subversion = s->board_subversion;
  c->cpu_clock = khz;
  c->bus_clock = s->bus_clock_hz;
  // Copies every byte of the section's name field, terminator and padding included, with no string
  // handling.
  for (size_t i = 0; i < sizeof c->appl_name; i++) c->appl_name[i] = s->appl_name[i];
  c->overtemp_level = s->overtemp_level;
  c->bs_appl_location = s->bs_appl_location;
  c->memptr_malloc_end = s->malloc_end;
  c->bfw_prog_counter = s->bfw_prog_counter;
  c->num_cores = s->num_cores;
  c->irq_reroute_cores = s->irq_reroute_cores;
  c->wd_reset_counter = s->wd_reset_counter;
}
