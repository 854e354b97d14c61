// Hook packages of the serial boards, end to end on the UART models of the
// LNK slots: look-up, binding (init opens the channel and drops what the
// UART holds), enable, the hook serving enabled kinds only through the
// channel's callback, disable, idle mode, and the serial layer's errors.
#include "rt/tests/kit/vuz_kit.h"

#include "drivers/kvser_lnk.h"
#include "iobus/kvlnk.h"
#include "iobus/kvlnk_model.h"
#include "iobus/kvlnk_uart_model.h"
#include "rt/kvexit_hook.h"
#include "rt/kvmsg.h"
#include "rt/kvvcm.h"
#include "rt/tests/kit/child_kit.h"
#include "rt/vuz_hook.h"

namespace {

// Returns the slot list of the VCM module found for 4097; a slot's type is at index slot * 2.
int32_t *slot_list() { return static_cast<int32_t *>(vcm_memory_ptr_get(vcm_module_find(4097, nullptr))); }

// Runs f(arg) with interrupts saved off and then restores the earlier state.
void in_irq(void (*f)(int32_t), int32_t arg) {
  int s = plat_irq_save();
  f(arg);
  plat_irq_restore(s);
}

// LNK-bus entry position of sub-entry slot * 8 + n; fire treats a negative value as a failure.
int32_t lnk_pos(int32_t slot, int32_t n) { return vuz_get_mapping_pos(VUZ_SVC_LNK, slot * 8 + n); }

void fire(int32_t slot, int32_t n) {
  int32_t lnk = lnk_pos(slot, n);
  ASSERT_GE(lnk, 0);
  in_irq(vuz_task_mapping_table[lnk].user_handler, lnk);
}

// Starts at -1 and is reset before each call, so a 1 afterwards shows the exit hook ran with
// status 1.
int exit_status = -1;
void record_exit(int status) { exit_status = status; }

// Slot 5 KV8310S, 2 KV5320, 3 KV5330, 4 KV5340, 6 KV9110.
class VuzHookSerial : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vuz_test_board_up();
    ASSERT_NE(slot_list(), nullptr);
    // Index is the slot; empty slots are -1 in the list and 0 in the model.
    const int32_t types[16] = {-1, -1, 35, 29, 33, 14, 17, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    for (int s = 0; s < 16; ++s) {
      slot_list()[s * 2] = types[s];
      kvlnk_model_slot_board_set(s, types[s] > 0 ? types[s] : 0);
    }
  }
};

TEST_F(VuzHookSerial, MaskFunctionsMapKindsToSerialLayerBits) {
  int32_t (*const masks[])(int32_t) = {vuz8310s_subint_2_mask, vuz5320_subint_2_mask, vuz5330_subint_2_mask,
                                       vuz5340_subint_2_mask};
  // Kinds 0 to 3 map to bits 1 << kind, and kinds 4 and -1 map to 0 on all four boards.
  const int32_t kinds[][2] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 0}, {-1, 0}};
  for (auto m : masks)
    for (auto &k : kinds) EXPECT_EQ(m(k[0]), k[1]) << k[0];
}

TEST_F(VuzHookSerial, LookUpByBoardAndSlaveInterrupt) {
  struct row {
    int32_t slot, n;
    void (*hook)(int32_t);
  } rows[] = {
      {5, 0, vuz8310s_int_hook},     {5, 3, vuz8310s_int_hook},     {5, 4, nullptr},
      {2, 7, vuz5320_serint_hook},   {3, 7, vuz5330_serint_hook},   {4, 7, vuz5340_serint_hook},
      {2, 5, nullptr},               {6, 7, nullptr},
  };
  for (const row &r : rows) {
    vuz_hook_package p{};
    // Variant bits do not matter to these boards.
    int32_t found = vuz_hook_package_find(&p, VUZ_SVC_LNK, (3 << 7) | (r.slot * 8 + r.n));
    EXPECT_EQ(found, r.hook ? 1 : 0) << r.slot << "/" << r.n;
    if (r.hook) {
      EXPECT_EQ(p.hook, r.hook);
    }
  }
  vuz_hook_package p{};
  // Service 6 finds nothing, even for a board that has a package.
  EXPECT_EQ(vuz_hook_package_find(&p, 6, 5 * 8), 0);
}

