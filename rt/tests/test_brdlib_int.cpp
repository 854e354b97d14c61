// Interrupt lines, handler slots and the timed interrupt lock.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "platform/fpga.h"
#include "rt/brdlib_int.h"
#include "rt/tests/kit/board_kit.h"

namespace {

class BrdlibInt : public ::testing::Test {
 protected:
  void SetUp() override {
    brdkit_core_attach();
    brdkit_reset_interrupts();
  }
};

// One lock of `cycles` virtual cycles (1 ns each); the recorded end
// address must lie inside this function.
__attribute__((noinline)) void timed_lock(uint64_t cycles) {
  uint32_t s = brdlib_int_lock();
  plat_time_advance(cycles);
  brdlib_int_unlock(s);
}

__attribute__((noinline)) void nested_locks(uint64_t before, uint64_t inner, uint64_t after) {
  uint32_t outer = brdlib_int_lock();
  plat_time_advance(before);
  uint32_t in = brdlib_int_lock();
  plat_time_advance(inner);
  brdlib_int_unlock(in);
  plat_time_advance(after);
  brdlib_int_unlock(outer);
}

template <class Fn>
bool ip_inside(uint32_t ip, Fn* fn) {
  uintptr_t a = reinterpret_cast<uintptr_t>(fn);
  return ip > a && ip < a + 2048;
}

TEST_F(BrdlibInt, LockStatisticThresholdAndAddress) {
  brdlib_vuz_set_rt_mode(0);
  timed_lock(1000000);  // 1 ms in idle mode: nothing recorded
  EXPECT_EQ(brdlib_int_disable_max_time, 0u);

  brdlib_vuz_set_rt_mode(1);
  timed_lock(10000);  // exactly 10 us: not above the threshold
  EXPECT_EQ(brdlib_int_disable_max_time, 0u);
  timed_lock(9999);
  EXPECT_EQ(brdlib_int_disable_max_time, 0u);
  timed_lock(10001);  // just over
  EXPECT_EQ(brdlib_int_disable_max_time, 10001u);
  EXPECT_TRUE(ip_inside(brdlib_int_disable_max_time_ip, timed_lock));
  timed_lock(20000);
  EXPECT_EQ(brdlib_int_disable_max_time, 20000u);
  EXPECT_DOUBLE_EQ(brdlib_int_disable_max_time_flt, 20000 * 1e-9);
  timed_lock(15000);  // shorter than the maximum
  EXPECT_EQ(brdlib_int_disable_max_time, 20000u);
}

TEST_F(BrdlibInt, NestedLocksMeasuredOutermostToOutermost) {
  brdlib_vuz_set_rt_mode(1);
  // 8 us before an inner lock of 1 us and 8 us after: 17 us in all, while
  // every single piece is under the threshold.
  nested_locks(8000, 1000, 8000);
  EXPECT_EQ(brdlib_int_disable_max_time, 17000u);
  EXPECT_EQ(brdlib_int_lock_depth, 0u);
  EXPECT_TRUE(ip_inside(brdlib_int_disable_max_time_ip, nested_locks));
  // An interrupt-disabled section that is not a lock (dispatcher context)
  // does not hide a lock taken inside it.
  brdkit_reset_interrupts();
  brdlib_vuz_set_rt_mode(1);
  int s = plat_irq_save();
  timed_lock(12000);
  plat_irq_restore(s);
  EXPECT_EQ(brdlib_int_disable_max_time, 12000u);
}

TEST_F(BrdlibInt, LockRestoresTheSavedFlag) {
  plat_irq_enable();
  uint32_t a = brdlib_int_lock();
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(plat_int_flag, 0);
  uint32_t b = brdlib_int_lock();
  EXPECT_EQ(b, 0u);
  brdlib_int_unlock(b);
  EXPECT_EQ(plat_int_flag, 0);  // the inner unlock enables nothing
  brdlib_int_unlock(a);
  EXPECT_EQ(plat_int_flag, 1);
  plat_irq_disable();
}

TEST_F(BrdlibInt, LineOperations) {
  EXPECT_EQ(kv3720_enable_hardware_int(18), 0xFFFDFFFFu);
  EXPECT_EQ(hw_rd32(BRD_FPGA_BASE + FPGA_REG_MASK), 0xFFFDFFFFu);
  EXPECT_EQ(kv3720_get_hardware_int_bm(), 0x00020000u);
  EXPECT_EQ(kv3720_enable_hardware_int_bm(0x3), 0xFFFDFFFCu);
  EXPECT_EQ(kv3720_disable_hardware_int(1), 0xFFFDFFFDu);
  EXPECT_EQ(kv3720_disable_hardware_int_bm(0x00020002u), 0xFFFFFFFFu);
  EXPECT_EQ(kv3720_enable_hardware_int(0), 0xFFFFFFFFu);   // no such line
  EXPECT_EQ(kv3720_enable_hardware_int(33), 0xFFFFFFFFu);

  fpga_raise_line(11);
  fpga_raise_line(24);
  EXPECT_EQ(kv3720_get_interrupt_flag(11), 1);
  EXPECT_EQ(kv3720_get_interrupt_flag(12), 0);
  EXPECT_EQ(kv3720_get_interrupt_flag(0), 0);
  EXPECT_EQ(kv3720_get_interrupt_flag_bm(1u << 23), 1);
  EXPECT_EQ(kv3720_get_interrupt_flag_bm(1u << 1), 0);
  EXPECT_EQ(kv3720_reset_interrupt_flag(0), 0u);
  EXPECT_EQ(hw_rd32(BRD_FPGA_BASE + FPGA_REG_FLAG), (1u << 10) | (1u << 23));
  EXPECT_EQ(kv3720_reset_interrupt_flag(11), 1u << 10);
  EXPECT_EQ(kv3720_get_interrupt_flag(11), 0);
  EXPECT_EQ(kv3720_reset_interrupt_flag_bm(1u << 23), 1u << 23);
  EXPECT_EQ(hw_rd32(BRD_FPGA_BASE + FPGA_REG_FLAG), 0u);
}

void handler_a(unsigned) {}
void handler_b(unsigned) {}

TEST_F(BrdlibInt, HandlerSlots) {
  EXPECT_EQ(kv3720_set_interrupt_vector(11, handler_a, 1), nullptr);
  EXPECT_EQ(kv3720_get_interrupt_vector(11), handler_a);
  EXPECT_EQ(kv3720_set_interrupt_vector(11, handler_b, 1), handler_a);
  EXPECT_EQ(kv3720_set_interrupt_vector(26, handler_a, 1), nullptr);
  EXPECT_EQ(kv3720_get_interrupt_vector(26), nullptr);

  // A zero register-saving option is refused with a kernel-log line.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int old = plat_log_fd();
  plat_log_set_fd(fds[1]);
  EXPECT_EQ(kv3720_set_interrupt_vector(17, handler_a, 0), nullptr);
  plat_log_set_fd(old);
  close(fds[1]);
  char buf[128] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), " SAVE_REGS_OFF is not supported \n");
  EXPECT_EQ(kv3720_get_interrupt_vector(17), nullptr);
  EXPECT_EQ(kv3720_get_interrupt_vector(11), handler_b);
}

}  // namespace
