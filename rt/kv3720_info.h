// Board information, processor temperature sensors, LED post codes and
// power down.
//
// The temperature sensors are I2C devices of the simulated board: the
// launcher installs a sensor model (kv3720_i2c_model_set) that answers
// SMBus byte reads; without one the reads fail (0xFF).
#pragma once

#include <cstdint>

// SMBus byte read of a sensor register: returns the byte or -1.
typedef int (*kv3720_i2c_read_fn)(uint8_t address, uint8_t reg);

constexpr uint8_t ADT7475_ADDR = 0x2E;
constexpr uint8_t ADM1030_ADDR = 0x2C;
constexpr uint32_t KV3720_TEMP_INVALID = 0xFFFF0000u;

// bg. Installs the board's I2C sensor model (none: no adapter attached).
void kv3720_i2c_model_set(kv3720_i2c_read_fn fn);

// Core this application runs on (set by the start-up; 0 at load).
extern uint32_t kv3720_core_id;
// Last LED post code shown (low five bits).
extern volatile uint32_t kv3720_led_code;

// any. 1 on a second-generation board (board_version >= 4: the same test
// the interrupt set-up uses, so both agree).
int kv3720_info_is_second_generation_board();
int kv3720_info_core_id_get();
void kv3720_info_board_version_get(uint32_t* version, uint32_t* revision, uint32_t* subversion);
void kv3720_info_memory_get(uint32_t* mem_size, uint32_t* mem_addr, uint32_t* global_addr, uint32_t* flash_size,
                            uint32_t* flash_addr);
void kv3720_info_clocks_khz_get(uint32_t* cpu_khz, uint32_t* bus_khz);
// Not supported: posts two errors and returns 0 in both.
void kv3720_info_clocks_get(uint32_t* cpu, uint32_t* bus);

// bg (any: a concurrent reading returns the last confirmed value), lock
// around the re-entrance flag. Temperature in degrees C as a signed byte.
int8_t kv3720_info_cpu_temperature_get();
int8_t kv3720_info_cpu_temperature_get_adt4745();
int8_t kv3720_info_cpu_temperature_get_adm1030();
int kv3720_read_byte_adt7475(uint8_t reg);
int kv3720_read_byte_adm1030(uint8_t reg);

void kv3720_overtemperature_shutdown();
// any. Shows the low five bits of code on the LEDs.
void kv3720_led_post_code(uint32_t code);
// any. Disables interrupts and halts the core for good.
[[noreturn]] void kv3720_power_down();
