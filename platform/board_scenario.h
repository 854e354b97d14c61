// The simulated board's facts: what the firmware writes into the
// configuration section and what the kernel reads from the processor.
// The launcher's configuration is the one source of these facts; the board
// generation in particular decides both the interrupt set-up and the
// processor-signature checks, so the two can never disagree.
#pragma once
#include <cstdint>

struct brd_scenario {
  int generation;              // 1 first generation (IRQ 5), 2 second (HT interrupt)
  int core;                    // core the application runs on, 0..3
  uint32_t cpu_clock_khz;      // 0: calibrated TSC (real time) or 1 GHz (virtual time)
  uint32_t bus_clock_hz;
  uint32_t serial_nr;
  uint32_t board_revision;
  uint32_t board_subversion;
  uint32_t num_cores;
  uint32_t irq_reroute_cores;
  uint32_t overtemp_level;
  uint32_t bs_appl_location;
  uint32_t bfw_prog_counter;
  uint32_t wd_reset_counter;
  uint32_t bios_mem_mb;        // physical memory the BIOS reports
  uint32_t cache_kb;           // boot processor's cache
  uint32_t hostmem_start;      // board address of the host memory area
  uint32_t hostmem_size;
  uint32_t malloc_end;         // end of the global-memory pool
  uint32_t cpu_temp_c;         // what the board's temperature sensor reads (degrees Celsius)
  uint32_t fan_count;          // the first-generation sensor's fan tachometer count (0: no fan)
  uint32_t segment_arena_mb;   // segment memory the board kernel hands out (0: the whole 256 MB arena)
  char appl_name[256];
};

// The built-in default scenario (second generation, core 0, 100 MHz bus).
brd_scenario brd_scenario_default(void);

// Reads "key = value" lines (keys are the field names; # starts a comment)
// over a copy of the default. 0 on success; -1 with a message in err
// (size errlen) on an unknown key, a bad number or an unreadable file.
int brd_scenario_load(const char* path, brd_scenario* out, char* err, int errlen);

// The active scenario (the default until one is set). Either context.
const brd_scenario* plat_board(void);
void plat_board_set(const brd_scenario* s);

// Board version the firmware reports for the scenario's generation
// (first generation 3, second generation 4).
uint32_t plat_board_version(void);
// 1 on a second-generation board. Either context.
int plat_board_is_second_generation(void);
// What the simulated processor answers for CPUID (eax of leaf 1 and leaf
// 0x80000001), derived from the generation. Either context.
uint32_t plat_cpuid_eax(uint32_t leaf);
// The core number the local APIC id reports. Either context.
int plat_core_number(void);
