// The board's temperature sensors on the I2C bus (SMBus byte reads), as a
// device model answering from the board configuration.
//
//   address 0x2E  second-generation sensor: register 0x27 temperature
//   address 0x2C  first-generation sensor:  0x0B temperature, 0x08 fan
//                 tachometer count, 0x20 fan configuration (divider bits 7:6)
#pragma once
#include <cstdint>

// Either context. The register's byte, or -1 when no sensor of the board's
// generation answers at that address (or the register is not modelled).
int plat_i2c_sensor_read(uint8_t address, uint8_t reg);
