// The configuration section: 64 KB of host-visible memory at 0x07FF0000,
// the top of the core's global memory. Firmware, host and application meet
// here; every field is a whole aligned word (or a byte array) read and
// written by address from both sides.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/board.h"

// Field order and the reserved byte arrays fix every offset in the section; each reserved array is
// named after its start offset, and the asserts below pin the fields, so changing any size shifts
// everything after it.
struct kv3720_cfg_section_t {
  // Takes the KV3720_BS_* values from init3720.h; kv3720_boot_state_set writes the same value here
  // and into the board's boot-state register.
  volatile uint32_t bs_boot_state;  // boot state (0x21 mapped, 0x24 stack, 0x25 heaps, 0x29 interrupts ready, 0x2B leaving, 0x2C removal)
  // The only handshake between launcher and core: cleanup_module stores KV3720_STOP_REQUEST, and
  // kthread_service_func on the core answers with KV3720_STOP_SEEN before jumping to the saved
  // return point.
  volatile uint32_t stop_word;  // 0x73746F70 stop requested, 0xA5A5A5A5 stop seen
  // Padding from 0x08: 0x08 + 0x14 = 0x1C, the offset asserted for the next field.
  uint8_t reserved_0008[0x14];
  // Holds a board address, so the host finds memptr_hostmem_start through it rather than by a
  // fixed offset.
  volatile board_addr_t memptr_hostmem_info_addr;  // board address of memptr_hostmem_start
  // 0x20 + 0x58 = 0x78, where memptr_hostmem_start must sit.
  uint8_t reserved_0020[0x58];
  volatile board_addr_t memptr_hostmem_start;  // firmware: start of host memory
  volatile uint32_t hostmem_size;  // firmware: host memory bytes
  // 0x80 + 0x8 = 0x88 for serial_nr.
  uint8_t reserved_0080[0x8];
  volatile uint32_t serial_nr;  // firmware
  volatile uint32_t board_version;  // firmware
  volatile uint32_t board_revision;  // firmware
  volatile uint32_t board_subversion;  // firmware
  // The two clocks use different units (kHz here, Hz below); converting one into the other needs a
  // factor of 1000.
  volatile uint32_t cpu_clock;  // firmware: processor clock in kHz
  volatile uint32_t bus_clock;  // firmware: bus clock in Hz
  // This field and cache_size are filled in by the mapping code, not by the firmware like their
  // neighbours.
  volatile uint32_t mem_size;  // memory size (written by the mapping)
  volatile uint32_t cache_size;  // processor cache in bytes (written by the mapping)
  // 0xA8 + 0x38 = 0xE0 for appl_name.
  uint8_t reserved_00a8[0x38];
  // Because the array is volatile, passing it to ordinary string functions needs a cast; it ends
  // at 0xE0 + 256 = 0x1E0.
  volatile char appl_name[256];  // firmware: application name, zero-terminated
  // 0x1E0 + 0x24 = 0x204 for overtemp_level.
  uint8_t reserved_01e0[0x24];
  volatile uint32_t overtemp_level;  // firmware
  // 0x208 + 0x3C = 0x244 for except_flag.
  uint8_t reserved_0208[0x3c];
  // dump_exc_info stores the exception number here when its mode records; kv_page_fault_handler
  // stores 15 directly.
  volatile uint32_t except_flag;  // 0, or the code of an exception / unexpected interrupt
  volatile uint32_t sc_overtemp_flag;
  volatile uint32_t bs_appl_location;  // firmware: 0 undefined, 1 flash, 2 RAM
  volatile uint32_t bs_hw_check_counter;
  volatile uint32_t slv_boot_flag;
  // 0x258 + 0x8 = 0x260 for cpu_temp.
  uint8_t reserved_0258[0x8];
  // Read the low byte as a signed 8-bit value: for example, 0x000000F6 gives -10 degrees.
  volatile uint32_t cpu_temp;  // degrees C in the low byte, signed
  // This and the next four are 32-bit board addresses (each asserted to 4 bytes), not host
  // pointers; they need the same conversion brd_ptr performs for the section itself.
  volatile board_addr_t STP;  // board address of ServiceTable
  volatile board_addr_t STRP;  // board address of ServiceTableRoute
  volatile board_addr_t CQP;  // board address of KvCmdQueue
  volatile board_addr_t AQP;  // board address of KvAckQueue
  volatile board_addr_t HostService_Struct;  // board address of HostServiceStruct
  // The pool lies between start and end; ptr is its current top.
  volatile board_addr_t memptr_malloc_start;  // global-memory pool start
  volatile board_addr_t memptr_malloc_end;  // firmware: global-memory pool end
  volatile board_addr_t memptr_malloc_ptr;  // global-memory pool top
  // 0x284 + 0x4 = 0x288 for bfw_prog_counter.
  uint8_t reserved_0284[0x4];
  volatile uint32_t bfw_prog_counter;  // firmware
  uint8_t reserved_028c[0x4];
  // dump_exc_info fills it with the 60-byte register frame followed by a 324-byte floating-point
  // image: 60 + 324 = 384.
  volatile uint8_t register_dump[384];  // last processor exception
  // Low 32 bits of the faulting instruction pointer, written by dump_exc_info when recording.
  volatile board_addr_t exc_addr;
  // 0x414 + 0xC = 0x420 for exc_summary.
  uint8_t reserved_0414[0xc];
  volatile uint32_t exc_summary;
  // dump_exc_info indexes it with number - 32, so it is only written for exception numbers of 32
  // and above.
  volatile uint32_t exc_counter[12];  // 12 words
  // The message buffer is found at the section base plus this offset.
  volatile uint32_t msg_offs;  // message buffer - section base
  // vcm_version_high, vcm_max_name_length and vcm_valid_word take the constants listed below;
  // vcm_first_entry, like msg_offs, is relative to the section base.
  volatile uint32_t vcm_version_high;  // 0x0108000F
  volatile uint32_t vcm_version_low;
  volatile uint32_t vcm_num_modules;
  volatile uint32_t vcm_max_name_length;  // 32
  volatile uint32_t vcm_valid_word;  // 0xA56BDCE7
  volatile uint32_t vcm_first_entry;  // offset from the section base
  // 0x470 + 0x10 = 0x480 for kw_cmd_server_valid.
  uint8_t reserved_0470[0x10];
  // Equals KV3720_CMD_SERVER_VALID when the command server is valid.
  volatile uint32_t kw_cmd_server_valid;  // 0x2A526169
  volatile uint32_t service_table_reset;  // host request
  volatile uint32_t data_cache_flushed;
  volatile uint32_t host_subint;
  volatile uint32_t wd_int_counter;
  // 0x494 + 0x18 = 0x4AC for num_cores.
  uint8_t reserved_0494[0x18];
  volatile uint32_t num_cores;  // firmware
  volatile uint32_t irq_reroute_cores;  // firmware; 0 means 4
  // Takes the KV3720_AS_* values from init3720.h: for example, 100 while the board initialises and
  // 200 once it is ready.
  volatile uint32_t appl_state;
  volatile uint32_t appl_guid[4];  // four u32
  volatile uint32_t background_loop_counter;
  // 0x4CC + 0xC = 0x4D8 for config_version_appl.
  uint8_t reserved_04cc[0xc];
  // Holds KV3720_CONFIG_VERSION.
  volatile uint32_t config_version_appl;  // 0x20001
  // The large gap: 0x4DC + 0x6B24 = 0x7000, where wd_reset_counter must start.
  uint8_t reserved_04dc[0x6b24];
  volatile uint32_t wd_reset_counter;  // firmware
  volatile uint32_t mp_opt_version_high;  // host
  volatile uint32_t mp_opt_version_low;  // host
  volatile uint32_t mp_opt_offs;  // host
  volatile uint32_t mp_opt_size;  // host
  // 0x7014 + 0x4 = 0x7018; the next padding gives 0x701C + 0x4 = 0x7020.
  uint8_t reserved_7014[0x4];
  volatile uint32_t mp_opt_rtp_valid_word;
  uint8_t reserved_701c[0x4];
  volatile uint32_t mp_opt_host_valid_word;
  // 0x7024 + 0x30 = 0x7054 for temp_corr_offs.
  uint8_t reserved_7024[0x30];
  volatile int32_t temp_corr_offs;  // signed
  volatile uint32_t sensor_temp_2;
  // 0x705C + 0x4 = 0x7060 for fan_speed.
  uint8_t reserved_705c[0x4];
  volatile uint32_t fan_speed;
  // 0x7064 + 0x101C = 0x8080, the trace area's start, which KV3720_FUNCTRACE_ADDR also assumes.
  uint8_t reserved_7064[0x101c];
  // 8160 words are 32640 = 0x7F80 bytes, and 0x8080 + 0x7F80 = 0x10000, so the trace area runs
  // exactly to the end of the 64 KB section.
  volatile uint32_t functrace_area[8160];  // function-trace words, word i = function entered at depth i
};

