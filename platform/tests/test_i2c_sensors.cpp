// The temperature-sensor model answers only for the sensor of the board's
// generation, from the board configuration.
#include <gtest/gtest.h>

#include "platform/board_scenario.h"
#include "platform/i2c_sensors.h"

namespace {

// One expected read: the generation set on the board before the read, the I2C address and
// register, and the byte expected, or -1.
struct Case {
  int generation;
  uint8_t address, reg;
  int expected;
};

TEST(I2cSensors, AnswerOnlyForTheBoardsGeneration) {
  brd_scenario s = brd_scenario_default();
  // Two distinct values show which configuration field each register reports.
  s.cpu_temp_c = 52;
  s.fan_count = 0x30;
  const Case cases[] = {
      {2, 0x2E, 0x27, 52}, {2, 0x2E, 0x28, -1}, {2, 0x2C, 0x0B, -1},
      {1, 0x2C, 0x0B, 52}, {1, 0x2C, 0x08, 0x30}, {1, 0x2C, 0x20, 0},
      {1, 0x2E, 0x27, -1}, {1, 0x2C, 0x27, -1},
  };
  for (const Case& c : cases) {
    s.generation = c.generation;
    plat_board_set(&s);
    EXPECT_EQ(plat_i2c_sensor_read(c.address, c.reg), c.expected)
        << "generation " << c.generation << " address " << int(c.address) << " register " << int(c.reg);
  }
  // The default configuration is put back so that later tests do not see this one.
  const brd_scenario d = brd_scenario_default();
  plat_board_set(&d);
}

}  // namespace
