// Module registry: a chain of 88-byte module records in global memory,
// anchored in the configuration section, through which the host finds every
// host-visible block of the application.
//
// All functions run in the background or at start-up and take no lock.
// Links are offsets from the configuration section base; the host can write
// them, so every walk is bounded by the record count and every offset is
// checked to stay inside global memory: a damaged chain makes the operation
// fail (none / error code) and bumps vcm_chain_faults.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/board.h"

constexpr uint32_t VCM_VERSION_HIGH = 0x0108000F;
constexpr uint32_t VCM_VALID_WORD = 0xA56BDCE7;
constexpr uint32_t VCM_MAX_NAME = 32;

// Release kinds.
constexpr uint8_t VCM_NONE = 0, VCM_ALPHA = 10, VCM_BETA = 11, VCM_RELEASE = 15;

struct vcm_module_entry {
    uint32_t id;
    uint32_t status;          // 0 registered, 1 ready, 2 failed/withdrawn
    uint8_t kind;
    uint8_t sub_version;
    uint8_t minor;
    uint8_t major;
    uint16_t patch;
    uint16_t kind_number;
    uint32_t reserved1;
    uint32_t reserved2;
    uint32_t next_sibling;    // offsets from the configuration section base, 0 = none
    uint32_t first_child;
    uint32_t next_in_chain;
    uint32_t module_word;
    uint32_t memory_offset;
    uint32_t memory_size;
    uint32_t entry_kind;
    uint32_t reserved3;
    char name[VCM_MAX_NAME];
};
static_assert(sizeof(vcm_module_entry) == 88);
static_assert(offsetof(vcm_module_entry, kind) == 0x08);
static_assert(offsetof(vcm_module_entry, patch) == 0x0C);
static_assert(offsetof(vcm_module_entry, kind_number) == 0x0E);
static_assert(offsetof(vcm_module_entry, next_sibling) == 0x18);
static_assert(offsetof(vcm_module_entry, first_child) == 0x1C);
static_assert(offsetof(vcm_module_entry, next_in_chain) == 0x20);
static_assert(offsetof(vcm_module_entry, module_word) == 0x24);
static_assert(offsetof(vcm_module_entry, memory_offset) == 0x28);
static_assert(offsetof(vcm_module_entry, memory_size) == 0x2C);
static_assert(offsetof(vcm_module_entry, entry_kind) == 0x30);
static_assert(offsetof(vcm_module_entry, name) == 0x38);

struct vcm_version {
    uint32_t high;   // major << 24 | minor << 16 | sub << 8 | kind
    uint32_t low;    // kind_number << 16 | patch
};

// Error codes of the registry.
constexpr int VCM_OK = 0;
constexpr int VCM_NO_RECORD = -1;
constexpr int VCM_TOO_LARGE = -3;
constexpr int VCM_BAD_CHAIN = -4;     // a link leaves global memory or the chain does not end

// Damaged links met so far (for the host tool and tests).
extern uint32_t vcm_chain_faults;

// Offset <-> address (offsets wrap modulo 2^32 below the section).
uint32_t vcm_offset_of(const void* p);
void* vcm_address_of(uint32_t offset);
// The record at an offset, or none when the offset is 0, not 4-aligned or
// the record would not lie wholly inside global memory.
vcm_module_entry* vcm_entry_at(uint32_t offset);

// bg. Sets up an empty registry with record 1001 and its change counter.
// (The firmware does this before the application starts.)
void vcm_init();

// bg. Registers a record under parent (none: top level); none when global
// memory is exhausted or the chain is damaged (nothing is linked then).
vcm_module_entry* vcm_module_register(uint32_t id, vcm_module_entry* parent, const char* name,
                                      uint8_t major, uint8_t minor, uint8_t sub_version, uint8_t kind,
                                      uint16_t kind_number, uint16_t patch, uint32_t module_word,
                                      uint32_t entry_kind);
// bg. First record with this id behind after (or from the head); none if
// absent or the chain is damaged.
vcm_module_entry* vcm_module_find(uint32_t id, vcm_module_entry* after);

int vcm_module_status_set(vcm_module_entry* e, uint32_t status);   // 0 / -1
uint32_t vcm_module_status_get(vcm_module_entry* e);                // 0 for none
int vcm_memory_ptr_set(vcm_module_entry* e, void* address, uint32_t size);  // 0 / -1
void* vcm_memory_ptr_get(vcm_module_entry* e);
int vcm_memory_update(vcm_module_entry* e, const void* source, uint32_t count);  // 0 / -1 / -3
int vcm_version_update(vcm_module_entry* e, uint8_t major, uint8_t minor, uint8_t sub_version,
                       uint8_t kind, uint16_t kind_number, uint16_t patch);      // 0 / -1
vcm_version vcm_version_get(vcm_module_entry* e);
uint32_t vcm_version_compare(vcm_module_entry* e, uint32_t mask, uint8_t major, uint8_t minor,
                             uint8_t sub_version, uint8_t kind, uint16_t kind_number, uint16_t patch);
// Buffer of at least 24 bytes; returns the text's length.
int vcm_version_print(char* buffer, uint8_t major, uint8_t minor, uint8_t sub_version, uint8_t kind,
                      uint16_t kind_number, uint16_t patch);
int vcm_module_version_print(char* buffer, vcm_module_entry* e);
void vcm_entry_changed();
void* vcm_cfg_malloc(size_t size);

// bg. Where vcm_cfg_malloc takes memory: global memory (none, the default)
// or the firmware's own area while the firmware emulator registers its
// records. Returns the previous allocator.
typedef void* (*vcm_alloc_fn)(size_t size);
vcm_alloc_fn vcm_allocator_set(vcm_alloc_fn fn);

// bg. Walks the whole chain with the same checks; 0 when sound, else
// VCM_BAD_CHAIN. Fills the number of records walked when given.
int vcm_chain_check(uint32_t* records = nullptr);
