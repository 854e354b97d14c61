// A road built with the road builder, handed to a block and loaded.
#pragma once

#include <gtest/gtest.h>

#include "road_test_util.h"
#include "roadbuild.h"

namespace road_test {

struct Loaded {
  GuardedVector v;
  Block b;
  explicit Loaded(const roadbuild::Road& r, int n_cp = 0) : v(roadbuild::build(r)), b(n_cp) {
    b.hand(v);
    EXPECT_GT(b.load(), 0);
  }
  obx_road* road() const { return b.work.road; }
};

}  // namespace road_test
