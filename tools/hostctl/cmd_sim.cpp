// hostctl run, pause, stop, step, get, set and the simulation part of
// status: the engine's host-visible variables and any static data of the
// application found in its symbol map, read and written in the running
// process (process_vm_readv/writev).
#include <sys/uio.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tools/hostctl/hostctl.h"

namespace {

// The address and size of one entry in the symbol map, both read as hex.
struct symbol {
  uint64_t address = 0;
  uint64_t size = 0;
};

// Value types the tool reads and writes.
enum class vtype { i8, u8, i16, u16, i32, u32, f32, f64, hex };

struct vtype_name {
  const char* name;
  vtype type;
  unsigned size;
};
// The name, type and size in bytes for every type the tool accepts. hex is a 4-byte word printed
// in hex. parse_type and type_size both search this table.
constexpr vtype_name kTypes[] = {{"i8", vtype::i8, 1},   {"u8", vtype::u8, 1},   {"i16", vtype::i16, 2},
                                 {"u16", vtype::u16, 2}, {"i32", vtype::i32, 4}, {"u32", vtype::u32, 4},
                                 {"f32", vtype::f32, 4}, {"f64", vtype::f64, 8}, {"hex", vtype::hex, 4}};

// The engine's variables: type, and for the published pointers the type of
// what they point to (the host reads the target through the 32-bit word).
struct engine_var {
  const char* name;
  vtype type;
  bool pointer;
};
// pointer true means the symbol holds a 32-bit address, and the listed type is that of the value
// at that address.
constexpr engine_var kEngineVars[] = {
    {"simState", vtype::i32, false},          {"lastSimState", vtype::i32, false},
    {"modelStepSize", vtype::f64, false},     {"currentTime", vtype::f64, true},
    {"finalTime", vtype::f64, true},          {"pMxlTimerTask1TCB", vtype::hex, false},
    {"pMxl_TIMERA_STime", vtype::f64, true},  {"pMxl_TIMERA_TTime", vtype::f64, true},
    {"pMxl_TIMERA_TState", vtype::i32, true}, {"pMxl_TIMERA_OType", vtype::i32, true},
    {"pMxl_TIMERA_OMax", vtype::i32, true},   {"pMxl_TIMERA_ORpt", vtype::i32, true},
    {"pMxl_TIMERA_OCnt", vtype::i32, true},   {"pMxl_TIMERA_TCnt", vtype::f64, true},
    {"pMxl_TIMERA_Prio", vtype::i32, true},   {"brdlib3720_heap_usage", vtype::i32, false},
    {"brdlib3720_heap_free", vtype::i32, false}, {"kvstd_init_flag", vtype::i32, false},
    {"mxlAssertionMode", vtype::i32, false},
};

// Searches by exact name and returns nullptr for a name that is not an engine variable.
const engine_var* find_engine_var(const std::string& n) {
  for (const engine_var& v : kEngineVars)
    if (n == v.name) return &v;
  return nullptr;
}

bool parse_type(const std::string& s, vtype* t, unsigned* size) {
  for (const vtype_name& v : kTypes)
    if (s == v.name) {
      *t = v.type;
      *size = v.size;
      return true;
    }
  return false;
}

unsigned type_size(vtype t) {
  for (const vtype_name& v : kTypes)
    if (v.type == t) return v.size;
  // Only reached for a type missing from kTypes. It gives 4 bytes.
  return 4;
}

// The symbol map the build writes beside the executable.
std::map<std::string, symbol> load_symbols(const hostctl_board& b, std::string* err) {
  std::map<std::string, symbol> m;
  char exe[4096];
  std::string link = "/proc/" + std::to_string(b.pid) + "/exe";
  // readlink does not add a terminator, so one byte is kept free and the string is ended at
  // exe[n].
  ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
  if (n <= 0) {
    *err = "cannot find the application's executable (" + link + ")";
    return m;
  }
  exe[n] = 0;
  std::string path = std::string(exe) + ".syms";
  std::ifstream in(path);
  if (!in) {
    *err = "no symbol map " + path;
    return m;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string a, s, t, name;
    // Each line needs four whitespace-separated fields: address, size, type and name. Shorter
    // lines are skipped. For a repeated name the last line wins, and failures return an empty map
    // with err set.
    if (!(ls >> a >> s >> t >> name)) continue;
    symbol sym;
    sym.address = std::strtoull(a.c_str(), nullptr, 16);
    sym.size = std::strtoull(s.c_str(), nullptr, 16);
    m[name] = sym;
  }
  return m;
}

// Copies n bytes from the board process. It succeeds only if all of them arrive, and errno is left
// for the caller's message.
bool peek(const hostctl_board& b, uint64_t addr, void* out, size_t n) {
  iovec l{out, n}, r{reinterpret_cast<void*>(addr), n};
  return process_vm_readv(b.pid, &l, 1, &r, 1, 0) == ssize_t(n);
}

bool poke(const hostctl_board& b, uint64_t addr, const void* in, size_t n) {
  iovec l{const_cast<void*>(in), n}, r{reinterpret_cast<void*>(addr), n};
  return process_vm_writev(b.pid, &l, 1, &r, 1, 0) == ssize_t(n);
}

// memcpy reads each value without assuming alignment. %.9g and %.17g give enough digits to read
// back the same float or double.
std::string format(vtype t, const unsigned char* p) {
  char buf[64];
  switch (t) {
    case vtype::i8: std::snprintf(buf, sizeof buf, "%d", int(int8_t(p[0]))); break;
    case vtype::u8: std::snprintf(buf, sizeof buf, "%u", unsigned(p[0])); break;
    case vtype::i16: { int16_t v; std::memcpy(&v, p, 2); std::snprintf(buf, sizeof buf, "%d", int(v)); break; }
    case vtype::u16: { uint16_t v; std::memcpy(&v, p, 2); std::snprintf(buf, sizeof buf, "%u", unsigned(v)); break; }
    case vtype::i32: { int32_t v; std::memcpy(&v, p, 4); std::snprintf(buf, sizeof buf, "%d", int(v)); break; }
    case vtype::u32: { uint32_t v; std::memcpy(&v, p, 4); std::snprintf(buf, sizeof buf, "%u", unsigned(v)); break; }
    case vtype::hex: { uint32_t v; std::memcpy(&v, p, 4); std::snprintf(buf, sizeof buf, "0x%08x", unsigned(v)); break; }
    case vtype::f32: { float v; std::memcpy(&v, p, 4); std::snprintf(buf, sizeof buf, "%.9g", double(v)); break; }
    case vtype::f64: { double v; std::memcpy(&v, p, 8); std::snprintf(buf, sizeof buf, "%.17g", v); break; }
  }
  return buf;
}

// Text to bytes of the type; false for text that is not a whole number of
// the type's range or a finite real.
bool encode(vtype t, const std::string& text, unsigned char* out) {
  const char* s = text.c_str();
  char* end = nullptr;
  // errno is cleared so that ERANGE can come only from this conversion.
  errno = 0;
  if (t == vtype::f32 || t == vtype::f64) {
    double v = std::strtod(s, &end);
    if (end == s || *end || errno == ERANGE) return false;
    if (t == vtype::f64) {
      std::memcpy(out, &v, 8);
    } else {
      float f = float(v);
      std::memcpy(out, &f, 4);
    }
    return true;
  }
  // Base 0 accepts 0x hex, leading-0 octal and decimal, with a sign.
  long long v = std::strtoll(s, &end, 0);
  if (end == s || *end || errno == ERANGE) return false;
  long long lo = 0, hi = 0;
  switch (t) {
    case vtype::i8: lo = INT8_MIN, hi = INT8_MAX; break;
    case vtype::u8: lo = 0, hi = UINT8_MAX; break;
    case vtype::i16: lo = INT16_MIN, hi = INT16_MAX; break;
    case vtype::u16: lo = 0, hi = UINT16_MAX; break;
    case vtype::i32: lo = INT32_MIN, hi = INT32_MAX; break;
    // u32 and hex accept INT32_MIN through UINT32_MAX, so -1 writes 0xFFFFFFFF.
    default: lo = INT32_MIN, hi = UINT32_MAX; break;
  }
  if (v < lo || v > hi) return false;
  uint64_t u = uint64_t(v);
  // Writes the low type_size bytes of the two's-complement value: -1 as i8 gives 0xFF.
  std::memcpy(out, &u, type_size(t));  // little endian: the low bytes
  return true;
}

// Where NAME (a symbol, SYMBOL+OFFSET or a number) lies and its type.
struct location {
  uint64_t address = 0;
  vtype type = vtype::i32;
  std::string what;
};

// Steps run in order: parse the optional type, split off +OFFSET, then take a base that starts
// with a digit as an address. Otherwise the base is looked up in the symbol map. An engine pointer
// is followed only with no offset and no explicit type. Otherwise the type is the explicit one,
// the engine variable's, or one guessed from the symbol size.
bool resolve(const hostctl_board& b, const std::string& name, const std::string* type_arg, location* loc) {
  vtype t = vtype::i32;
  unsigned ts = 4;
  if (type_arg && !parse_type(*type_arg, &t, &ts)) {
    std::fprintf(stderr, "hostctl: unknown type \"%s\" (i8 u8 i16 u16 i32 u32 f32 f64 hex)\n", type_arg->c_str());
    return false;
  }
  std::string base = name;
  uint64_t offset = 0;
  if (size_t plus = name.find('+'); plus != std::string::npos) {
    base = name.substr(0, plus);
    char* end = nullptr;
    std::string off = name.substr(plus + 1);
    offset = std::strtoull(off.c_str(), &end, 0);
    if (off.empty() || *end) {
      std::fprintf(stderr, "hostctl: bad offset in \"%s\"\n", name.c_str());
      return false;
    }
  }
  // A numeric base skips the symbol map. "0x1000+8" resolves to 0x1008, and the type stays i32
  // unless one is given.
  if (!base.empty() && (std::isdigit(static_cast<unsigned char>(base[0])))) {
    char* end = nullptr;
    loc->address = std::strtoull(base.c_str(), &end, 0) + offset;
    if (*end) {
      std::fprintf(stderr, "hostctl: bad address \"%s\"\n", base.c_str());
      return false;
    }
    loc->type = t;
    return true;
  }
  std::string err;
  auto syms = load_symbols(b, &err);
  auto it = syms.find(base);
  if (it == syms.end()) {
    std::fprintf(stderr, "hostctl: %s\n", err.empty() ? ("no symbol \"" + base + "\"").c_str() : err.c_str());
    return false;
  }
  loc->address = it->second.address + offset;
  // An offset means a field inside the symbol rather than the engine variable itself, so the
  // engine table is not consulted.
  const engine_var* ev = offset == 0 ? find_engine_var(base) : nullptr;
  if (ev && ev->pointer && !type_arg) {
    uint32_t target = 0;
    // Reads the published 32-bit word. Zero means the engine has not set the pointer yet.
    if (!peek(b, loc->address, &target, 4)) return false;
    if (target == 0) {
      std::fprintf(stderr, "hostctl: %s is not set yet\n", base.c_str());
      return false;
    }
    loc->address = target;
    loc->type = ev->type;
    return true;
  }
  if (ev && !type_arg) {
    loc->type = ev->type;
    return true;
  }
  if (type_arg) {
    loc->type = t;
  } else {
    uint64_t size = it->second.size;
    // The type is guessed from the size: 1 byte gives u8, 2 gives i16, 8 gives f64, and any other
    // size, 4 included, gives i32.
    loc->type = size == 1 ? vtype::u8 : size == 2 ? vtype::i16 : size == 8 ? vtype::f64 : vtype::i32;
  }
  return true;
}

bool read_value(const hostctl_board& b, const location& loc, std::string* out) {
  // 8 bytes hold the largest type, f64.
  unsigned char buf[8] = {};
  if (!peek(b, loc.address, buf, type_size(loc.type))) return false;
  *out = format(loc.type, buf);
  return true;
}

// Writes simState directly in the board process. The values follow state_text: 2 run, 1 pause, 0
// stop.
bool write_sim_state(hostctl_board& b, int32_t state) {
  std::string err;
  auto syms = load_symbols(b, &err);
  auto it = syms.find("simState");
  if (it == syms.end()) {
    std::fprintf(stderr, "hostctl: %s\n", err.empty() ? "the application has no simulation engine" : err.c_str());
    return false;
  }
  if (!poke(b, it->second.address, &state, 4)) {
    std::fprintf(stderr, "hostctl: cannot write simState (%s)\n", std::strerror(errno));
    return false;
  }
  std::printf("simState <- %d\n", int(state));
  return true;
}

const char* state_text(int32_t s) {
  switch (s) {
    case 0: return "STOP";
    case 1: return "PAUSE";
    case 2: return "RUN";
    // -1 is shown as "never acted on", the value state_text gives lastSimState before anything was
    // acted on.
    case -1: return "never acted on";
    default: return "unknown";
  }
}

}  // namespace

