// Receivers of the CAN slaves and processor boards, and the CAN slaves'
// buffer-warning handling.
#include "drivers/kvboard_sint.h"

#include "platform/board_hw.h"

// Each table is indexed by slot 0 to 15 and stays null until that slot's init points it at its
// static record.
kvsint_receiver *kv5320_can_sint_master_receiver[16];
kvsint_receiver *kv5330_can_sint_master_receiver[16];
kvsint_receiver *kv5340_can_sint_master_receiver[16];
kvsint_receiver *kv8420_sint_master_receiver[16];
// The kv8230 tables hold slot + 16 · slave_int for eight slave interrupts (128 places); the kv8240
// tables hold two sets (32 places).
kvsint_wb_receiver *kv8230_subint_receiver[128];
kvsint_receiver *kv8230_subint_bb_receiver[128];
kvsint_wb_receiver *kv8240_subint_receiver[32];
kvsint_receiver *kv8240_subint_bb_receiver[32];

int32_t kvcan_bufferwarn_count[16];
// Per slot: the count of buffer warnings taken, and the last report minus one, with -1 when the
// report was 0 or before any warning.
int32_t kvcan_bufferwarn_queue[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

namespace {

// Records live here, one per table place, so that no heap is needed.
kvsint_receiver kv5320_can_rec[16], kv5330_can_rec[16], kv5340_can_rec[16], kv8420_rec[16];
kvsint_wb_receiver kv8230_wb_rec[128], kv8240_wb_rec[32];
kvsint_receiver kv8230_bb_rec[128], kv8240_bb_rec[32];

// Each slot has a window of 0x800000 bytes; slot 3 starts at 0x9800000.
board_addr_t kvboard_mem(int32_t slot) { return 0x8000000u + 0x800000u * uint32_t(slot); }

int32_t kvcan_sint_init(kvsint_receiver **table, kvsint_receiver *recs, int32_t slot, int32_t count) {
  if (slot < 0 || slot > 15) return -1;
  // A slot that is already set up is left alone, and a repeated init still returns 0.
  if (!table[slot]) {
    board_addr_t m = kvboard_mem(slot);
    kvsint_receiver_init(&recs[slot], m + 0x100, m + 0x104, count);
    table[slot] = &recs[slot];
  }
  return 0;
}

void kvproc_init(kvsint_wb_receiver **wb, kvsint_wb_receiver *wb_recs, kvsint_receiver **bb, kvsint_receiver *bb_recs,
                 int32_t index, int32_t slot, int32_t set) {
  board_addr_t m = kvboard_mem(slot);
  uint32_t n = uint32_t(set);
  if (!wb[index]) {
    // Each set uses its own words: set 2 gets 0x400/0x480 for the wb receiver and 0xA20/0xA24 for
    // the bb receiver, within the slot window.
    kvsint_wb_receiver_init(&wb_recs[index], m + 0x200 + 0x100 * n, m + 0x280 + 0x100 * n, 32);
    wb[index] = &wb_recs[index];
  }
  if (!bb[index]) {
    kvsint_receiver_init(&bb_recs[index], m + 0xA00 + 0x10 * n, m + 0xA04 + 0x10 * n, 32);
    bb[index] = &bb_recs[index];
  }
}

void kvcan_bufferwarn(int32_t slot) {
  if (slot < 0 || slot > 15) return;
  board_addr_t m = kvboard_mem(slot);
  // The report is read first, then both words are cleared and fenced before the count and queue
  // are updated.
  uint32_t report = hw_rd32(m + 0x110);
  hw_wr32(m + 0x110, 0);
  hw_wr32(m + 0x114, 0);
  hw_sfence();
  kvcan_bufferwarn_count[slot]++;
  kvcan_bufferwarn_queue[slot] = report ? int32_t(report - 1) : -1;
}

}  // namespace

int32_t kv5320_can_sint_init(int32_t slot) { return kvcan_sint_init(kv5320_can_sint_master_receiver, kv5320_can_rec, slot, 16); }
int32_t kv5330_can_sint_init(int32_t slot) { return kvcan_sint_init(kv5330_can_sint_master_receiver, kv5330_can_rec, slot, 16); }
int32_t kv5340_can_sint_init(int32_t slot) { return kvcan_sint_init(kv5340_can_sint_master_receiver, kv5340_can_rec, slot, 16); }
// kv8420 receivers are set up with a count of 32, the CAN slaves with 16.
int32_t kv8420_sint_init(int32_t slot) { return kvcan_sint_init(kv8420_sint_master_receiver, kv8420_rec, slot, 32); }

int32_t kv8230_subint_init(int32_t slot, int32_t slave_int) {
  // With slot 0 to 15 and slave_int 0 to 7, the index slot + 16 · slave_int stays below 128; slot
  // 15 with slave_int 7 gives 127.
  if (slot < 0 || slot > 15 || slave_int < 0 || slave_int > 7) return -1;
  kvproc_init(kv8230_subint_receiver, kv8230_wb_rec, kv8230_subint_bb_receiver, kv8230_bb_rec, slot + 16 * slave_int,
              slot, slave_int);
  return 0;
}

int32_t kv8240_subint_init(int32_t slot, int32_t slave_int) {
  if (slot < 0 || slot > 15 || (slave_int != 0 && slave_int != 4)) return -1;
  // slave_int 0 maps to set 0 and slave_int 4 to set 1, so the index stays below 32.
  int32_t set = slave_int == 4 ? 1 : 0;
  kvproc_init(kv8240_subint_receiver, kv8240_wb_rec, kv8240_subint_bb_receiver, kv8240_bb_rec, slot + 16 * set, slot,
              set);
  return 0;
}

// All four board types share one buffer-warning routine and one set of per-slot counters.
void kv5320_can_bufferwarn_handler(int32_t slot) { kvcan_bufferwarn(slot); }
void kv5330_can_bufferwarn_handler(int32_t slot) { kvcan_bufferwarn(slot); }
void kv5340_can_bufferwarn_handler(int32_t slot) { kvcan_bufferwarn(slot); }
void kv8420_can_bufferwarn_handler(int32_t slot) { kvcan_bufferwarn(slot); }
