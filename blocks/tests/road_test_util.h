// Test harness of the road module: block records wired to static arrays,
// road vectors placed in guarded memory, and the posted message texts.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "blocks/obx_blocks.h"
#include "blocks/obx_env_road.h"
#include "blocks/tests/kit/block_rig.h"
#include "rt/kv3720_cfg.h"
#include "rt/kvmsg.h"
#include "rt/kvvcm.h"
#include "rt/tests/kit/runtime_kit.h"

namespace road_test {

// The board's runtime in the test process: board heap and message ring.
inline void up() {
  static const bool once = [] {
    brdkit_runtime_up();
    msg_timestamp_enable = 0;
    return true;
  }();
  (void)once;
}

// Message texts posted to the board's message ring since the last call (the
// first call brings the board's runtime up in the test process).
inline std::vector<std::string> take_messages() {
  static uint32_t seen = [] {
    up();
    const auto* ring = static_cast<const msg_buffer*>(vcm_address_of(kv3720_cfg()->msg_offs));
    return ring->header.count;
  }();
  const auto* ring = static_cast<const msg_buffer*>(vcm_address_of(kv3720_cfg()->msg_offs));
  std::vector<std::string> m;
  for (uint32_t seq = seen + 1; seq <= ring->header.count; ++seq) {
    for (const msg_entry& e : ring->entries)
      if (e.sequence == seq && e.closing_sequence == seq) m.emplace_back(e.text);
  }
  seen = ring->header.count;
  return m;
}

// A road vector copied flush against an inaccessible page (and with one in
// front of it), below 4 GB: any read outside the vector faults at once.
class GuardedVector {
 public:
  explicit GuardedVector(const std::vector<double>& v) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = v.size() * sizeof(double);
    data_pages_ = (bytes + page - 1) / page;
    if (data_pages_ == 0) data_pages_ = 1;
    size_ = (data_pages_ + 2) * page;
    void* m = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (m == MAP_FAILED) return;
    base_ = static_cast<char*>(m);
    mprotect(base_ + page, data_pages_ * page, PROT_READ | PROT_WRITE);
    char* end = base_ + page + data_pages_ * page;
    data_ = reinterpret_cast<double*>(end - bytes);
    if (bytes != 0) std::memcpy(data_, v.data(), bytes);
    n_ = static_cast<uint32_t>(v.size());
  }
  ~GuardedVector() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  GuardedVector(const GuardedVector&) = delete;
  GuardedVector& operator=(const GuardedVector&) = delete;

  bool ok() const { return base_ != nullptr; }
  uint32_t addr() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data_)); }
  uint32_t size() const { return n_; }
  double* data() { return data_; }

 private:
  char* base_ = nullptr;
  size_t size_ = 0;
  size_t data_pages_ = 0;
  double* data_ = nullptr;
  uint32_t n_ = 0;
};

// One road block's records with n contact points.
struct Block {
  static constexpr int kMaxCp = 8;
  double y[OBX_ROAD_N_OUT][64] = {};
  double u1[2] = {};
  double u2[2 * kMaxCp] = {};
  uint32_t handle[4] = {};
  const void* p1[2];
  const void* p2[2 * kMaxCp];
  const void* p18[4];
  obx_road_outputs out{};
  obx_road_inputs in{};
  obx_road_idata id{};
  obx_road_vector_idx vx{};
  int32_t cp_xy[kMaxCp] = {}, pre_xy[OBX_ROAD_N_PREVIEW] = {};
  double cp_psi[kMaxCp] = {};
  obx_road_work work{};

