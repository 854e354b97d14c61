// The board scenario: defaults, a small key = value reader, the active one.
#include "platform/board_scenario.h"
#include "platform/board_fmt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// The active scenario starts as the defaults; plat_board_set overwrites it with a whole copy.
brd_scenario g_active = brd_scenario_default();

struct Key {
  const char* name;
  size_t off;
};
// K turns a field name into its key string, so the key in the file is spelled exactly as the
// field. The reader stores a uint32_t at each offset; generation, core and appl_name are not in
// the table and are handled separately.
#define K(f) {#f, offsetof(brd_scenario, f)}
const Key kKeys[] = {K(cpu_clock_khz), K(bus_clock_hz), K(serial_nr), K(board_revision), K(board_subversion),
                     K(num_cores), K(irq_reroute_cores), K(overtemp_level), K(bs_appl_location),
                     K(bfw_prog_counter), K(wd_reset_counter), K(bios_mem_mb), K(cache_kb),
                     K(hostmem_start), K(hostmem_size), K(malloc_end), K(segment_arena_mb),
                     K(cpu_temp_c), K(fan_count)};
#undef K

// Trims in place: leading spaces and tabs are skipped, and trailing spaces, tabs, CR and LF are
// overwritten with NULs. The returned pointer points into the same buffer.
char* trim(char* s) {
  while (*s == ' ' || *s == '\t') s++;
  char* e = s + std::strlen(s);
  while (e > s && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\n' || e[-1] == '\r')) *--e = 0;
  return s;
}
}  // namespace

brd_scenario brd_scenario_default(void) {
  brd_scenario s{};
  s.generation = 2;
  s.core = 0;
  s.cpu_clock_khz = 0;
  s.bus_clock_hz = 100000000;
  s.serial_nr = 372001;
  s.board_revision = 1;
  s.board_subversion = 0;
  s.num_cores = 1;
  s.irq_reroute_cores = 0;
  s.overtemp_level = 85;
  s.bs_appl_location = 2;
  s.bfw_prog_counter = 7;
  s.wd_reset_counter = 0;
  s.bios_mem_mb = 512;
  s.cache_kb = 1024;
  s.hostmem_start = 0x00800000;
  s.hostmem_size = 0x00100000;
  s.malloc_end = 0x07FF0000;
  s.cpu_temp_c = 45;
  s.fan_count = 0x60;
  std::strcpy(s.appl_name, "kelvora-3720");
  return s;
}

// out is reset to the defaults first, so absent keys keep their default values; on an error, out
// holds the lines read so far.
int brd_scenario_load(const char* path, brd_scenario* out, char* err, int errlen) {
  *out = brd_scenario_default();
  FILE* f = std::fopen(path, "r");
  if (!f) {
    brd_snprintf(err, size_t(errlen), "%s: cannot open (%s)", path, std::strerror(errno));
    return -1;
  }
  char line[512];
  int ln = 0;
  while (std::fgets(line, sizeof line, f)) {
    ln++;
    // A '#' anywhere on the line starts a comment, including inside an appl_name value.
    char* hash = std::strchr(line, '#');
    if (hash) *hash = 0;
    char* s = trim(line);
    if (!*s) continue;
    char* eq = std::strchr(s, '=');
    if (!eq) {
      brd_snprintf(err, size_t(errlen), "%s:%d: expected key = value", path, ln);
      std::fclose(f);
      return -1;
    }
    *eq = 0;
    char* key = trim(s);
    char* val = trim(eq + 1);
    if (!std::strcmp(key, "appl_name")) {
      if (std::strlen(val) >= sizeof out->appl_name) {
        brd_snprintf(err, size_t(errlen), "%s:%d: appl_name too long", path, ln);
        std::fclose(f);
        return -1;
      }
      std::strcpy(out->appl_name, val);
      continue;
    }
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, 0x hex and leading-0 octal ("010" reads as 8). "-1" comes back as
    // the largest unsigned long long value and is refused by the 32-bit limit; an empty value or
    // trailing characters are refused too.
    unsigned long long v = std::strtoull(val, &end, 0);
    if (!*val || *end || errno || v > 0xFFFFFFFFull) {
      brd_snprintf(err, size_t(errlen), "%s:%d: bad number for %s", path, ln, key);
      std::fclose(f);
      return -1;
    }
    // generation and core have narrower ranges than 32 bits, so they are checked here before the
    // table lookup.
    if (!std::strcmp(key, "generation")) {
      if (v != 1 && v != 2) {
        brd_snprintf(err, size_t(errlen), "%s:%d: generation must be 1 or 2", path, ln);
        std::fclose(f);
        return -1;
      }
      out->generation = int(v);
      continue;
    }
    if (!std::strcmp(key, "core")) {
      if (v > 3) {
        brd_snprintf(err, size_t(errlen), "%s:%d: core must be 0..3", path, ln);
        std::fclose(f);
        return -1;
      }
      out->core = int(v);
      continue;
    }
    bool found = false;
    // Table names are distinct, so at most one entry matches even without a break.
    for (const Key& k : kKeys) {
      if (!std::strcmp(key, k.name)) {
        *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(out) + k.off) = uint32_t(v);
        found = true;
      }
    }
    // An unknown key stops the load with an error instead of being skipped.
    if (!found) {
      brd_snprintf(err, size_t(errlen), "%s:%d: unknown key %s", path, ln, key);
      std::fclose(f);
      return -1;
    }
  }
  std::fclose(f);
  return 0;
}

const brd_scenario* plat_board(void) { return &g_active; }
void plat_board_set(const brd_scenario* s) { g_active = *s; }

// Generation 2 reports version 4; generation 1 reports version 3.
uint32_t plat_board_version(void) { return g_active.generation >= 2 ? 4 : 3; }
int plat_board_is_second_generation(void) { return g_active.generation >= 2; }

uint32_t plat_cpuid_eax(uint32_t leaf) {
  // Second generation: a family-0x10 processor (revision D and later);
  // first generation: an older family-0x0F one.
  bool second = g_active.generation >= 2;
  // Leaves 1 and 0x80000001 return the same value for a given generation; every other leaf returns
  // 0.
  if (leaf == 1) return second ? 0x00100F42u : 0x00040FB2u;
  if (leaf == 0x80000001u) return second ? 0x00100F42u : 0x00040FB2u;
  return 0;
}

// The core number comes from the active scenario; a loaded file limits it to 0..3.
int plat_core_number(void) { return g_active.core; }
