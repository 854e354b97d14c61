// Mapping of the board's windows and the board library's initialisation.
#pragma once
#include <cstdint>
#include "rt/kvvcm.h"

// Board registers (offsets from the register window 0x10000000).
constexpr uint32_t KV3720_REG_IMR = 0x08;         // interrupt mask
constexpr uint32_t KV3720_REG_ERROR_LINES = 0x18; // error lines
constexpr uint32_t KV3720_REG_BOOT_STATE = 0x58;

extern vcm_module_entry* brdlib_version_ptr;

// Start-up thread and cleanup_module, interrupts disabled. 0 mapped, 1 no
// board or a window not mapped at its address (windows mapped so far stay).
int iRemapMemorySections(void);
// Either context. 1 for a processor signature of at least 0x10001.
int rev_d_and_later(void);
// Start-up thread, once (a second call only posts its debug message).
void kv3720_pre_main_init(void);
// From the system's program (through its board initialisation), once.
void kv3720_init(void);
// kv3720_init on second-generation boards: warns about an old FPGA.
void check_kv3720_fpga_update(void);
// Background.
void kv3720_slv_boot_finished(void);
// Either context. Prefetches [address, address + length) of the image,
// at most the cache size; returns the address behind the last word
// prefetched, the address unchanged outside the image.
uintptr_t kv3720_cache_load(uintptr_t address, uint32_t length);
// Posts an information (5, 0) when bit 0 of kv3720_debug is set.
void kv3720_debug_info(const char* text);