// Each assert checks both the offset and the width of one field, so a layout slip fails the build
// at the first field that moved.
static_assert(offsetof(kv3720_cfg_section_t, bs_boot_state) == 0x0 && sizeof(((kv3720_cfg_section_t*)0)->bs_boot_state) == 4);
static_assert(offsetof(kv3720_cfg_section_t, stop_word) == 0x4 && sizeof(((kv3720_cfg_section_t*)0)->stop_word) == 4);
static_assert(offsetof(kv3720_cfg_section_t, memptr_hostmem_info_addr) == 0x1C && sizeof(((kv3720_cfg_section_t*)0)->memptr_hostmem_info_addr) == 4);
static_assert(offsetof(kv3720_cfg_section_t, memptr_hostmem_start) == 0x78 && sizeof(((kv3720_cfg_section_t*)0)->memptr_hostmem_start) == 4);
static_assert(offsetof(kv3720_cfg_section_t, hostmem_size) == 0x7C && sizeof(((kv3720_cfg_section_t*)0)->hostmem_size) == 4);
static_assert(offsetof(kv3720_cfg_section_t, serial_nr) == 0x88 && sizeof(((kv3720_cfg_section_t*)0)->serial_nr) == 4);
static_assert(offsetof(kv3720_cfg_section_t, board_version) == 0x8C && sizeof(((kv3720_cfg_section_t*)0)->board_version) == 4);
static_assert(offsetof(kv3720_cfg_section_t, board_revision) == 0x90 && sizeof(((kv3720_cfg_section_t*)0)->board_revision) == 4);
static_assert(offsetof(kv3720_cfg_section_t, board_subversion) == 0x94 && sizeof(((kv3720_cfg_section_t*)0)->board_subversion) == 4);
static_assert(offsetof(kv3720_cfg_section_t, cpu_clock) == 0x98 && sizeof(((kv3720_cfg_section_t*)0)->cpu_clock) == 4);
static_assert(offsetof(kv3720_cfg_section_t, bus_clock) == 0x9C && sizeof(((kv3720_cfg_section_t*)0)->bus_clock) == 4);
static_assert(offsetof(kv3720_cfg_section_t, mem_size) == 0xA0 && sizeof(((kv3720_cfg_section_t*)0)->mem_size) == 4);
static_assert(offsetof(kv3720_cfg_section_t, cache_size) == 0xA4 && sizeof(((kv3720_cfg_section_t*)0)->cache_size) == 4);
static_assert(offsetof(kv3720_cfg_section_t, appl_name) == 0xE0 && sizeof(((kv3720_cfg_section_t*)0)->appl_name) == 256);
static_assert(offsetof(kv3720_cfg_section_t, overtemp_level) == 0x204 && sizeof(((kv3720_cfg_section_t*)0)->overtemp_level) == 4);
static_assert(offsetof(kv3720_cfg_section_t, except_flag) == 0x244 && sizeof(((kv3720_cfg_section_t*)0)->except_flag) == 4);
static_assert(offsetof(kv3720_cfg_section_t, sc_overtemp_flag) == 0x248 && sizeof(((kv3720_cfg_section_t*)0)->sc_overtemp_flag) == 4);
static_assert(offsetof(kv3720_cfg_section_t, bs_appl_location) == 0x24C && sizeof(((kv3720_cfg_section_t*)0)->bs_appl_location) == 4);
static_assert(offsetof(kv3720_cfg_section_t, bs_hw_check_counter) == 0x250 && sizeof(((kv3720_cfg_section_t*)0)->bs_hw_check_counter) == 4);
static_assert(offsetof(kv3720_cfg_section_t, slv_boot_flag) == 0x254 && sizeof(((kv3720_cfg_section_t*)0)->slv_boot_flag) == 4);
static_assert(offsetof(kv3720_cfg_section_t, cpu_temp) == 0x260 && sizeof(((kv3720_cfg_section_t*)0)->cpu_temp) == 4);
static_assert(offsetof(kv3720_cfg_section_t, STP) == 0x264 && sizeof(((kv3720_cfg_section_t*)0)->STP) == 4);
static_assert(offsetof(kv3720_cfg_section_t, STRP) == 0x268 && sizeof(((kv3720_cfg_section_t*)0)->STRP) == 4);
static_assert(offsetof(kv3720_cfg_section_t, CQP) == 0x26C && sizeof(((kv3720_cfg_section_t*)0)->CQP) == 4);
static_assert(offsetof(kv3720_cfg_section_t, AQP) == 0x270 && sizeof(((kv3720_cfg_section_t*)0)->AQP) == 4);
static_assert(offsetof(kv3720_cfg_section_t, HostService_Struct) == 0x274 && sizeof(((kv3720_cfg_section_t*)0)->HostService_Struct) == 4);
static_assert(offsetof(kv3720_cfg_section_t, memptr_malloc_start) == 0x278 && sizeof(((kv3720_cfg_section_t*)0)->memptr_malloc_start) == 4);
static_assert(offsetof(kv3720_cfg_section_t, memptr_malloc_end) == 0x27C && sizeof(((kv3720_cfg_section_t*)0)->memptr_malloc_end) == 4);
static_assert(offsetof(kv3720_cfg_section_t, memptr_malloc_ptr) == 0x280 && sizeof(((kv3720_cfg_section_t*)0)->memptr_malloc_ptr) == 4);
static_assert(offsetof(kv3720_cfg_section_t, bfw_prog_counter) == 0x288 && sizeof(((kv3720_cfg_section_t*)0)->bfw_prog_counter) == 4);
static_assert(offsetof(kv3720_cfg_section_t, register_dump) == 0x290 && sizeof(((kv3720_cfg_section_t*)0)->register_dump) == 384);
static_assert(offsetof(kv3720_cfg_section_t, exc_addr) == 0x410 && sizeof(((kv3720_cfg_section_t*)0)->exc_addr) == 4);
static_assert(offsetof(kv3720_cfg_section_t, exc_summary) == 0x420 && sizeof(((kv3720_cfg_section_t*)0)->exc_summary) == 4);
static_assert(offsetof(kv3720_cfg_section_t, exc_counter) == 0x424 && sizeof(((kv3720_cfg_section_t*)0)->exc_counter) == 48);
static_assert(offsetof(kv3720_cfg_section_t, msg_offs) == 0x454 && sizeof(((kv3720_cfg_section_t*)0)->msg_offs) == 4);
static_assert(offsetof(kv3720_cfg_section_t, vcm_version_high) == 0x458 && sizeof(((kv3720_cfg_section_t*)0)->vcm_version_high) == 4);
static_assert(offsetof(kv3720_cfg_section_t, vcm_version_low) == 0x45C && sizeof(((kv3720_cfg_section_t*)0)->vcm_version_low) == 4);
static_assert(offsetof(kv3720_cfg_section_t, vcm_num_modules) == 0x460 && sizeof(((kv3720_cfg_section_t*)0)->vcm_num_modules) == 4);
static_assert(offsetof(kv3720_cfg_section_t, vcm_max_name_length) == 0x464 && sizeof(((kv3720_cfg_section_t*)0)->vcm_max_name_length) == 4);
static_assert(offsetof(kv3720_cfg_section_t, vcm_valid_word) == 0x468 && sizeof(((kv3720_cfg_section_t*)0)->vcm_valid_word) == 4);
static_assert(offsetof(kv3720_cfg_section_t, vcm_first_entry) == 0x46C && sizeof(((kv3720_cfg_section_t*)0)->vcm_first_entry) == 4);
static_assert(offsetof(kv3720_cfg_section_t, kw_cmd_server_valid) == 0x480 && sizeof(((kv3720_cfg_section_t*)0)->kw_cmd_server_valid) == 4);
static_assert(offsetof(kv3720_cfg_section_t, service_table_reset) == 0x484 && sizeof(((kv3720_cfg_section_t*)0)->service_table_reset) == 4);
static_assert(offsetof(kv3720_cfg_section_t, data_cache_flushed) == 0x488 && sizeof(((kv3720_cfg_section_t*)0)->data_cache_flushed) == 4);
static_assert(offsetof(kv3720_cfg_section_t, host_subint) == 0x48C && sizeof(((kv3720_cfg_section_t*)0)->host_subint) == 4);
static_assert(offsetof(kv3720_cfg_section_t, wd_int_counter) == 0x490 && sizeof(((kv3720_cfg_section_t*)0)->wd_int_counter) == 4);
static_assert(offsetof(kv3720_cfg_section_t, num_cores) == 0x4AC && sizeof(((kv3720_cfg_section_t*)0)->num_cores) == 4);
static_assert(offsetof(kv3720_cfg_section_t, irq_reroute_cores) == 0x4B0 && sizeof(((kv3720_cfg_section_t*)0)->irq_reroute_cores) == 4);
static_assert(offsetof(kv3720_cfg_section_t, appl_state) == 0x4B4 && sizeof(((kv3720_cfg_section_t*)0)->appl_state) == 4);
static_assert(offsetof(kv3720_cfg_section_t, appl_guid) == 0x4B8 && sizeof(((kv3720_cfg_section_t*)0)->appl_guid) == 16);
static_assert(offsetof(kv3720_cfg_section_t, background_loop_counter) == 0x4C8 && sizeof(((kv3720_cfg_section_t*)0)->background_loop_counter) == 4);
static_assert(offsetof(kv3720_cfg_section_t, config_version_appl) == 0x4D8 && sizeof(((kv3720_cfg_section_t*)0)->config_version_appl) == 4);
static_assert(offsetof(kv3720_cfg_section_t, wd_reset_counter) == 0x7000 && sizeof(((kv3720_cfg_section_t*)0)->wd_reset_counter) == 4);
static_assert(offsetof(kv3720_cfg_section_t, mp_opt_version_high) == 0x7004 && sizeof(((kv3720_cfg_section_t*)0)->mp_opt_version_high) == 4);
static_assert(offsetof(kv3720_cfg_section_t, mp_opt_version_low) == 0x7008 && sizeof(((kv3720_cfg_section_t*)0)->mp_opt_version_low) == 4);
static_assert(offsetof(kv3720_cfg_section_t, mp_opt_offs) == 0x700C && sizeof(((kv3720_cfg_section_t*)0)->mp_opt_offs) == 4);
static_assert(offsetof(kv3720_cfg_section_t, mp_opt_size) == 0x7010 && sizeof(((kv3720_cfg_section_t*)0)->mp_opt_size) == 4);
static_assert(offsetof(kv3720_cfg_section_t, mp_opt_rtp_valid_word) == 0x7018 && sizeof(((kv3720_cfg_section_t*)0)->mp_opt_rtp_valid_word) == 4);
static_assert(offsetof(kv3720_cfg_section_t, mp_opt_host_valid_word) == 0x7020 && sizeof(((kv3720_cfg_section_t*)0)->mp_opt_host_valid_word) == 4);
static_assert(offsetof(kv3720_cfg_section_t, temp_corr_offs) == 0x7054 && sizeof(((kv3720_cfg_section_t*)0)->temp_corr_offs) == 4);
static_assert(offsetof(kv3720_cfg_section_t, sensor_temp_2) == 0x7058 && sizeof(((kv3720_cfg_section_t*)0)->sensor_temp_2) == 4);
static_assert(offsetof(kv3720_cfg_section_t, fan_speed) == 0x7060 && sizeof(((kv3720_cfg_section_t*)0)->fan_speed) == 4);
static_assert(offsetof(kv3720_cfg_section_t, functrace_area) == 0x8080 && sizeof(((kv3720_cfg_section_t*)0)->functrace_area) == 32640);
// Holds only while the last field ends at 0x10000, which makes the struct exactly the board's
// section size.
static_assert(sizeof(kv3720_cfg_section_t) == BRD_CFG_SECTION_SIZE);

