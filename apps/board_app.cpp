// The board application: the launcher plays the board's Linux and firmware
// and loads the application (module entry and exit of the start-up).
#include "platform/board_launcher.h"
#include "rt/init3720.h"
#include "platform/i2c_sensors.h"
#include "rt/kv3720_info.h"
#include "rt/kvfw_registry.h"

namespace {
// The firmware's records, and the board's temperature sensor on the I2C bus.
int firmware_records(void) {
  kv3720_i2c_model_set(plat_i2c_sensor_read);
  return kvfw_registry_setup(&kvfw_registry_default);
}
}  // namespace

int main(int argc, char** argv) {
  static const plat_module kApp = {"board", init_module, cleanup_module, firmware_records};
  return plat_launcher_main(argc, argv, &kApp);
}
