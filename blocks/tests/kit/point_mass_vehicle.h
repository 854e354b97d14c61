// A small vehicle for closed-loop tests of the road block, the lateral driver
// controller and the maneuver scheduler without a full vehicle model: a
// linear single-track (bicycle) vehicle whose lateral equations are the ones
// the lateral driver controller predicts with, a first-order lag from the
// desired speed to the speed, and four contact points at the wheels.
//
//   blkrig::PointMassVehicle car;
//   car.place(x, y, psi, 20.0);
//   each step:  road inputs from car.contact_points(), car.x, car.y;
//               controller inputs from car.controller_data(), car.v, car.vy,
//               car.r, car.lateral_of(preview x, preview y);
//               car.step(0.001, steering, desired_speed);
#pragma once

#include <cmath>

namespace blkrig {

struct PointMassVehicle {
  // Geometry and mass: centre of gravity to front and rear axle (m), yaw
  // inertia (kg m^2), mass (kg), cornering stiffness per tyre front and
  // rear (N/rad), track width (m).
  double lf = 1.2, lr = 1.4, J = 2500.0, m = 1500.0, cf = 40000.0, cr = 40000.0;
  double track = 1.6;
  // Time constant of the speed following the desired speed (s); 0: at once.
  double tau_v = 0.5;

  // State: position of the centre of gravity, heading, speed along the
  // body, lateral speed, yaw rate.
  double x = 0.0, y = 0.0, psi = 0.0, v = 0.0, vy = 0.0, r = 0.0;

  void place(double px, double py, double heading, double speed) {
    x = px;
    y = py;
    psi = heading;
    v = speed;
    vy = 0.0;
    r = 0.0;
  }

  // One explicit Euler step of h seconds with front steering angle delta.
  void step(double h, double delta, double v_desired) {
    const double Cf = 2.0 * cf, Cr = 2.0 * cr;
    double dvy, dr;
    if (v > 0.5) {
      dvy = -(Cf + Cr) / (m * v) * vy + ((lr * Cr - lf * Cf) / (m * v) - v) * r + Cf / m * delta;
      dr = (lr * Cr - lf * Cf) / (J * v) * vy - (lf * lf * Cf + lr * lr * Cr) / (J * v) * r +
           lf * Cf / J * delta;
    } else {
      // Too slow for tyre forces: rolls without slip.
      dvy = -vy / h;
      dr = (v * std::tan(delta) / (lf + lr) - r) / h;
    }
    const double c = std::cos(psi), s = std::sin(psi);
    x += h * (v * c - vy * s);
    y += h * (v * s + vy * c);
    psi += h * r;
    vy += h * dvy;
    r += h * dr;
    v = tau_v > 0.0 ? v + h * (v_desired - v) / tau_v : v_desired;
  }

  // Contact points front left, front right, rear left, rear right as
  // interleaved x, y (8 values).
  void contact_points(double* xy) const {
    const double c = std::cos(psi), s = std::sin(psi);
    const double along[4] = {lf, lf, -lr, -lr};
    const double side[4] = {track / 2, -track / 2, track / 2, -track / 2};
    for (int i = 0; i < 4; ++i) {
      xy[2 * i] = x + along[i] * c - side[i] * s;
      xy[2 * i + 1] = y + along[i] * s + side[i] * c;
    }
  }

  // Lateral position of a world point in the vehicle's frame (left
  // positive), measured from the centre of gravity.
  double lateral_of(double px, double py) const {
    return -(px - x) * std::sin(psi) + (py - y) * std::cos(psi);
  }

  // The six vehicle values of the lateral driver controller's input 1.
  void controller_data(double* six) const {
    six[0] = lf;
    six[1] = lr;
    six[2] = J;
    six[3] = m;
    six[4] = cf;
    six[5] = cr;
  }
};

}  // namespace blkrig
