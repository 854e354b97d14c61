// Hook packages of the boards whose sources arrive through a sub-interrupt
// receiver: the CAN slaves of KV5320, KV5330, KV5340 and KV8420 (bit-based,
// with a buffer-warning number that reaches no task) and the processor
// boards KV8230 and KV8240 (word-based _int, bit-based _int_bb). Sub-
// subentry n = sub-interrupt n as decoded. These take no lock: the receiver
// state they touch in enable and disable is not shared with other cores.
#include "rt/vuz_hook.h"

#include "drivers/kvboard_sint.h"
#include "rt/vuz_internal.h"

namespace {

// Receiver operations of one kind (bit-based or word-based) on an untyped
// receiver record.
struct vuz_sint_ops {
  // Called once per serve, before the decode loop starts.
  void (*ack)(void *r);
  // Returns the next pending sub-interrupt number, or -1 when none is left; the serve loop keeps
  // calling it until it sees -1.
  int32_t (*decode)(void *r);
  void (*enable)(void *r, int32_t n);
  void (*disable)(void *r, int32_t n);
  // Both switch and init call this right after disable, so a sub-interrupt is always switched off
  // before it is reset.
  void (*reset)(void *r, int32_t n);
};

// In the bit-based table each lambda casts the untyped record back to kvsint_receiver, so it may
// only be paired with receivers of that type.
const vuz_sint_ops vuz_sint_bb = {
    [](void *r) { kvsint_acknowledge(static_cast<kvsint_receiver *>(r)); },
    [](void *r) { return kvsint_decode(static_cast<kvsint_receiver *>(r)); },
    [](void *r, int32_t n) { kvsint_subint_enable(static_cast<kvsint_receiver *>(r), n); },
    [](void *r, int32_t n) { kvsint_subint_disable(static_cast<kvsint_receiver *>(r), n); },
    [](void *r, int32_t n) { kvsint_subint_reset(static_cast<kvsint_receiver *>(r), n); },
};

// The word-based table has the same shape but casts to kvsint_wb_receiver.
const vuz_sint_ops vuz_sint_wb = {
    [](void *r) { kvsint_wb_acknowledge(static_cast<kvsint_wb_receiver *>(r)); },
    [](void *r) { return kvsint_wb_decode(static_cast<kvsint_wb_receiver *>(r)); },
    [](void *r, int32_t n) { kvsint_wb_subint_enable(static_cast<kvsint_wb_receiver *>(r), n); },
    [](void *r, int32_t n) { kvsint_wb_subint_disable(static_cast<kvsint_wb_receiver *>(r), n); },
    [](void *r, int32_t n) { kvsint_wb_subint_reset(static_cast<kvsint_wb_receiver *>(r), n); },
};

// Binds one board kind to an ops table, a receiver lookup and an optional warning sub-interrupt.
struct vuz_sint_pkg {
  const vuz_sint_ops *ops;
  // Maps the slot and slave interrupt of the LNK-bus entry to the board's receiver record; a null
  // result makes serve, switch and init skip all receiver access.
  void *(*receiver)(int32_t slot, int32_t slave_int);
  int32_t warning;                    // buffer-warning number, -1 none
  // Called only when decode yields warning. Packages with warning -1 leave it null, and it is
  // never reached there because -1 ends the decode loop first.
  void (*warning_handler)(int32_t slot);
};

// The CAN and KV8420 receivers are one per slot, so the slave interrupt is ignored.
void *vuz5320_rx(int32_t slot, int32_t) { return kv5320_can_sint_master_receiver[slot]; }
void *vuz5330_rx(int32_t slot, int32_t) { return kv5330_can_sint_master_receiver[slot]; }
void *vuz5340_rx(int32_t slot, int32_t) { return kv5340_can_sint_master_receiver[slot]; }
void *vuz8420_rx(int32_t slot, int32_t) { return kv8420_sint_master_receiver[slot]; }
// The KV8230 tables are indexed by slot + 16 * slave interrupt: for example, slot 2 with slave
// interrupt 1 gives index 18.
void *vuz8230_rx(int32_t slot, int32_t n) { return kv8230_subint_receiver[slot + 16 * n]; }
void *vuz8230_bb_rx(int32_t slot, int32_t n) { return kv8230_subint_bb_receiver[slot + 16 * n]; }
// Only bit 2 of the slave interrupt counts. Slave interrupt 5 on slot 3 gives 3 + 16 = 19, while
// slave interrupt 1 on slot 3 gives 3.
int32_t vuz8240_index(int32_t slot, int32_t n) { return (n & 4) ? slot + 16 : slot; }
void *vuz8240_rx(int32_t slot, int32_t n) { return kv8240_subint_receiver[vuz8240_index(slot, n)]; }
void *vuz8240_bb_rx(int32_t slot, int32_t n) { return kv8240_subint_bb_receiver[vuz8240_index(slot, n)]; }

// The multi-I/O CAN slaves report the buffer warning as sub-interrupt 15; the KV8420 uses 31.
const vuz_sint_pkg vuz5320_can = {&vuz_sint_bb, vuz5320_rx, 15, kv5320_can_bufferwarn_handler};
const vuz_sint_pkg vuz5330_can = {&vuz_sint_bb, vuz5330_rx, 15, kv5330_can_bufferwarn_handler};
const vuz_sint_pkg vuz5340_can = {&vuz_sint_bb, vuz5340_rx, 15, kv5340_can_bufferwarn_handler};
const vuz_sint_pkg vuz8420_slave = {&vuz_sint_bb, vuz8420_rx, 31, kv8420_can_bufferwarn_handler};
// The processor boards have no warning number, so every decoded sub-interrupt is served.
const vuz_sint_pkg vuz8230_wb = {&vuz_sint_wb, vuz8230_rx, -1, nullptr};
const vuz_sint_pkg vuz8230_bb = {&vuz_sint_bb, vuz8230_bb_rx, -1, nullptr};
const vuz_sint_pkg vuz8240_wb = {&vuz_sint_wb, vuz8240_rx, -1, nullptr};
const vuz_sint_pkg vuz8240_bb = {&vuz_sint_bb, vuz8240_bb_rx, -1, nullptr};

void *vuz_sint_rx_of(const vuz_sint_pkg &p, int32_t lnk_entry) {
  return p.receiver(vuz_hook_slot(lnk_entry), vuz_hook_slave_int(lnk_entry));
}

// Shared by the real-time and idle hooks; only the serve callback differs.
void vuz_sint_serve(const vuz_sint_pkg &p, int32_t lnk_entry, void (*serve)(int32_t, int32_t)) {
  int32_t s = vuz_task_mapping_table[lnk_entry].hook_service;
  // The board's driver creates the receiver before the sub-service is
  // bound; an interrupt before that has nothing to decode.
  if (void *r = vuz_sint_rx_of(p, lnk_entry)) {
    p.ops->ack(r);
    // Serves every pending sub-interrupt in one call, and the loop ends only when decode returns
    // -1.
    for (int32_t n = p.ops->decode(r); n != -1; n = p.ops->decode(r)) {
      // The warning number goes to the board's buffer-warning handler and never reaches a
      // sub-service.
      if (n == p.warning) p.warning_handler(vuz_hook_slot(lnk_entry));
      else serve(s, n);
    }
  }
  // Runs even when no receiver exists, so the finish step is not skipped.
  vuz_hook_finish();
}

// The enabled flag is set before the hardware is switched on and is cleared only after it is
// switched off.
void vuz_sint_switch(const vuz_sint_pkg &p, int32_t entry, int32_t service, bool on) {
  vuz_task_mapping *e = &vuz_task_mapping_table[entry];
  if (on) e->status |= VUZ_ST_ENABLED;
  void *r = vuz_sint_rx_of(p, vuz_hook_parent_entry(service));
  // The hardware is touched only once init has set VUZ_ST_HW_INIT and the receiver exists;
  // otherwise only the flag changes.
  if ((e->status & VUZ_ST_HW_INIT) && r) {
    int32_t k = vuz_hook_k(entry, service);
    p.ops->disable(r, k);
    p.ops->reset(r, k);
    // On enable, the sub-interrupt passes through disable and reset before it is switched on
    // again.
    if (on) p.ops->enable(r, k);
  }
  if (!on) e->status &= ~VUZ_ST_ENABLED;
}

// Leaves the sub-interrupt disabled and reset, and marks init even when no receiver exists yet;
// switch still checks the receiver on every call.
int32_t vuz_sint_init(const vuz_sint_pkg &p, int32_t service, int32_t k) {
  if (void *r = vuz_sint_rx_of(p, vuz_hook_parent_entry(service))) {
    p.ops->disable(r, k);
    p.ops->reset(r, k);
  }
  vuz_hook_mark_init(service, k);
  return 0;
}

}  // namespace