TEST_F(VuzHookSerial, Kv8310sChannelServesEnabledKindsOnly) {
  // The UART index is slot * 4 + channel: 5 * 4 + 2 = 22.
  const int32_t uart = 5 * 4 + 2;
  const uint8_t old[] = {1, 2, 3};
  // Three bytes are already held before the channel is open; binding must drop them.
  kvlnk_uart_model_receive(uart, old, 3);
  ASSERT_EQ(kvser_lookup_table[uart], nullptr);
  int32_t s = vuz_hook_subservice_create(5 * 8 + 2);
  ASSERT_GT(s, 0);
  int32_t lnk = lnk_pos(5, 2);
  // The entry lies 5 * 8 + 2 = 42 after the first entry of the LNK service.
  EXPECT_EQ(lnk - vuz_handler_descriptor_table[VUZ_SVC_LNK].first_entry, 42);
  static vuz_test_task rx, ls;
  vuz_test_create(&rx, 10);
  vuz_test_create(&ls, 11);
  // Binding sub-interrupt 0 on a channel that is not open opens it at 9600 baud, so the divisor is
  // the UART clock over 16 * 9600, and LCR 0x03 goes with 8 data bits.
  ASSERT_EQ(vuz_bind_interrupt(s, 0, rx.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  // Binding opened the channel with the defaults and dropped old bytes.
  kvser_channel *ch = kvser_lookup_table[uart];
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->baud, 9600u);
  EXPECT_EQ(ch->data_bits, 8u);
  EXPECT_EQ(ch->fifo_size, 64u);
  EXPECT_EQ(ch->callback, vuz8310s_kvser_callback);
  EXPECT_EQ(kvlnk_uart_model_divisor(uart), KVSER_LNK_UART_CLOCK / (16u * 9600u));
  EXPECT_EQ(kvlnk_uart_model_lcr(uart), 0x03u);
  EXPECT_EQ(kvlnk_uart_model_held(uart), 0u);
  // IER bit 0 stays clear until receive is enabled.
  EXPECT_EQ(kvlnk_uart_model_ier(uart) & 1u, 0u);
  ASSERT_EQ(vuz_bind_interrupt(s, 2, ls.tcb, 0.0, 1, 0, nullptr), VUZ_OK);

  vuz_subint_enable(VUZ_SVC_LNK, 5 * 8 + 2, 0);
  EXPECT_EQ(ch->subint_mask, 1);
  EXPECT_EQ(kvlnk_uart_model_ier(uart), 1u);
  const uint8_t b[] = {0x55};
  kvlnk_uart_model_receive(uart, b, 1);
  fire(5, 2);
  EXPECT_EQ(rx.runs, 1);
  EXPECT_EQ(kvfifo_in_count_get(ch->rx_fifo), 1u);
  // Line status is not enabled yet: the error reaches no task.
  kvlnk_uart_model_line_error(uart, 0x08);
  kvlnk_uart_model_receive(uart, b, 1);
  fire(5, 2);
  EXPECT_EQ(rx.runs, 2);
  EXPECT_EQ(ls.runs, 0);
  vuz_subint_enable(VUZ_SVC_LNK, 5 * 8 + 2, 2);
  // Once kind 2 is enabled, the same error reaches ls and is kept in ch->lsr.
  kvlnk_uart_model_line_error(uart, 0x08);
  fire(5, 2);
  EXPECT_EQ(ls.runs, 1);
  EXPECT_EQ(ch->lsr & 0x08, 0x08);
  // Enabling receive again drops what was received meanwhile.
  kvlnk_uart_model_receive(uart, b, 1);
  vuz_subint_enable(VUZ_SVC_LNK, 5 * 8 + 2, 0);
  EXPECT_EQ(kvlnk_uart_model_held(uart), 0u);
  EXPECT_EQ(kvfifo_in_count_get(ch->rx_fifo), 0u);

  // The kernel's own handler of the slave interrupt goes through the slave
  // handler the driver installed for the open channel.
  ASSERT_NE(lnkint_vector_get(42), nullptr);
  kvlnk_uart_model_receive(uart, b, 1);
  in_irq(vuz8310s_brdlib_int_hook, lnk);
  EXPECT_EQ(rx.runs, 3);

  vuz_subint_disable(VUZ_SVC_LNK, 5 * 8 + 2, 0);
  // IER 4 is the line-status bit that kind 2 still holds after receive is disabled.
  EXPECT_EQ(kvlnk_uart_model_ier(uart), 4u);
  kvlnk_uart_model_receive(uart, b, 1);
  fire(5, 2);
  EXPECT_EQ(rx.runs, 3);

  // Idle mode serves nothing: UART and FIFO emptied, warning posted.
  int warned = brdkit_msg_count("Serial interrupt on KV8310s is not yet supported in idle mode!");
  kvlnk_uart_model_line_error(uart, 0x08);
  // The idle hook only posts the warning and empties the UART and FIFO; the task counts stay where
  // they were.
  in_irq(vuz8310s_int_idle_hook, lnk);
  EXPECT_EQ(brdkit_msg_count("Serial interrupt on KV8310s is not yet supported in idle mode!"), warned + 1);
  EXPECT_EQ(kvlnk_uart_model_held(uart), 0u);
  EXPECT_EQ(kvfifo_in_count_get(ch->rx_fifo), 0u);
  EXPECT_EQ(ch->subint_pending, 0);
  EXPECT_EQ(ls.runs, 1);
  EXPECT_EQ(rx.runs, 3);
}

TEST_F(VuzHookSerial, CallbackServesTheKindAndTheEndOfBatchRunsTheScheduler) {
  // Channel 1 of slot 5 opened by the serial layer before binding keeps its
  // settings; the package installs its callback.
  kvser_channel *ch = kvser_init(0x11000000u + 5 * 64, 1, 32);
  ASSERT_NE(ch, nullptr);
  ASSERT_EQ(kvser_config(ch, 1, 19200, 7, 0, 0, 3, 0, 0), 0);
  int32_t s = vuz_hook_subservice_create(5 * 8 + 1);
  ASSERT_GT(s, 0);
  static vuz_test_task ms;
  vuz_test_create(&ms, 10);
  ASSERT_EQ(vuz_bind_interrupt(s, 3, ms.tcb, 0.0, 1, 0, nullptr), VUZ_OK);
  EXPECT_EQ(ch->baud, 19200u);
  EXPECT_EQ(ch->fifo_size, 32u);
  EXPECT_EQ(ch->callback, vuz8310s_kvser_callback);
  int s_irq = plat_irq_save();
  // Kind 3 only registers with the scheduler; -1 ends the batch and runs the task once, and a
  // second -1 with nothing registered runs nothing.
  vuz8310s_kvser_callback(ch, 3);
  EXPECT_EQ(ms.runs, 0);  // registered only
  vuz8310s_kvser_callback(ch, -1);
  EXPECT_EQ(ms.runs, 1);
  vuz8310s_kvser_callback(ch, -1);
  plat_irq_restore(s_irq);
  EXPECT_EQ(ms.runs, 1);
}

TEST_F(VuzHookSerial, MultiIoUartTransmitEmptyReachesItsTask) {
  struct row {
    int32_t slot;
    void (*idle)(int32_t);
    const char *warning;
  } rows[] = {
      {2, vuz5320_serint_idle_hook, "Serial interrupt on KV5320 is not yet supported in idle mode!"},
      {3, vuz5330_serint_idle_hook, "Serial interrupt on KV5330 is not yet supported in idle mode!"},
      {4, vuz5340_serint_idle_hook, "Serial interrupt on KV5340 is not yet supported in idle mode!"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.slot);
    // The multi-I/O boards use channel 0, UART index slot * 4.
    const int32_t uart = r.slot * 4;
    const uint8_t old[] = {9, 9};
    kvlnk_uart_model_receive(uart, old, 2);
    int32_t s = vuz_hook_subservice_create(r.slot * 8 + 7);
    ASSERT_GT(s, 0);
    static vuz_test_task tx[3];
    vuz_test_task *t = &tx[r.slot - 2];
    vuz_test_create(t, 10);
    ASSERT_EQ(vuz_bind_interrupt(s, 1, t->tcb, 0.0, 1, 0, nullptr), VUZ_OK);
    kvser_channel *ch = kvser_lookup_table[uart];
    ASSERT_NE(ch, nullptr);
    // The channel's base is 0x8000000 + 0x800000 * slot; slot 2 gives 0x9000000.
    EXPECT_EQ(ch->base, 0x8000000u + 0x800000u * uint32_t(r.slot));
    EXPECT_EQ(ch->subint_pending, 0);
    EXPECT_EQ(kvlnk_uart_model_ier(uart), 0u);
    // Before enable, firing runs no task.
    fire(r.slot, 7);
    EXPECT_EQ(t->runs, 0);
    // Sub-interrupt 1 is kind 1, bit 2, which shows up in IER.
    vuz_subint_enable(VUZ_SVC_LNK, r.slot * 8 + 7, 1);
    EXPECT_EQ(kvlnk_uart_model_ier(uart), 2u);
    fire(r.slot, 7);
    EXPECT_EQ(t->runs, 1);
    // Received bytes are moved into the FIFO but reach no task.
    kvlnk_uart_model_receive(uart, old, 2);
    fire(r.slot, 7);
    EXPECT_EQ(t->runs, 1);
    vuz_subint_disable(VUZ_SVC_LNK, r.slot * 8 + 7, 1);
    EXPECT_EQ(kvlnk_uart_model_ier(uart), 0u);
    int warned = brdkit_msg_count(r.warning);
    in_irq(r.idle, lnk_pos(r.slot, 7));
    EXPECT_EQ(brdkit_msg_count(r.warning), warned + 1);
    EXPECT_EQ(t->runs, 1);
  }
}

TEST_F(VuzHookSerial, SerialLayerRefusesBadBoardsChannelsSizesAndSettings) {
  // The exit hook is swapped for record_exit during this test and put back at its end.
  brdlib_exit_fn old = brdlib_exit_hook_set(record_exit);
  struct row {
    board_addr_t base;
    int32_t channel, size, code;
  } rows[] = {
      {0x11000000u + 6 * 64, 0, 64, KVSER_BAD_BOARD},       // a KV9110
      {0x11000000u + 5 * 64 + 8, 0, 64, KVSER_BAD_BOARD},   // inside the window
      {0x8000000u + 5 * 0x800000u, 0, 64, KVSER_BAD_BOARD}, // KV8310S memory window
      {0x20000000u, 0, 64, KVSER_BAD_BOARD},
      {0x11000000u + 5 * 64, 4, 64, KVSER_BAD_CHANNEL},
      {0x11000000u + 5 * 64, -1, 64, KVSER_BAD_CHANNEL},
      {0x8000000u + 2 * 0x800000u, 1, 64, KVSER_BAD_CHANNEL},
      {0x11000000u + 5 * 64, 0, 0, KVSER_BAD_SIZE},
  };
  for (const row &r : rows) {
    exit_status = -1;
    EXPECT_EQ(kvser_init(r.base, r.channel, r.size), nullptr);
    EXPECT_EQ(exit_status, 1);
    EXPECT_EQ(msg_last_error_number(), r.code);
  }
  kvser_channel *ch = kvser_init(0x11000000u + 5 * 64, 3, 16);
  ASSERT_NE(ch, nullptr);
  // Each row holds eight config arguments and then the expected code; every row differs from 1,
  // 9600, 8, 0, 0, 3, -1, 0 in one argument only.
  const int32_t bad[][9] = {
      {1, 0, 8, 0, 0, 3, -1, 0, KVSER_BAD_BAUD},      {1, 200000, 8, 0, 0, 3, -1, 0, KVSER_BAD_BAUD},
      {1, 9600, 9, 0, 0, 3, -1, 0, KVSER_BAD_DATA_BITS}, {1, 9600, 8, 2, 0, 3, -1, 0, KVSER_BAD_STOP_BITS},
      {1, 9600, 8, 0, 5, 3, -1, 0, KVSER_BAD_PARITY},  {1, 9600, 8, 0, 0, 4, -1, 0, KVSER_BAD_UART_TRIGGER},
      {1, 9600, 8, 0, 0, 3, 17, 0, KVSER_BAD_USER_TRIGGER}, {2, 9600, 8, 0, 0, 3, -1, 0, KVSER_BAD_FIFO_MODE},
      {1, 9600, 8, 0, 0, 3, -1, 2, KVSER_BAD_UART_MODE},
  };
  for (auto &b : bad) {
    exit_status = -1;
    EXPECT_EQ(kvser_config(ch, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]), b[8]);
    EXPECT_EQ(exit_status, 1);
  }
  exit_status = -1;
  // A null channel gives KVSER_NO_CHANNEL; exit_status is not checked for this call.
  EXPECT_EQ(kvser_config(nullptr, 1, 9600, 8, 0, 0, 3, -1, 0), KVSER_NO_CHANNEL);
  EXPECT_EQ(kvser_config(ch, 1, 9600, 8, 0, 0, 3, -1, 0), 0);
  // A user trigger of -1 leaves the channel on KVSER_DEFAULT_USER_TRIGGER.
  EXPECT_EQ(ch->user_trigger, KVSER_DEFAULT_USER_TRIGGER);
  brdlib_exit_hook_set(old);
}

}  // namespace
