// Board information, temperature sensors, LEDs and power down.
#include "rt/kv3720_info.h"

#include <time.h>

#include "platform/board.h"
#include "rt/brdlib_int.h"
#include "rt/kv3720_cfg.h"
#include "rt/kvexit_hook.h"
#include "rt/kvmsg.h"

// kv3720_info_core_id_get uses only the low four bits.
uint32_t kv3720_core_id = 0;
volatile uint32_t kv3720_led_code = 0;

namespace {

// Stays null until kv3720_i2c_model_set installs a model; every read then returns -1.
kv3720_i2c_read_fn i2c_model = nullptr;

// One instance per sensor chip, so each chip has its own re-entrance flag, debounce value and
// warning latch.
struct sensor_state {
    int busy;            // re-entrance flag
    uint32_t previous;   // previous raw reading
    int warned;          // over-temperature warning posted
};
sensor_state adt{}, adm{};

// Tests and sets the re-entrance flag; false when a reading is under way.
bool enter(sensor_state& s)
{
    // The lock makes the test and the set one step against interrupts. A second caller gets false
    // and returns the stored cpu_temp instead.
    auto lk = brdlib_int_lock();
    bool was = s.busy;
    s.busy = 1;
    brdlib_int_unlock(lk);
    return !was;
}

void leave(sensor_state& s)
{
    auto lk = brdlib_int_lock();
    s.busy = 0;
    brdlib_int_unlock(lk);
}

// Readings equal to KV3720_TEMP_INVALID are never compared with the level. The warning is posted
// once per sensor, since warned is not cleared here, while sc_overtemp_flag is set on every
// reading above the level; for example, with a level of 90, a reading of 95 sets both. This code
// never clears the flag, and kv3720_exit acts on it.
void overtemp_check(sensor_state& s)
{
    kv3720_cfg_section_t* c = kv3720_cfg();
    uint32_t t = c->cpu_temp;
    if (t != KV3720_TEMP_INVALID && t > c->overtemp_level) {
        if (!s.warned) {
            s.warned = 1;
            msg_warning_printf(5, 0, "Overtemperature occured! Current temperature is: %d, maximum temperature allowed is: %d",
                               static_cast<int>(t), static_cast<int>(c->overtemp_level));
        }
        c->sc_overtemp_flag = 1;
    }
}

int smbus_read(uint8_t addr, uint8_t reg)
{
    return i2c_model ? i2c_model(addr, reg) : -1;
}

} // namespace

void kv3720_i2c_model_set(kv3720_i2c_read_fn fn)
{
    i2c_model = fn;
}

int kv3720_info_is_second_generation_board()
{
    // board_version 4 or higher gives 1, 3 gives 0.
    return kv3720_cfg()->board_version >= 4 ? 1 : 0;
}

int kv3720_info_core_id_get()
{
    // Only the low four bits count, so a value of 0x13 gives core 3.
    return static_cast<int>(kv3720_core_id & 0xF);
}

void kv3720_info_board_version_get(uint32_t* version, uint32_t* revision, uint32_t* subversion)
{
    kv3720_cfg_section_t* c = kv3720_cfg();
    *version = c->board_version;
    *revision = c->board_revision;
    *subversion = c->board_subversion;
}

// Only mem_size is read from the configuration; the other four outputs are fixed.
void kv3720_info_memory_get(uint32_t* mem_size, uint32_t* mem_addr, uint32_t* global_addr, uint32_t* flash_size,
                            uint32_t* flash_addr)
{
    *mem_size = kv3720_cfg()->mem_size;
    *mem_addr = 0;
    *global_addr = 0x20000000u;
    *flash_size = 0;
    *flash_addr = 0;
}

// bus_clock is divided by 1000 (100000000 gives 100000), while cpu_clock is passed through
// unchanged.
void kv3720_info_clocks_khz_get(uint32_t* cpu_khz, uint32_t* bus_khz)
{
    *cpu_khz = kv3720_cfg()->cpu_clock;
    *bus_khz = kv3720_cfg()->bus_clock / 1000;
}

void kv3720_info_clocks_get(uint32_t* cpu, uint32_t* bus)
{
    msg_error_set(5, 0, " kv3720_info_clocks_get() is not supported.");
    msg_error_set(5, 0, " please use kv3720_info_clocks_khz_get() instead");
    *cpu = 0;
    *bus = 0;
}

int kv3720_read_byte_adt7475(uint8_t reg)
{
    // These warnings are posted on every call without a model, and the read that follows returns
    // -1.
    if (!i2c_model) {
        msg_warning_printf(0, 0, " kv3720_read_byte_adt7475() &new_adt7475_client        =0x%08X ", 0u);
        msg_warning_printf(0, 0, " kv3720_read_byte_adt7475() new_adt7475_client.addr    =0x%08X ",
                           static_cast<unsigned>(ADT7475_ADDR));
        msg_warning_printf(0, 0, " kv3720_read_byte_adt7475() new_adt7475_client.adapter =0x%08X ", 0u);
        msg_warning_printf(0, 0, " kv3720_read_byte_adt7475() new_adt7475_client.driver  =0x%08X ", 0u);
    }
    return smbus_read(ADT7475_ADDR, reg);
}