  explicit Block(int n_cp = 0) {
    up();
    for (int p = 0; p < OBX_ROAD_N_OUT; ++p) {
      out.y[p] = y[p];
      out.width[p] = 64;
    }
    out.width[8] = out.width[9] = out.width[10] = n_cp;
    for (int i = 0; i < 2; ++i) p1[i] = &u1[i];
    for (int i = 0; i < 2 * kMaxCp; ++i) p2[i] = &u2[i];
    for (int i = 0; i < 4; ++i) p18[i] = &handle[i];
    in.u[1] = p1;
    in.width[1] = 2;
    in.u[2] = p2;
    in.width[2] = 2 * n_cp;
    in.u[18] = p18;
    in.width[18] = 4;
    vx.CP_xy_idx = cp_xy;
    vx.Pre_xy_idx = pre_xy;
    id.vector_idx = &vx;
    id.CP_psi = cp_psi;
    id.n_cp = n_cp;
    work = {&out, &in, &id, nullptr};
  }
  ~Block() { free_road(work.road); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  void hand(const GuardedVector& v) {
    handle[0] = 1;
    handle[1] = v.addr();
    handle[3] = v.size();
  }

  // Loading calls until loaded, failed or max_calls; returns the number of
  // calls made, negative when the last call reported a failure, 0 when
  // max_calls ran out.
  int load(obx_road_portions p = {25, 202, 50}, int max_calls = 100000) {
    for (int calls = 1; calls <= max_calls; ++calls) {
      if (obx_road_load(&work, p) != 0) return -calls;
      if (id.loaded) return calls;
    }
    return 0;
  }

  // What the block's error state does: clear the loader state.
  void clear_loader() { id.load = obx_road_load_state{}; }
};

// The road block itself on a block rig: n_cp contact points, n_f fellows,
// n_ls lane sensors, driven through its method slots.
struct RoadBlock {
  std::unique_ptr<blkrig::BlockRig> rig;
  int n_cp, n_f, n_ls;

  explicit RoadBlock(int cp = 4, int f = 1, int ls = 1, double p0 = 25, double p1 = 200,
                     double p2 = 50)
      : rig(blkrig::make_rig()), n_cp(cp), n_f(f), n_ls(ls) {
    up();
    rig->params({blkrig::rig_scalar(p0), blkrig::rig_scalar(p1), blkrig::rig_scalar(p2)});
    rig->setup(obx_env_road, OBX_ROAD_N_IN, OBX_ROAD_N_OUT);
    rig->compile({2 * cp, f, f, f, f, f, f, ls},
                 {cp, cp, cp, cp, 3 * cp, cp, cp, 11 * f, 44 * ls});
    rig->bind_work();
    rig->start();
  }
  ~RoadBlock() { rig->terminate(); }
  RoadBlock(const RoadBlock&) = delete;
  RoadBlock& operator=(const RoadBlock&) = delete;

  double* in(int p) { return rig->in(p); }
  double* out(int p) { return rig->out(p); }
  int state() const { return static_cast<int>(rig->outVal[1][0]); }
  obx_road_idata* idata() const { return brd_ptr<obx_road_idata>(rig->pwork[3]); }
  obx_road* road() const { return brd_ptr<obx_road>(rig->pwork[4]); }

  void hand(const GuardedVector& v) {
    rig->in_u32(18)[0] = 1;
    rig->in_u32(18)[1] = v.addr();
    rig->in_u32(18)[3] = v.size();
  }
  void step(double command) {
    rig->in(0)[0] = command;
    rig->outputs();
  }
  // Steps with the command until the state is reached; the number of steps,
  // or -1 after max steps.
  int until(double command, int want, int max = 100000) {
    for (int n = 1; n <= max; ++n) {
      step(command);
      if (state() == want) return n;
    }
    return -1;
  }
  // Loads and initialises with the vehicle at (s, d) on lane value `lane`
  // (all preview points on that lane), then puts the reference point and the
  // contact points at the initial pose: the block is ready (state 3).
  bool ready(double s, double d, double lane = 0.0) {
    in(3)[0] = s;
    in(3)[1] = d;
    in(4)[0] = lane;
    for (int i = 0; i < OBX_ROAD_N_PREVIEW; ++i) in(7)[i] = lane;
    step(0);
    if (until(1, 3) < 0) return false;
    place(out(0)[0], out(0)[1]);
    return true;
  }
  // Reference point and every contact point at (x, y).
  void place(double x, double y) {
    in(1)[0] = x;
    in(1)[1] = y;
    for (int i = 0; i < n_cp; ++i) {
      in(2)[2 * i] = x;
      in(2)[2 * i + 1] = y;
    }
  }
};

}  // namespace road_test