int hostctl_cmd_run(hostctl_board& b, const std::vector<std::string>&) { return write_sim_state(b, 2) ? 0 : 1; }
int hostctl_cmd_pause(hostctl_board& b, const std::vector<std::string>&) { return write_sim_state(b, 1) ? 0 : 1; }
int hostctl_cmd_stop(hostctl_board& b, const std::vector<std::string>&) { return write_sim_state(b, 0) ? 0 : 1; }

int hostctl_cmd_step(hostctl_board& b, const std::vector<std::string>& args) {
  // N must be digits only and defaults to 1. The board's reply must start with "OK ", and the rest
  // of it is printed.
  std::string n = args.empty() ? "1" : args[0];
  if (args.size() > 1 || n.empty() || n.find_first_not_of("0123456789") != std::string::npos) {
    std::fprintf(stderr, "usage: hostctl step [N]\n");
    return 2;
  }
  std::string reply = b.request("STEP " + n);
  if (reply.rfind("OK ", 0) != 0) {
    std::fprintf(stderr, "hostctl: step: %s\n", reply.empty() ? "no answer" : reply.c_str());
    return 1;
  }
  std::printf("steps taken %s\n", reply.c_str() + 3);
  return 0;
}

int hostctl_cmd_get(hostctl_board& b, const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr, "usage: hostctl get NAME[+OFFSET]|ADDRESS [TYPE]\n");
    return 2;
  }
  location loc;
  // For get the optional type is the second argument, and for set it is the third.
  if (!resolve(b, args[0], args.size() > 1 ? &args[1] : nullptr, &loc)) return 1;
  std::string v;
  if (!read_value(b, loc, &v)) {
    std::fprintf(stderr, "hostctl: cannot read 0x%" PRIx64 " (%s)\n", loc.address, std::strerror(errno));
    return 1;
  }
  std::printf("%s = %s\n", args[0].c_str(), v.c_str());
  return 0;
}

