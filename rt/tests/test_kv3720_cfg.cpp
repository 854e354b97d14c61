// The configuration section at its fixed address, seen through both
// windows of global memory, with the firmware's fields filled in.
#include <gtest/gtest.h>

#include <cstring>

#include "rt/kv3720_cfg.h"
#include "rt/tests/kit/board_kit.h"

namespace {

// Where one section field must lie: its name as text, its byte offset from the start of the
// section, and its size in bytes.
struct Field {
  const char* name;
  size_t offset;
  size_t size;
};

#define F(n, o, s) {#n, offsetof(kv3720_cfg_section_t, n), s}
// Offset and size of every field as the host reads them. The header pins
// them at compile time too; this table also proves the raw words.
const Field kFields[] = {
    {"bs_boot_state", 0x000, 4}, {"stop_word", 0x004, 4}, {"memptr_hostmem_info_addr", 0x01C, 4},
    {"memptr_hostmem_start", 0x078, 4}, {"hostmem_size", 0x07C, 4}, {"serial_nr", 0x088, 4},
    {"board_version", 0x08C, 4}, {"board_revision", 0x090, 4}, {"board_subversion", 0x094, 4},
    {"cpu_clock", 0x098, 4}, {"bus_clock", 0x09C, 4}, {"mem_size", 0x0A0, 4}, {"cache_size", 0x0A4, 4},
    {"appl_name", 0x0E0, 256}, {"overtemp_level", 0x204, 4}, {"except_flag", 0x244, 4},
    {"sc_overtemp_flag", 0x248, 4}, {"bs_appl_location", 0x24C, 4}, {"bs_hw_check_counter", 0x250, 4},
    {"slv_boot_flag", 0x254, 4}, {"cpu_temp", 0x260, 4}, {"STP", 0x264, 4}, {"STRP", 0x268, 4},
    {"CQP", 0x26C, 4}, {"AQP", 0x270, 4}, {"HostService_Struct", 0x274, 4}, {"memptr_malloc_start", 0x278, 4},
    {"memptr_malloc_end", 0x27C, 4}, {"memptr_malloc_ptr", 0x280, 4}, {"bfw_prog_counter", 0x288, 4},
    {"register_dump", 0x290, 384}, {"exc_addr", 0x410, 4}, {"exc_summary", 0x420, 4}, {"exc_counter", 0x424, 48},
    {"msg_offs", 0x454, 4}, {"vcm_version_high", 0x458, 4}, {"vcm_version_low", 0x45C, 4},
    {"vcm_num_modules", 0x460, 4}, {"vcm_max_name_length", 0x464, 4}, {"vcm_valid_word", 0x468, 4},
    {"vcm_first_entry", 0x46C, 4}, {"kw_cmd_server_valid", 0x480, 4}, {"service_table_reset", 0x484, 4},
    {"data_cache_flushed", 0x488, 4}, {"host_subint", 0x48C, 4}, {"wd_int_counter", 0x490, 4},
    {"num_cores", 0x4AC, 4}, {"irq_reroute_cores", 0x4B0, 4}, {"appl_state", 0x4B4, 4}, {"appl_guid", 0x4B8, 16},
    {"background_loop_counter", 0x4C8, 4}, {"config_version_appl", 0x4D8, 4}, {"wd_reset_counter", 0x7000, 4},
    {"mp_opt_version_high", 0x7004, 4}, {"mp_opt_version_low", 0x7008, 4}, {"mp_opt_offs", 0x700C, 4},
    {"mp_opt_size", 0x7010, 4}, {"mp_opt_rtp_valid_word", 0x7018, 4}, {"mp_opt_host_valid_word", 0x7020, 4},
    {"temp_corr_offs", 0x7054, 4}, {"sensor_temp_2", 0x7058, 4}, {"fan_speed", 0x7060, 4},
};
#undef F

// Pointer to each field through the record, by name.
volatile void* field_ptr(kv3720_cfg_section_t* c, const char* n) {
// P compares n with the field's own spelling through stringizing and returns that field's address.
// Each name in kFields must match one of these spellings exactly; otherwise field_ptr returns
// nullptr and the test's ASSERT_NE stops.
#define P(f) if (!std::strcmp(n, #f)) return &c->f
  P(bs_boot_state); P(stop_word); P(memptr_hostmem_info_addr); P(memptr_hostmem_start); P(hostmem_size);
  P(serial_nr); P(board_version); P(board_revision); P(board_subversion); P(cpu_clock); P(bus_clock);
  P(mem_size); P(cache_size); P(appl_name); P(overtemp_level); P(except_flag); P(sc_overtemp_flag);
  P(bs_appl_location); P(bs_hw_check_counter); P(slv_boot_flag); P(cpu_temp); P(STP); P(STRP); P(CQP);
  P(AQP); P(HostService_Struct); P(memptr_malloc_start); P(memptr_malloc_end); P(memptr_malloc_ptr);
  P(bfw_prog_counter); P(register_dump); P(exc_addr); P(exc_summary); P(exc_counter); P(msg_offs);
  P(vcm_version_high); P(vcm_version_low); P(vcm_num_modules); P(vcm_max_name_length); P(vcm_valid_word);
  P(vcm_first_entry); P(kw_cmd_server_valid); P(service_table_reset); P(data_cache_flushed); P(host_subint);
  P(wd_int_counter); P(num_cores); P(irq_reroute_cores); P(appl_state); P(appl_guid);
  P(background_loop_counter); P(config_version_appl); P(wd_reset_counter); P(mp_opt_version_high);
  P(mp_opt_version_low); P(mp_opt_offs); P(mp_opt_size); P(mp_opt_rtp_valid_word); P(mp_opt_host_valid_word);
  P(temp_corr_offs); P(sensor_temp_2); P(fan_speed);
#undef P
  return nullptr;
}

TEST(Kv3720Cfg, EveryFieldAtItsHostAddress) {
  brdkit_map_memory();
  kv3720_cfg_section_t* c = kv3720_cfg();
  // The section must sit at 0x07FF0000, so each expected address is that base plus the table
  // offset. For example, appl_state at offset 0x4B4 must be at 0x07FF04B4.
  ASSERT_EQ(reinterpret_cast<uintptr_t>(c), 0x07FF0000u);
  for (const Field& f : kFields) {
    volatile void* p = field_ptr(c, f.name);
    ASSERT_NE(p, nullptr) << f.name;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p), 0x07FF0000u + f.offset) << f.name;
  }
  EXPECT_EQ(sizeof(c->register_dump), 384u);
  EXPECT_EQ(sizeof(c->appl_name), 256u);
  // The section spans 0x10000 bytes, so it ends exactly at 0x08000000.
  EXPECT_EQ(sizeof(kv3720_cfg_section_t), 0x10000u);
}