int kv3720_read_byte_adm1030(uint8_t reg)
{
    return smbus_read(ADM1030_ADDR, reg);
}

int8_t kv3720_info_cpu_temperature_get_adt4745()
{
    kv3720_cfg_section_t* c = kv3720_cfg();
    if (kv3720_info_core_id_get() != 0) {
        msg_info_set(5, 0, "kv3720_info_cpu_temperature_get_adt4745() called from wrong core!");
        brdlib_exit(1);
        return 0;
    }
    if (!enter(adt))
        return static_cast<int8_t>(c->cpu_temp & 0xFF);
    int raw = kv3720_read_byte_adt7475(0x27);
    // Only 1..127 is a valid reading; 0, a failed read (-1) and 128..255 all become
    // KV3720_TEMP_INVALID.
    uint32_t t = (raw >= 1 && raw <= 127) ? static_cast<uint32_t>(raw) : KV3720_TEMP_INVALID;
    // cpu_temp changes only when two readings in a row agree: 60 then 61 leaves it unchanged, and
    // a second 61 stores 61. Two invalid readings in a row store KV3720_TEMP_INVALID, whose low
    // byte returns as 0.
    if (t == adt.previous)
        c->cpu_temp = t;
    adt.previous = t;
    overtemp_check(adt);
    leave(adt);
    return static_cast<int8_t>(c->cpu_temp & 0xFF);
}

int8_t kv3720_info_cpu_temperature_get_adm1030()
{
    kv3720_cfg_section_t* c = kv3720_cfg();
    if (!enter(adm))
        return static_cast<int8_t>(c->cpu_temp & 0xFF);
    int fan_count = kv3720_read_byte_adm1030(0x08);
    int fan_cfg = kv3720_read_byte_adm1030(0x20);
    int raw = kv3720_read_byte_adm1030(0x0B);
    // A failed read counts as 255.
    uint32_t t = static_cast<uint32_t>(raw < 0 ? 0xFF : raw);
    // Two equal readings in a row update cpu_temp, as does the first reading, since previous
    // starts at 0. The correction offset is subtracted: a raw 70 with offset 5 stores 65, and a
    // reading below the offset stores KV3720_TEMP_INVALID.
    if (t == adm.previous || adm.previous == 0) {
        int32_t corr = c->temp_corr_offs;
        c->cpu_temp = static_cast<int32_t>(t) < corr ? KV3720_TEMP_INVALID : static_cast<uint32_t>(static_cast<int32_t>(t) - corr);
    }
    adm.previous = t;
    int t2 = kv3720_read_byte_adm1030(0x0A);
    c->sensor_temp_2 = static_cast<uint32_t>(t2 < 0 ? 0xFF : t2);
    // A fan count of 0 (fan stopped or no fan) reports speed 0 instead of
    // dividing by zero.
    uint32_t count = static_cast<uint32_t>(fan_count < 0 ? 0 : fan_count);
    // The top two bits of the configuration register give the divisor exponent. A configuration of
    // 0x40 gives shift 1, and a count of 100 then gives 675000 / (2 * 100) = 3375.
    uint32_t shift = static_cast<uint32_t>(fan_cfg < 0 ? 0 : fan_cfg) >> 6;
    c->fan_speed = count ? static_cast<uint32_t>(675000.0 / ((1u << shift) * static_cast<double>(count))) : 0;
    overtemp_check(adm);
    leave(adm);
    return static_cast<int8_t>(c->cpu_temp & 0xFF);
}

int8_t kv3720_info_cpu_temperature_get()
{
    // Cores other than 0 get 0 without touching a sensor; core 0 picks the chip by board
    // generation.
    if (kv3720_info_core_id_get() != 0)
        return 0;
    return kv3720_info_is_second_generation_board() ? kv3720_info_cpu_temperature_get_adt4745()
                                                    : kv3720_info_cpu_temperature_get_adm1030();
}

void kv3720_overtemperature_shutdown()
{
    printk("(kv3720_overtemperature_shutdown) Not implemented\n");
}

void kv3720_led_post_code(uint32_t code)
{
    // Only the low five bits are kept: 0x25 is shown as 5.
    kv3720_led_code = code & 0x1F;
}

void kv3720_power_down()
{
    plat_irq_disable();
    printk("kv3720_power_down: core halted\n");
    // With interrupts off, the core sleeps one second at a time and never leaves this loop.
    for (;;) {
        struct timespec ts = {1, 0};
        nanosleep(&ts, nullptr);
    }
}
