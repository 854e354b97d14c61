// Road module: loading time of a 10,000-element road and tracking cost per
// point.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "blocks/obx_blocks.h"
#include "blocks/obx_env_road.h"
#include "blocks/tests/kit/block_rig.h"
#include "roadbuild.h"
#include "rt/tests/kit/runtime_kit.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Microseconds elapsed since t0.
double us_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
}

// A road of about 10,000 elements: straights, clothoids and arcs winding
// back and forth, a detailed height profile and some spline segments.
roadbuild::Road big_road() {
  roadbuild::Road r;
  // 200 bends, each of 200 m: straight, clothoid into curvature k, arc at k, clothoid back to
  // zero. k alternates between +0.004 and -0.004, so the road winds back and forth.
  for (int i = 0; i < 200; ++i) {
    const double k = (i % 2 ? 1 : -1) * 0.004;
    r.segments.push_back({roadbuild::SegKind::straight, 80});
    r.segments.push_back({roadbuild::SegKind::clothoid, 30, 0, k});
    r.segments.push_back({roadbuild::SegKind::arc, 60, k, k});
    r.segments.push_back({roadbuild::SegKind::clothoid, 30, k, 0});
  }
  for (int i = 0; i < 50; ++i) {
    roadbuild::Segment sp{roadbuild::SegKind::spline, 0};
    sp.bx = 50, sp.cy = 6, sp.dy = -4;
    r.segments.push_back(sp);
  }
  // The length is taken after all segments are added, so the 1701 height points spread evenly from
  // 0 to L.
  const double L = roadbuild::road_length(r);
  r.height_interp = 2;
  for (int i = 0; i <= 1700; ++i)
    r.height.push_back({L * i / 1700, 5 * std::sin(i * 0.05), 0});
  r.pad_to = 10000;
  return r;
}

// Wires an obx_road_work by hand so obx_road_load and obx_road_track can be called without a
// block. Every output has width 64. Input 1 carries two values, input 2 carries four x,y pairs,
// and input 18 carries four handle words.
struct Rig {
  double y[OBX_ROAD_N_OUT][64] = {};
  double u1[2] = {};
  double u2[8] = {};
  uint32_t handle[4] = {};
  const void* p1[2] = {&u1[0], &u1[1]};
  const void* p2[8];
  const void* p18[4] = {&handle[0], &handle[1], &handle[2], &handle[3]};
  obx_road_outputs out{};
  obx_road_inputs in{};
  obx_road_idata id{};
  obx_road_vector_idx vx{};
  int32_t cp_xy[4] = {}, pre_xy[OBX_ROAD_N_PREVIEW] = {};
  double cp_psi[4] = {};
  obx_road_work work{};
  Rig() {
    for (int p = 0; p < OBX_ROAD_N_OUT; ++p) {
      out.y[p] = y[p];
      out.width[p] = 64;
    }
    for (int i = 0; i < 8; ++i) p2[i] = &u2[i];
    in.u[1] = p1;
    in.width[1] = 2;
    in.u[2] = p2;
    in.width[2] = 8;
    in.u[18] = p18;
    in.width[18] = 4;
    vx.CP_xy_idx = cp_xy;
    vx.Pre_xy_idx = pre_xy;
    id.vector_idx = &vx;
    id.CP_psi = cp_psi;
    id.n_cp = 4;
    // The work record points at this rig's own members, so the rig must outlive any call that uses
    // work.
    work = {&out, &in, &id, nullptr};
  }
};