TEST(Kv3720Cfg, UncachedAliasShowsTheSameWords) {
  brdkit_map_memory();
  kv3720_cfg_section_t* c = kv3720_cfg();
  c->background_loop_counter = 0x11223344u;
  // The second window lies 0x20000000 above the first: background_loop_counter at 0x07FF04C8
  // appears again at 0x27FF04C8.
  volatile uint32_t* alias = brd_ptr<volatile uint32_t>(0x27FF04C8u);
  EXPECT_EQ(*alias, 0x11223344u);
  *brd_ptr<volatile uint32_t>(0x27FF8080u + 4) = 0xCAFE0001u;  // the trace area
  // Address 0x27FF8080 + 4 is the second 32-bit word of functrace_area through the second window,
  // which places the area at 0x07FF8080 in the first window.
  EXPECT_EQ(c->functrace_area[1], 0xCAFE0001u);
  // Both words are set back to zero so that later tests in the same process do not see the values
  // written here.
  c->background_loop_counter = 0;
  c->functrace_area[1] = 0;
}

TEST(Kv3720Cfg, FirmwareFieldsFromTheScenario) {
  brdkit_map_memory();
  kv3720_cfg_section_t* c = kv3720_cfg();
  EXPECT_EQ(c->bus_clock, BRDKIT_BUS_HZ);
  // cpu_clock holds the CPU clock in kHz, while bus_clock holds the bus clock in Hz.
  EXPECT_EQ(c->cpu_clock, uint32_t(BRDKIT_CPU_HZ / 1000));
  EXPECT_EQ(c->board_version, 4u);  // default scenario: second generation
  EXPECT_STREQ(const_cast<const char*>(c->appl_name), "kelvora-3720");
  // The heap ends exactly where the configuration section begins.
  EXPECT_EQ(c->memptr_malloc_end, 0x07FF0000u);
  EXPECT_GT(c->memptr_hostmem_start, 0u);
  EXPECT_EQ(kv3720_cfg_section, c);
}

}  // namespace
