// Hook packages of the serial boards: the KV8310S (slave interrupts 0 to 3 =
// UART channels 0 to 3) and the UART of the multi-I/O boards KV5320, KV5330
// and KV5340 (slave interrupt 7). Sub-subentry = sub-interrupt kind of the
// serial layer: 0 receive, 1 transmit, 2 line status, 3 modem status. The
// hooks hand the interrupt to the board's serial handler, which serves the
// UART through the channel's FIFOs and calls back once per enabled kind.
// Also the user handler the kernel binds to every KV8310S slave interrupt.
#include "rt/vuz_hook.h"

#include "drivers/kvser_lnk.h"
#include "iobus/kvlnk.h"
#include "rt/brdlib_int.h"
#include "rt/kvmsg.h"
#include "rt/vuz_internal.h"

namespace {

// Waits on the UART are bounded: a board that never reports the awaited
// state must not hold the core (in the idle hook: with interrupts off).
constexpr int kMaxWait = 100000;
constexpr uint8_t kDefaultsFifo = 64;

int32_t vuz_ser_mask(int32_t kind) { return kind >= 0 && kind <= 3 ? 1 << kind : 0; }

// Serves kind of the sub-service hanging from the LNK-bus entry of the
// channel's slave interrupt; an entry outside the LNK-bus table is skipped.
void vuz_ser_callback(kvser_channel *ch, int kind, int32_t slave_int) {
  uint32_t lock = brdlib_int_lock();
  if (kind == -1) {
    vuz_hook_finish();
  } else if (ch) {
    const vuz_handler_descriptor *lnk = &vuz_handler_descriptor_table[VUZ_SVC_LNK];
    int32_t sub = vuz_get_subentry(VUZ_SVC_LNK, uint32_t(ch->base), slave_int);
    if (sub >= 0 && sub < lnk->num_entries)
      vuz_hook_serve(vuz_task_mapping_table[lnk->first_entry + sub].hook_service, kind);
  }
  brdlib_int_unlock(lock);
}

void vuz_ser_open(kvser_channel **ch, board_addr_t base, int32_t channel) {
  if (*ch) return;
  *ch = kvser_init(base, channel, kDefaultsFifo);
  if (*ch) kvser_config(*ch, 1, 9600, 8, 0, 0, 3, -1, 0);
}

// --- KV8310S -------------------------------------------------------------

kvser_channel *vuz8310s_chan(int32_t lnk_entry) {
  int32_t n = vuz_hook_slave_int(lnk_entry);
  return n >= 0 && n < 4 ? kvser_lookup_table[vuz_hook_slot(lnk_entry) * 4 + n] : nullptr;
}

void vuz8310s_drain(kvser_channel *ch) {
  uint8_t byte;
  for (int i = 0; i < kMaxWait && kv8310s_data_ready(ch->base, ch->channel + 1); ++i) kv8310_serial_receive(ch, 1, &byte);
}

}  // namespace

int32_t vuz8310s_subint_2_mask(int32_t kind) { return vuz_ser_mask(kind); }

void vuz8310s_kvser_callback(kvser_channel *ch, int kind) { vuz_ser_callback(ch, kind, ch ? ch->channel : 0); }

void vuz8310s_int_hook(int32_t entry) { kv8310_ser_interrupt_handler(vuz_hook_slot(entry), vuz_hook_slave_int(entry)); }

void vuz8310s_int_idle_hook(int32_t entry) {
  kvser_channel *ch = vuz8310s_chan(entry);
  if (!ch) {
    kv8310_ser_interrupt_handler(vuz_hook_slot(entry), vuz_hook_slave_int(entry));  // quiets the UART
  } else {
    vuz8310s_drain(ch);
    for (int i = 0; i < kMaxWait && !(kv8310s_read_iir(ch->base, ch->channel + 1) & 0x09); ++i) {
    }
    kvfifo_clear(ch->rx_fifo);
    ch->subint_pending = 0;
  }
  msg_warning_set(23, 0, "Serial interrupt on KV8310s is not yet supported in idle mode!");
}