// Cost of the whole road block per running step (tracking, preview, fellow,
// surface, friction and one lane sensor) with n contact points around a
// vehicle driving along the road's centre at 30 m/s in 1 ms steps.
double block_step_us(const std::vector<double>& host, int n_cp) {
  // The three scalar parameters are the portions the load uses; main passes the same values (25,
  // 202, 50) to obx_road_load, apart from 202.
  auto rig = blkrig::make_rig();
  rig->params({blkrig::rig_scalar(25), blkrig::rig_scalar(200), blkrig::rig_scalar(50)});
  rig->setup(obx_env_road, OBX_ROAD_N_IN, OBX_ROAD_N_OUT);
  rig->compile({2 * n_cp, 1, 1, 1, 1, 1, 1, 1}, {n_cp, n_cp, n_cp, n_cp, 3 * n_cp, n_cp, n_cp, 11, 44});
  rig->bind_work();
  rig->start();
  // The address goes through a 32-bit input word, so the vector is copied into a board-heap block.
  auto* vec = static_cast<double*>(memory_allocate_privat(static_cast<uint32_t>(host.size()), 8));
  for (size_t i = 0; i < host.size(); ++i) vec[i] = host[i];
  // Handle words: 1 in word 0, the block's address in word 1, the element count in word 3.
  rig->in_u32(18)[0] = 1;
  rig->in_u32(18)[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(vec));
  rig->in_u32(18)[3] = static_cast<uint32_t>(host.size());
  rig->in(3)[0] = 1.0;
  for (int i = 0; i < 16; ++i) rig->in(5)[i] = 2.0 * i;
  rig->in(10)[0] = 50.0;
  rig->in(15)[0] = 1.0;
  rig->in(16)[0] = 30.0;
  rig->in(17)[0] = 1.0;
  rig->in(0)[0] = 1.0;
  // Steps the block until output 1 reports 3.0, for at most 100000 steps. If that never happens,
  // result stays -1, which main treats as failure.
  for (int k = 0; k < 100000 && rig->outVal[1][0] != 3.0; ++k) rig->outputs();
  const obx_road* road = brd_ptr<obx_road>(rig->pwork[4]);
  double result = -1.0;
  if (rig->outVal[1][0] == 3.0 && road != nullptr) {
    rig->in(0)[0] = 3.0;
    const int steps = 50000;
    double s = 1.0;
    int32_t hint = 0;
    double x, y, psi, kappa;
    const auto t0 = clock_type::now();
    for (int k = 0; k < steps; ++k) {
      s += 0.03;
      // Wrapping back to 1.0 keeps s, plus the 20 m fed to input 10, on the road.
      if (s > road->length - 40) s = 1.0;  // a jump back: one global search
      obx_road_centerline(road, s, &hint, &x, &y, &psi, &kappa);
      rig->in(1)[0] = x;
      rig->in(1)[1] = y;
      for (int i = 0; i < n_cp; ++i) {
        // Points come in pairs, one on each side at 0.8 m. Their along-track offset grows 0.5 m
        // per pair from -1.5 m: i = 0 gives (-1.5, -0.8) and i = 5 gives (-0.5, +0.8).
        const double along = (i / 2) * 0.5 - 1.5, side = (i & 1) ? 0.8 : -0.8;
        rig->in(2)[2 * i] = x + along * std::cos(psi) - side * std::sin(psi);
        rig->in(2)[2 * i + 1] = y + along * std::sin(psi) + side * std::cos(psi);
      }
      rig->in(10)[0] = s + 20.0;
      rig->outputs();
    }
    // Only the running steps are timed; set-up and loading are not.
    result = us_since(t0) / steps;
  }
  rig->terminate();
  free_privat(vec);
  return result;
}

}  // namespace