int hostctl_cmd_set(hostctl_board& b, const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) {
    std::fprintf(stderr, "usage: hostctl set NAME[+OFFSET]|ADDRESS VALUE [TYPE]\n");
    return 2;
  }
  location loc;
  if (!resolve(b, args[0], args.size() > 2 ? &args[2] : nullptr, &loc)) return 1;
  unsigned char buf[8] = {};
  // A value that does not fit the type is treated as a usage error and exits 2.
  if (!encode(loc.type, args[1], buf)) {
    std::fprintf(stderr, "hostctl: \"%s\" is not a value of the variable's type\n", args[1].c_str());
    return 2;
  }
  if (!poke(b, loc.address, buf, type_size(loc.type))) {
    std::fprintf(stderr, "hostctl: cannot write 0x%" PRIx64 " (%s)\n", loc.address, std::strerror(errno));
    return 1;
  }
  std::printf("%s <- %s\n", args[0].c_str(), args[1].c_str());
  return 0;
}

void hostctl_sim_status(hostctl_board& b) {
  std::string err;
  auto syms = load_symbols(b, &err);
  if (syms.find("simState") == syms.end()) {
    std::printf("simulation\n  (no simulation engine: %s)\n", err.empty() ? "no simState in the symbol map" : err.c_str());
    return;
  }
  auto get = [&](const char* name) {
    location loc;
    std::string v;
    std::string n = name;
    // Quietly "-" for a pointer the engine has not published yet.
    const engine_var* ev = find_engine_var(n);
    uint32_t word = 0;
    // For a pointer variable the published word is read first. If it cannot be read or is zero,
    // "-" is printed, whereas "?" marks any other failure.
    if (ev && ev->pointer && (!peek(b, syms[n].address, &word, 4) || word == 0)) return std::string("-");
    // resolve loads the symbol map again for each call.
    if (!resolve(b, n, nullptr, &loc) || !read_value(b, loc, &v)) return std::string("?");
    return v;
  };
  int32_t s = 0, last = 0;
  // A failed read leaves the value 0.
  peek(b, syms["simState"].address, &s, 4);
  peek(b, syms["lastSimState"].address, &last, 4);
  std::printf("simulation\n");
  std::printf("  state             %d  %s (last acted on: %d %s)\n", int(s), state_text(s), int(last), state_text(last));
  std::printf("  current time      %s s\n", get("currentTime").c_str());
  std::printf("  final time        %s s\n", get("finalTime").c_str());
  std::printf("  step size         %s s\n", get("modelStepSize").c_str());
  std::printf("  timer task        calls %s, turnaround %s s, state %s, priority %s\n", get("pMxl_TIMERA_TCnt").c_str(),
              get("pMxl_TIMERA_TTime").c_str(), get("pMxl_TIMERA_TState").c_str(), get("pMxl_TIMERA_Prio").c_str());
  std::printf("  overruns          counter %s, repeat %s, maximum %s, check type %s\n", get("pMxl_TIMERA_OCnt").c_str(),
              get("pMxl_TIMERA_ORpt").c_str(), get("pMxl_TIMERA_OMax").c_str(), get("pMxl_TIMERA_OType").c_str());
  std::printf("  board heap        %s used, %s free\n", get("brdlib3720_heap_usage").c_str(),
              get("brdlib3720_heap_free").c_str());
  // The same "OK " reply form as STEP. With any other reply the line is left out.
  std::string steps = b.request("STEPS");
  if (steps.rfind("OK ", 0) == 0) std::printf("  steps             requested/taken %s\n", steps.c_str() + 3);
}