// Generates the five hook functions and the package getter for one name, each forwarding pkg to
// the shared helpers.
#define VUZ_SINT_PACKAGE(name, pkg)                                                                   \
  void name##_hook(int32_t entry) { vuz_sint_serve(pkg, entry, vuz_hook_serve); }                     \
  void name##_idle_hook(int32_t entry) { vuz_sint_serve(pkg, entry, vuz_hook_serve_idle); }           \
  void name##_enable(int32_t entry, int32_t service) { vuz_sint_switch(pkg, entry, service, true); }  \
  void name##_disable(int32_t entry, int32_t service) { vuz_sint_switch(pkg, entry, service, false); } \
  int32_t name##_init(int32_t service, int32_t k, double) { return vuz_sint_init(pkg, service, k); }  \
  vuz_hook_package *name##_hook_package_get(vuz_hook_package *p) {                                    \
    *p = {name##_hook, name##_idle_hook, name##_enable, name##_disable, name##_init};                 \
    return p;                                                                                         \
  }

// The _int packages use word-based receivers and the _int_bb packages use bit-based ones.
VUZ_SINT_PACKAGE(vuz5320_canint, vuz5320_can)
VUZ_SINT_PACKAGE(vuz5330_canint, vuz5330_can)
VUZ_SINT_PACKAGE(vuz5340_canint, vuz5340_can)
VUZ_SINT_PACKAGE(vuz8420_slaveint, vuz8420_slave)
VUZ_SINT_PACKAGE(vuz8230_int, vuz8230_wb)
VUZ_SINT_PACKAGE(vuz8230_int_bb, vuz8230_bb)
VUZ_SINT_PACKAGE(vuz8240_int, vuz8240_wb)
VUZ_SINT_PACKAGE(vuz8240_int_bb, vuz8240_bb)