// Values of the section's words.
constexpr uint32_t KV3720_STOP_REQUEST      = 0x73746F70u;
// Written by the core as its acknowledgement of a stop request in stop_word.
constexpr uint32_t KV3720_STOP_SEEN         = 0xA5A5A5A5u;
// Each of these values is the one expected in the field of the same name.
constexpr uint32_t KV3720_CMD_SERVER_VALID  = 0x2A526169u;
constexpr uint32_t KV3720_CONFIG_VERSION    = 0x00020001u;
constexpr uint32_t KV3720_VCM_VALID_WORD    = 0xA56BDCE7u;
constexpr uint32_t KV3720_VCM_VERSION_HIGH  = 0x0108000Fu;
// The sum of the uncached global-memory base, the section address and the functrace_area offset;
// 0x8080 must stay equal to offsetof(functrace_area).
constexpr uint32_t KV3720_FUNCTRACE_ADDR    = BRD_GLOBAL_MEM_UNCACHED + BRD_CFG_SECTION_ADDR + 0x8080u;  // 0x27FF8080
// 0x7F80 / 4 = 8160, the length of functrace_area.
constexpr uint32_t KV3720_FUNCTRACE_WORDS   = 0x7F80u / 4u;

// The section at its fixed address (valid once board memory is mapped).
// Either context.
static inline kv3720_cfg_section_t* kv3720_cfg(void) {
  // Computes the pointer from the fixed board address on every call and never reads
  // kv3720_cfg_section, so it gives the same address whether or not that pointer is set yet.
  return brd_ptr<kv3720_cfg_section_t>(BRD_CFG_SECTION_ADDR);
}

// Pointer to the section, set by the memory mapping before anything else
// touches the section; nullptr until then.
extern kv3720_cfg_section_t* kv3720_cfg_section;
