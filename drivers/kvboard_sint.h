// Sub-interrupt receivers of the LNK-bus boards that raise numbered
// sub-interrupts: the CAN slaves of the multi-I/O boards KV5320, KV5330 and
// KV5340 and of the CAN board KV8420 (bit-based), and the processor boards
// KV8230 and KV8240 (word-based and bit-based). The receivers sit in the
// slot's memory window (0x8000000 + slot x 0x800000), at:
//   CAN slave: request word 0x100, acknowledge word 0x104, buffer-warning
//     report 0x110 (reported queue + 1, 0 none), error word 0x114
//   KV8230 slave interrupt n / KV8240 receiver set n (0, or 1 for slave
//     interrupt 4): word-based states 0x200 + 0x100 x n (32 words) and
//     enable flags 0x280 + 0x100 x n; bit-based request 0xA00 + 0x10 x n,
//     acknowledge 0xA04 + 0x10 x n
#pragma once

#include <cstdint>

#include "iobus/kvsint.h"

// Receiver tables; none = no receiver.
extern kvsint_receiver *kv5320_can_sint_master_receiver[16];  // index slot
extern kvsint_receiver *kv5330_can_sint_master_receiver[16];
extern kvsint_receiver *kv5340_can_sint_master_receiver[16];
extern kvsint_receiver *kv8420_sint_master_receiver[16];
extern kvsint_wb_receiver *kv8230_subint_receiver[128];       // index slot + 16 x slave interrupt
extern kvsint_receiver *kv8230_subint_bb_receiver[128];
extern kvsint_wb_receiver *kv8240_subint_receiver[32];        // index slot, + 16 for slave interrupt 4
extern kvsint_receiver *kv8240_subint_bb_receiver[32];

// [bg] Create the receiver of a slot (and slave interrupt) and enter it in
// its table; the same record again when it exists. 0, or -1 for a slot or
// slave interrupt out of range. CAN slaves: 16 sub-interrupts (KV8420 32).
int32_t kv5320_can_sint_init(int32_t slot);
int32_t kv5330_can_sint_init(int32_t slot);
int32_t kv5340_can_sint_init(int32_t slot);
int32_t kv8420_sint_init(int32_t slot);
int32_t kv8230_subint_init(int32_t slot, int32_t slave_int);     // both kinds, 32 sub-interrupts
int32_t kv8240_subint_init(int32_t slot, int32_t slave_int);     // slave interrupt 0 or 4

// [irq] Buffer warning of the CAN slave in the slot: takes the slave's
// report (the queue it names is counted per slot) and clears its error.
void kv5320_can_bufferwarn_handler(int32_t slot);
void kv5330_can_bufferwarn_handler(int32_t slot);
void kv5340_can_bufferwarn_handler(int32_t slot);
void kv8420_can_bufferwarn_handler(int32_t slot);
// Warnings taken per slot, and the queue last reported (-1 none).
extern int32_t kvcan_bufferwarn_count[16];
extern int32_t kvcan_bufferwarn_queue[16];