int main() {
  brdkit_runtime_up();  // board heap and message ring in this process
  const std::vector<double> host = roadbuild::build(big_road());
  // The vector must lie below 4 GB: copy it into a board-heap block.
  auto* vec = static_cast<double*>(memory_allocate_privat(static_cast<uint32_t>(host.size()), 8));
  // The handle carries the address in 32 bits, so the block must lie below 4 GB, or nothing can be
  // run.
  if (vec == nullptr || reinterpret_cast<uintptr_t>(vec) > 0xFFFFFFFFu) {
    std::printf("bench_road: no board memory below 4 GB for the vector\n");
    return 1;
  }
  for (size_t i = 0; i < host.size(); ++i) vec[i] = host[i];

  Rig rig;
  rig.handle[0] = 1;
  // The cast keeps the low 32 bits, which hold the whole address after the check above.
  rig.handle[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(vec));
  rig.handle[3] = static_cast<uint32_t>(host.size());

  const int rounds = 20;
  double total_us = 0, worst_call_us = 0;
  int calls = 0;
  for (int r = 0; r < rounds; ++r) {
    // Clearing loaded restarts the load. Each obx_road_load call loads one portion, so the loop
    // repeats until the load reports done. calls is reset too, so the printed count is the last
    // round's.
    rig.id.loaded = 0;
    calls = 0;
    const auto t0 = clock_type::now();
    while (!rig.id.loaded) {
      const auto c0 = clock_type::now();
      if (obx_road_load(&rig.work, {25, 202, 50}) != 0) {
        std::printf("bench_road: the road was refused\n");
        return 1;
      }
      const double c = us_since(c0);
      if (c > worst_call_us) worst_call_us = c;
      ++calls;
    }
    total_us += us_since(t0);
  }
  // work.road is filled in by the load; the tracking below and free_road use it.
  const obx_road* road = rig.work.road;
  std::printf("road of %zu elements, %d segments, %.0f m\n", host.size(), road->n_seg,
              road->length);
  std::printf("load: %d calls (portions 25/202/50), %.1f us per load, worst call %.1f us\n",
              calls, total_us / rounds, worst_call_us);

  // Tracking: a vehicle and four contact points driving along the road at
  // 30 m/s in 1 ms steps.
  const int steps = 200000;
  double s = 1.0;
  int32_t hint = 0;
  double x, y, psi, kappa;
  // The previous position and outputs 3 and 8 are seeded with the start point, so the first
  // tracking step begins at s = 1.
  obx_road_centerline(road, s, &hint, &x, &y, &psi, &kappa);
  rig.id.prev_x = x;
  rig.id.prev_y = y;
  rig.y[3][0] = s;
  for (int i = 0; i < 4; ++i) rig.y[8][i] = s;
  const auto t0 = clock_type::now();
  for (int k = 0; k < steps; ++k) {
    s += 0.03;
    // Setting prev_x far off the road is what makes the jump back a global search.
    if (s > road->length - 2) s = 1.0, rig.id.prev_x = 1e9;  // jump back: global search
    obx_road_centerline(road, s, &hint, &x, &y, &psi, &kappa);
    // u1 lies 0.3 m to the left of the centre line along the normal (-sin psi, cos psi). The u2
    // points lie 0.8 m to either side, which makes five points per step.
    rig.u1[0] = x - std::sin(psi) * 0.3;
    rig.u1[1] = y + std::cos(psi) * 0.3;
    for (int i = 0; i < 4; ++i) {
      rig.u2[2 * i] = x + ((i & 1) ? 0.8 : -0.8) * std::sin(psi);
      rig.u2[2 * i + 1] = y - ((i & 1) ? 0.8 : -0.8) * std::cos(psi);
    }
    obx_road_track(&rig.work);
  }
  const double us = us_since(t0);
  std::printf("tracking: %.3f us per step of 5 points, %.3f us per point (incl. test path)\n",
              us / steps, us / steps / 5);
  // free_road releases the loaded road and free_privat the board-heap copy, so block_step_us below
  // starts from a fresh load.
  free_road(rig.work.road);
  free_privat(vec);

  const std::vector<double> country = roadbuild::build(roadbuild::parse_file(ROADBUILD_EXAMPLES "/country.road"));
  // The printed point count adds one for the vehicle position that input 1 carries besides the
  // contact points.
  for (int n_cp : {4, 22}) {
    const double us = block_step_us(country, n_cp);
    if (us < 0) {
      std::printf("bench_road: the block did not become ready\n");
      return 1;
    }
    std::printf("road block (country road): %.3f us per running step with %d points (%d contact points)\n",
                us, n_cp + 1, n_cp);
  }
  return 0;
}
