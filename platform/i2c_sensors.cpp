/*
 * Answers simulated I2C sensor register reads from the active scenario; the board generation picks
 * which device address answers, and any other address or register reads -1.
 */
#include "platform/i2c_sensors.h"

#include "platform/board_scenario.h"

namespace {
constexpr uint8_t kAdt7475 = 0x2E;
constexpr uint8_t kAdm1030 = 0x2C;
}  // namespace

int plat_i2c_sensor_read(uint8_t address, uint8_t reg) {
  const brd_scenario* b = plat_board();
  // Only the low byte is reported: 300 reads as 44.
  const int temp = int(b->cpu_temp_c & 0xFF);
  if (plat_board_is_second_generation()) {
    if (address == kAdt7475 && reg == 0x27) return temp;
    return -1;
  }
  if (address != kAdm1030) return -1;
  switch (reg) {
    case 0x0B: return temp;
    case 0x08: return int(b->fan_count & 0xFF);
    case 0x20: return 0;  // fan divider 1
    default: return -1;
  }
}
