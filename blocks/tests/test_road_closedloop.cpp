// Closed loop: the lateral driver controller steers a single-track vehicle
// around the oval along the preview path of the road block.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "blocks/tests/kit/point_mass_vehicle.h"
#include "road_test_util.h"
#include "roadbuild.h"

using road_test::GuardedVector;
using road_test::RoadBlock;
using road_test::take_messages;

namespace {

struct Driver {
  std::unique_ptr<blkrig::BlockRig> rig = blkrig::make_rig();
  Driver() {
    rig->params({blkrig::rig_scalar(30), blkrig::rig_scalar(1), blkrig::rig_scalar(1),
                 blkrig::rig_scalar(0.0125), blkrig::rig_scalar(1), blkrig::rig_scalar(1)});
    rig->setup(obx_env_lateralcontrol1, 8, 4);
    rig->compile();
    rig->bind_work();
    rig->start();
    rig->init();
  }
};

// Laps of the oval at a constant speed on right lane 1; returns the largest
// lateral deviation from the lane's centre.
double drive_oval(double speed, double seconds, double* driven) {
  GuardedVector v(roadbuild::build(
      roadbuild::parse_file(std::string(ROADBUILD_EXAMPLES) + "/oval.road")));
  RoadBlock road(4, 0, 0);
  road.hand(v);
  EXPECT_TRUE(road.ready(10, 0, -1));
  blkrig::PointMassVehicle car;
  car.place(road.out(0)[0], road.out(0)[1], road.out(0)[5], speed);
  Driver driver;
  const double Tp = 0.5;  // preview time of the driver (s)
  double worst = 0.0;
  for (int n = 0; n < static_cast<int>(seconds * 1000); ++n) {
    for (int i = 0; i < 16; ++i) road.in(5)[i] = std::fmin(i, 10) * car.v * Tp / 10.0;
    road.in(1)[0] = car.x;
    road.in(1)[1] = car.y;
    car.contact_points(road.in(2));
    road.step(3);
    if (road.state() != 4 || road.out(22)[0] != 0.0) {
      ADD_FAILURE() << "road lost the vehicle at step " << n;
      return 1e9;
    }
    worst = std::fmax(worst, std::fabs(road.out(5)[0] + 3.5));

    driver.rig->in(0)[0] = 1;
    car.controller_data(driver.rig->in(1));
    driver.rig->in(2)[0] = Tp;
    driver.rig->in(3)[0] = car.v;
    driver.rig->in(4)[0] = car.vy;
    driver.rig->in(5)[0] = car.r;
    double* in = driver.rig->in(6);
    for (int i = 0; i < 10; ++i) {
      in[i] = car.lateral_of(road.out(15)[i + 1], road.out(16)[i + 1]);
      driver.rig->in(7)[i] = 1.0;
    }
    driver.rig->outputs();
    car.step(0.001, driver.rig->out(0)[0], speed);
  }
  *driven = road.out(4)[0];
  take_messages();
  return worst;
}

TEST(RoadClosedLoop, DriverKeepsTheLaneAroundTheOval) {
  const double L = 400 + 2 * (127.0796326794897 + 60);
  for (double speed : {20.0, 100 / 3.6}) {
    SCOPED_TRACE(speed);
    double driven = 0;
    const double seconds = 1.1 * L / speed;
    const double worst = drive_oval(speed, seconds, &driven);
    EXPECT_LT(worst, 0.2);
    EXPECT_GT(driven, L + 10);  // a lap and more: the lap counter went on
  }
}

}  // namespace
