// Random and mutated road vectors: the loader refuses or loads them, never
// reads outside them (the vector sits against inaccessible pages) and never
// leaks (every road is freed).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "road_test_util.h"
#include "roadbuild.h"

using road_test::Block;
using road_test::GuardedVector;

namespace {

// Loads v completely, with small portions so that every resume path runs;
// a finished load is tracked once.
void feed(const std::vector<double>& vec, std::mt19937& rng) {
  GuardedVector v(vec);
  ASSERT_TRUE(v.ok());
  Block b(2);
  b.hand(v);
  std::uniform_int_distribution<int> small(1, 30);
  const obx_road_portions p{small(rng), small(rng), small(rng)};
  const int calls = b.load(p, 200000);
  if (calls > 0) {
    b.u1[0] = 1.0;
    b.u1[1] = 2.0;
    obx_road_track(&b.work);
  }
  road_test::take_messages();
}

TEST(RoadFuzz, MutatedAndRandomVectors) {
  std::mt19937 rng(20240611);
  std::vector<std::vector<double>> seeds;
  for (const char* name : {"straight.road", "circle.road", "oval.road", "country.road"})
    seeds.push_back(
        roadbuild::build(roadbuild::parse_file(std::string(ROADBUILD_EXAMPLES) + "/" + name)));
  const double specials[] = {0.0,   -1.0,    1.0,   2.0,     1e300, -1e300, NAN,   INFINITY,
                             1e-15, 2147483648.0, 11115, 99999, 55556, 3e5,  -0.5,  1e6};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int iter = 0; iter < 3000; ++iter) {
    std::vector<double> v = seeds[static_cast<size_t>(iter) % seeds.size()];
    const int kind = iter % 4;
    if (kind == 3) {
      // Random vector with a plausible header.
      v.assign(static_cast<size_t>(unit(rng) * 300), 0.0);
      for (double& x : v) x = specials[rng() % std::size(specials)];
      if (v.size() > 14) {
        v[2] = 19;
        for (int k = 3; k < 13; ++k) v[k] = static_cast<double>(rng() % 4);
        v[14] = 99999;
      }
    } else {
      const int n = 1 + static_cast<int>(rng() % 6);
      for (int k = 0; k < n && !v.empty(); ++k) {
        const size_t at = rng() % v.size();
        switch (rng() % 4) {
          case 0: v[at] = specials[rng() % std::size(specials)]; break;
          case 1: v[at] += static_cast<double>(static_cast<int>(rng() % 7) - 3); break;
          case 2: v.resize(at); break;
          default: v.erase(v.begin() + static_cast<long>(at)); break;
        }
      }
    }
    SCOPED_TRACE(iter);
    feed(v, rng);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