void vuz8310s_int_enable(int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  e->status |= VUZ_ST_ENABLED;
  kvser_channel *ch = vuz8310s_chan(vuz_hook_parent_entry(service));
  if (!(e->status & VUZ_ST_HW_INIT) || !ch) return;
  int32_t kind = vuz_hook_k(entry, service);
  kvser_subint_disable(ch, vuz_ser_mask(kind));
  if (kind == 0) {
    vuz8310s_drain(ch);
    kvfifo_clear(ch->rx_fifo);
  } else if (kind == 1) {
    // The board's interrupt keeps emptying the transmit FIFO meanwhile.
    for (int i = 0; i < kMaxWait && !kv8310s_transmitter_empty(ch->base, ch->channel + 1); ++i) {
    }
    for (int i = 0; i < kMaxWait && kvser_transmit_fifo_level(ch) != 0; ++i) {
    }
  }
  ch->subint_pending = 0;
  kvser_subint_enable(ch, vuz_ser_mask(kind));
}

void vuz8310s_int_disable(int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  kvser_channel *ch = vuz8310s_chan(vuz_hook_parent_entry(service));
  if ((e->status & VUZ_ST_HW_INIT) && ch) kvser_subint_disable(ch, vuz_ser_mask(vuz_hook_k(entry, service)));
  e->status &= ~VUZ_ST_ENABLED;
}

int32_t vuz8310s_int_init(int32_t service, int32_t kind, double) {
  int32_t lnk = vuz_hook_parent_entry(service);
  kvser_channel *ch = vuz8310s_chan(lnk);
  vuz_ser_open(&ch, vuz_hook_reg_window(lnk), vuz_hook_slave_int(lnk));
  if (!ch) return 0;  // the serial layer has ended the run
  kvser_subint_handler_inst(ch, vuz8310s_kvser_callback);
  kvser_subint_disable(ch, vuz_ser_mask(kind));
  if (kind == 0) {
    vuz8310s_drain(ch);
    kvfifo_clear(ch->rx_fifo);
    ch->subint_pending = 0;
  }
  vuz_hook_mark_init(service, kind);
  return 0;
}

vuz_hook_package *vuz8310s_int_hook_package_get(vuz_hook_package *p) {
  *p = {vuz8310s_int_hook, vuz8310s_int_idle_hook, vuz8310s_int_enable, vuz8310s_int_disable, vuz8310s_int_init};
  return p;
}

// --- Multi-I/O boards ----------------------------------------------------

namespace {

struct vuz_serint_board {
  void (*handler)(int32_t slot);
  int32_t (*subint_get)(kvser_channel *ch, int32_t *identification);
  void (*subint_clear)(kvser_channel *ch);
  kvser_callback_t callback;
  const char *idle_warning;
};

kvser_channel *vuz_serint_chan(int32_t lnk_entry) { return kvser_lookup_table[vuz_hook_slot(lnk_entry) * 4]; }

// Serves causes until the UART has nothing pending, then drops the flags.
void vuz_serint_empty(const vuz_serint_board &b, kvser_channel *ch) {
  int32_t id = 1;
  for (int i = 0; i < kMaxWait; ++i) {
    b.subint_get(ch, &id);
    if (id == 1) break;
  }
  b.subint_clear(ch);
}

void vuz_serint_idle_hook(const vuz_serint_board &b, int32_t entry) {
  if (kvser_channel *ch = vuz_serint_chan(entry)) vuz_serint_empty(b, ch);
  else b.handler(vuz_hook_slot(entry));  // quiets the UART
  msg_warning_set(23, 0, b.idle_warning);
}

void vuz_serint_enable(int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  e->status |= VUZ_ST_ENABLED;
  kvser_channel *ch = vuz_serint_chan(vuz_hook_parent_entry(service));
  if ((e->status & VUZ_ST_HW_INIT) && ch) kvser_subint_enable(ch, vuz_ser_mask(vuz_hook_k(entry, service)));
}

void vuz_serint_disable(int32_t entry, int32_t service) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  kvser_channel *ch = vuz_serint_chan(vuz_hook_parent_entry(service));
  if ((e->status & VUZ_ST_HW_INIT) && ch) kvser_subint_disable(ch, vuz_ser_mask(vuz_hook_k(entry, service)));
  e->status &= ~VUZ_ST_ENABLED;
}

