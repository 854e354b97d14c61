// Board memory objects: global memory (cached window and uncached alias of
// one memfd), the segment arena (memfd) and the reserved device windows.
#include "platform/board_mem.h"
#include "platform/board_log.h"

#include <cerrno>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace {
// Both descriptors stay -1 until plat_mem_create or plat_mem_attach; g_mapped makes those two
// calls idempotent and gates brd_addr_valid and plat_mem_map_window.
int g_global_fd = -1;
int g_arena_fd = -1;
int g_mapped = 0;

// Maps fd at exactly addr; refuses to replace anything already there.
int map_fixed(uintptr_t addr, size_t len, int prot, int flags, int fd, off_t off, const char* what) {
  void* p = mmap(reinterpret_cast<void*>(addr), len, prot, flags | MAP_FIXED_NOREPLACE, fd, off);
  if (p == MAP_FAILED || reinterpret_cast<uintptr_t>(p) != addr) {
    // errno is saved before munmap and printk can change it, and restored so the caller's -1
    // carries the mapping error.
    int e = errno;
    if (p != MAP_FAILED) munmap(p, len);  // old kernels ignore the flag and map elsewhere
    printk("plat_mem: cannot map %s at 0x%08lx (%d)\n", what, (unsigned long)addr, e);
    errno = e;
    return -1;
  }
  return 0;
}

// Global memory is mapped twice from one memfd: the window at BRD_GLOBAL_MEM_BASE starts at
// BRD_GLOBAL_MEM_OBJ_OFFSET in the object, and the uncached alias covers the whole object from
// offset 0. Both are MAP_SHARED, so a write through one is seen through the other. The first
// failure returns at once and leaves earlier mappings in place.
int map_objects(void) {
  if (map_fixed(BRD_GLOBAL_MEM_BASE, BRD_GLOBAL_MEM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED,
                g_global_fd, BRD_GLOBAL_MEM_OBJ_OFFSET, "global memory") != 0)
    return -1;
  if (map_fixed(BRD_GLOBAL_MEM_UNCACHED, BRD_GLOBAL_MEM_OBJ_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED,
                g_global_fd, 0, "uncached global memory") != 0)
    return -1;
  if (map_fixed(BRD_SEGMENT_ARENA_BASE, BRD_SEGMENT_ARENA_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED,
                g_arena_fd, 0, "segment arena") != 0)
    return -1;
  return 0;
}
}  // namespace

board_addr_t brd_addr(const void* p) {
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  // Board addresses are 32 bits wide, so a pointer above 4 GB cannot be converted and the process
  // aborts.
  if (v > 0xFFFFFFFFu) {
    printk("brd_addr: %p lies above 4 GB and has no board address\n", p);
    std::abort();
  }
  return static_cast<board_addr_t>(v);
}

bool brd_addr_valid(board_addr_t a, uint32_t len) {
  // The end is computed in 64 bits so it cannot wrap: a = 0xFFFFF000 with len = 0x2000 gives hi =
  // 0x100001000, which lies outside every region. The whole range must fit inside one region.
  uint64_t lo = a, hi = uint64_t(a) + len;
  auto inside = [&](uint64_t base, uint64_t size) { return lo >= base && hi <= base + size; };
  if (!g_mapped) return false;
  return inside(BRD_GLOBAL_MEM_BASE, BRD_GLOBAL_MEM_SIZE) ||
         inside(BRD_GLOBAL_MEM_UNCACHED, BRD_GLOBAL_MEM_OBJ_SIZE) ||
         inside(BRD_SEGMENT_ARENA_BASE, BRD_SEGMENT_ARENA_SIZE);
}

int plat_mem_create(void) {
  // A second call returns 0 without creating new objects.
  if (g_mapped) return 0;
  g_global_fd = memfd_create("board-global-memory", MFD_CLOEXEC);
  g_arena_fd = memfd_create("board-segment-arena", MFD_CLOEXEC);
  if (g_global_fd < 0 || g_arena_fd < 0 || ftruncate(g_global_fd, BRD_GLOBAL_MEM_OBJ_SIZE) != 0 ||
      ftruncate(g_arena_fd, BRD_SEGMENT_ARENA_SIZE) != 0) {
    printk("plat_mem: cannot create the board memory objects (%d)\n", errno);
    return -1;
  }
  if (map_objects() != 0) return -1;
  // Device windows: any raw access faults; the accessors route to models.
  if (map_fixed(BRD_DEVICE_WIN_BASE, BRD_DEVICE_WIN_SIZE, PROT_NONE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0, "device windows") != 0)
    return -1;
  // Set only after every mapping succeeded, so a failed create leaves the process unmapped.
  g_mapped = 1;
  return 0;
}

int plat_mem_attach(int global_fd, int arena_fd) {
  if (g_mapped) return 0;
  g_global_fd = global_fd;
  g_arena_fd = arena_fd;
  if (map_objects() != 0) return -1;
  g_mapped = 1;
  return 0;
}

int plat_mem_global_fd(void) { return g_global_fd; }
int plat_mem_arena_fd(void) { return g_arena_fd; }
int plat_mem_mapped(void) { return g_mapped; }

int plat_mem_map_window(board_addr_t addr, uint32_t size) {
  uint64_t end = uint64_t(addr) + size;
  // Address and size must both be multiples of 4096 and lie entirely inside the device
  // reservation; for example, a size of 0x800 is refused.
  if (!g_mapped || size == 0 || (addr & 0xFFFu) || (size & 0xFFFu) || addr < BRD_DEVICE_WIN_BASE ||
      end > uint64_t(BRD_DEVICE_WIN_BASE) + BRD_DEVICE_WIN_SIZE)
    return -1;
  // MAP_FIXED replaces the PROT_NONE reservation in place with zero-filled, readable and writable
  // pages.
  void* p = mmap(reinterpret_cast<void*>(uintptr_t(addr)), size, PROT_READ | PROT_WRITE,
                 MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  return p == MAP_FAILED ? -1 : 0;
}