int32_t vuz_serint_init(const vuz_serint_board &b, int32_t service, int32_t kind) {
  int32_t lnk = vuz_hook_parent_entry(service);
  kvser_channel *ch = vuz_serint_chan(lnk);
  vuz_ser_open(&ch, vuz_hook_mem_window(lnk), 0);
  if (!ch) return 0;  // the serial layer has ended the run
  kvser_subint_handler_inst(ch, b.callback);
  kvser_subint_disable(ch, vuz_ser_mask(kind));
  vuz_serint_empty(b, ch);
  vuz_hook_mark_init(service, kind);
  return 0;
}

}  // namespace

#define VUZ_SERINT_PACKAGE(board)                                                                              \
  int32_t vuz##board##_subint_2_mask(int32_t kind) { return vuz_ser_mask(kind); }                              \
  void vuz##board##_kvser_callback(kvser_channel *ch, int kind) { vuz_ser_callback(ch, kind, 7); }             \
  namespace {                                                                                                  \
  const vuz_serint_board vuz##board##_board = {kv##board##_ser_interrupt_handler, kv##board##_ser_subint_get,  \
                                               kv##board##_ser_subint_clear, vuz##board##_kvser_callback,      \
                                               "Serial interrupt on KV" #board                                 \
                                               " is not yet supported in idle mode!"};                         \
  }                                                                                                            \
  void vuz##board##_serint_hook(int32_t entry) { kv##board##_ser_interrupt_handler(vuz_hook_slot(entry)); }    \
  void vuz##board##_serint_idle_hook(int32_t entry) { vuz_serint_idle_hook(vuz##board##_board, entry); }       \
  void vuz##board##_serint_enable(int32_t entry, int32_t service) { vuz_serint_enable(entry, service); }       \
  void vuz##board##_serint_disable(int32_t entry, int32_t service) { vuz_serint_disable(entry, service); }     \
  int32_t vuz##board##_serint_init(int32_t service, int32_t kind, double) {                                    \
    return vuz_serint_init(vuz##board##_board, service, kind);                                                 \
  }                                                                                                            \
  vuz_hook_package *vuz##board##_serint_hook_package_get(vuz_hook_package *p) {                                \
    *p = {vuz##board##_serint_hook, vuz##board##_serint_idle_hook, vuz##board##_serint_enable,                 \
          vuz##board##_serint_disable, vuz##board##_serint_init};                                              \
    return p;                                                                                                  \
  }
VUZ_SERINT_PACKAGE(5320)
VUZ_SERINT_PACKAGE(5330)
VUZ_SERINT_PACKAGE(5340)
#undef VUZ_SERINT_PACKAGE

// A channel the serial layer has open is served by the slave handler its
// driver installed; otherwise the entry's own task runs, downsampled.
void vuz8310s_brdlib_int_hook(int32_t entry) {
  int32_t d = entry - vuz_handler_descriptor_table[VUZ_SVC_LNK].first_entry;
  int32_t slot = d / 8, n = d % 8;
  if (n < 4 && kvser_lookup_table[slot * 4 + n]) {
    if (lnkint_handler_t h = lnkint_vector_get(d)) h();
    return;
  }
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  if (!(e->mode & 1) || !e->task || e->task == vuz_dummy_task) return;
  if (--e->step_counter > 0) return;
  e->step_counter = e->downsampling;
  vuz_scheduler(e->task);
}
