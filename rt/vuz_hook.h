// Hook packages: a board's sources multiplexed on one LNK-bus slave
// interrupt become the entries of a sub-service of their own. The package's
// hook is the user handler of the LNK-bus entry (service 7, slot x 8 +
// slave interrupt); it finds the pending sources, acknowledges them and
// activates the tasks bound to the matching sub-service entries.
#pragma once

#include <cstdint>

#include "platform/board_addr.h"

struct vuz_hook_package {
  void (*hook)(int32_t entry);                                  // [irq] LNK-bus entry index
  void (*idle_hook)(int32_t entry);                             // [irq] the same in idle mode
  void (*enable)(int32_t entry, int32_t service);               // [bg] sub-service entry index, sub-service
  void (*disable)(int32_t entry, int32_t service);              // [bg]
  int32_t (*init)(int32_t service, int32_t sub_subentry, double sample_time);  // [bg] always 0
};

// [bg] Fills the package of an LNK-bus subentry (slot in bits 3..6, slave
// interrupt in bits 0..2, variant in bits 7..10): 1 found, 0 none (record
// untouched) for another service, no slot list, or a board type, slave
// interrupt or variant that no package serves.
int32_t vuz_hook_package_find(vuz_hook_package *package, int32_t service, int32_t subentry);

// [bg] Creates the sub-service of an LNK-bus subentry (unstripped, with its
// variant bits) from its package and links it to the LNK-bus entry, which
// is bound when it is not yet. Result: the sub-service number, or -1 when
// no package exists or a table could not be grown.
int32_t vuz_hook_subservice_create(int32_t subentry);

// Common steps of every package, for packages and their tests.
// [irq] Serves sub-subentry k of sub-service s (forwarding, downsampling,
// task registration); an entry the sub-service does not have is skipped.
void vuz_hook_serve(int32_t service, int32_t k);
void vuz_hook_serve_idle(int32_t service, int32_t k);
// [irq] Runs the most urgent registered task, when one was registered.
void vuz_hook_finish(void);
// LNK-bus entry index of a sub-service, and slot / slave interrupt of an
// LNK-bus entry index.
int32_t vuz_hook_parent_entry(int32_t service);
int32_t vuz_hook_slot(int32_t lnk_entry);
int32_t vuz_hook_slave_int(int32_t lnk_entry);
// Register window (0x11000000 + 64 x slot) and memory window (0x8000000 +
// slot x 0x800000) of the slot of an LNK-bus entry index.
board_addr_t vuz_hook_reg_window(int32_t lnk_entry);
board_addr_t vuz_hook_mem_window(int32_t lnk_entry);
// Sub-subentry of a sub-service entry index; marks (s, k) initialised.
int32_t vuz_hook_k(int32_t entry, int32_t service);
void vuz_hook_mark_init(int32_t service, int32_t k);

// Package get functions: fill the five fields and return the record.
vuz_hook_package *vuz9210_chint_hook_package_get(vuz_hook_package *package);
vuz_hook_package *vuz9110_lenint_hook_package_get(vuz_hook_package *package);
vuz_hook_package *vuz8120_lenint_hook_package_get(vuz_hook_package *package);

// KV9210 channel interrupts: sub-subentry c = channel 1..16.
void vuz9210_chint_hook(int32_t entry);
void vuz9210_chint_idle_hook(int32_t entry);
void vuz9210_chint_enable(int32_t entry, int32_t service);   // lock around the registers
void vuz9210_chint_disable(int32_t entry, int32_t service);  // lock around the registers
int32_t vuz9210_chint_init(int32_t service, int32_t sub_subentry, double sample_time);

// KV9110 length interrupts: sub-subentry c = channel 1..16.
extern int32_t vuz9110_intlen[16];  // saved interrupt levels, -1 none
void vuz9110_lenint_hook(int32_t entry);
void vuz9110_lenint_idle_hook(int32_t entry);
void vuz9110_lenint_enable(int32_t entry, int32_t service);   // lock around the registers
void vuz9110_lenint_disable(int32_t entry, int32_t service);  // lock around the registers
int32_t vuz9110_lenint_init(int32_t service, int32_t sub_subentry, double sample_time);

// KV8120 length interrupts: sub-subentry c = channel 1..8. Saved edge
// enables: bits 0..7 per channel, bits 8..15 a mark that they were saved.
extern int32_t vuz8120_rise_mask;
extern int32_t vuz8120_fall_mask;
void vuz8120_lenint_hook(int32_t entry);
void vuz8120_lenint_idle_hook(int32_t entry);
void vuz8120_lenint_enable(int32_t entry, int32_t service);   // lock around the registers
void vuz8120_lenint_disable(int32_t entry, int32_t service);  // lock around the registers
int32_t vuz8120_lenint_init(int32_t service, int32_t sub_subentry, double sample_time);

// KV5140 A/D board, slave interrupts 0 to 3 (burst start, data ready, data
// lost, conversion-trigger overflow): sub-subentry c - 1 = converter
// channel c (1..16). Enable and disable lock around the board words.
#define VUZ5140_PACKAGE_DECL(name)                                                  \
  void vuz5140_##name##_hook(int32_t entry);                                        \
  void vuz5140_##name##_idle_hook(int32_t entry);                                   \
  void vuz5140_##name##_enable(int32_t entry, int32_t service);                     \
  void vuz5140_##name##_disable(int32_t entry, int32_t service);                    \
  int32_t vuz5140_##name##_init(int32_t service, int32_t sub_subentry, double sample_time); \
  vuz_hook_package *vuz5140_##name##_hook_package_get(vuz_hook_package *package);
VUZ5140_PACKAGE_DECL(burst_start_int)
VUZ5140_PACKAGE_DECL(data_ready_int)
VUZ5140_PACKAGE_DECL(data_lost_int)
VUZ5140_PACKAGE_DECL(conv_trigger_ovfl_int)
#undef VUZ5140_PACKAGE_DECL

// Packages on sub-interrupt receivers: sub-subentry n = sub-interrupt n.
// CAN slaves of KV5320, KV5330, KV5340 (slave interrupt 6, buffer warning
// 15) and KV8420 (slave interrupt 2, buffer warning 31): the warning calls
// the board's buffer-warning handler and reaches no task. Processor boards
// KV8230 (slave interrupt 0) and KV8240 (0 or 4): _int word-based, _int_bb
// bit-based. No lock; a missing receiver leaves the board alone.
#define VUZ_SINT_PACKAGE_DECL(name)                                                 \
  void name##_hook(int32_t entry);                                                  \
  void name##_idle_hook(int32_t entry);                                             \
  void name##_enable(int32_t entry, int32_t service);                               \
  void name##_disable(int32_t entry, int32_t service);                              \
  int32_t name##_init(int32_t service, int32_t sub_subentry, double sample_time);   \
  vuz_hook_package *name##_hook_package_get(vuz_hook_package *package);
VUZ_SINT_PACKAGE_DECL(vuz5320_canint)
VUZ_SINT_PACKAGE_DECL(vuz5330_canint)
VUZ_SINT_PACKAGE_DECL(vuz5340_canint)
VUZ_SINT_PACKAGE_DECL(vuz8420_slaveint)
VUZ_SINT_PACKAGE_DECL(vuz8230_int)
VUZ_SINT_PACKAGE_DECL(vuz8230_int_bb)
VUZ_SINT_PACKAGE_DECL(vuz8240_int)
VUZ_SINT_PACKAGE_DECL(vuz8240_int_bb)
#undef VUZ_SINT_PACKAGE_DECL

// KV8430 LIN board, slave interrupt 0: sub-subentry n = LIN interrupt n.
void vuz8430_int_hook(int32_t entry);
void vuz8430_int_idle_hook(int32_t entry);
void vuz8430_int_enable(int32_t entry, int32_t service);
void vuz8430_int_disable(int32_t entry, int32_t service);
int32_t vuz8430_int_init(int32_t service, int32_t sub_subentry, double sample_time);
vuz_hook_package *vuz8430_int_hook_package_get(vuz_hook_package *package);

// Serial boards: sub-subentry = sub-interrupt kind of the serial layer (0
// receive, 1 transmit, 2 line status, 3 modem status). KV8310S slave
// interrupts 0 to 3 = UART channels 0 to 3; KV5320, KV5330, KV5340 slave
// interrupt 7 = the board's UART. Init opens a channel the serial layer has
// not opened (9600 baud, 8 data bits, FIFOs of 64 bytes) and installs the
// package's callback. The mask functions give 1, 2, 4, 8 for kinds 0 to 3,
// else 0. The callbacks [irq] take the timed interrupt lock.
struct kvser_channel;
int32_t vuz8310s_subint_2_mask(int32_t kind);
void vuz8310s_kvser_callback(kvser_channel *ch, int kind);
void vuz8310s_int_hook(int32_t entry);
void vuz8310s_int_idle_hook(int32_t entry);
void vuz8310s_int_enable(int32_t entry, int32_t service);
void vuz8310s_int_disable(int32_t entry, int32_t service);
int32_t vuz8310s_int_init(int32_t service, int32_t sub_subentry, double sample_time);
vuz_hook_package *vuz8310s_int_hook_package_get(vuz_hook_package *package);
#define VUZ_SERINT_PACKAGE_DECL(board)                                                     \
  int32_t vuz##board##_subint_2_mask(int32_t kind);                                        \
  void vuz##board##_kvser_callback(kvser_channel *ch, int kind);                           \
  void vuz##board##_serint_hook(int32_t entry);                                            \
  void vuz##board##_serint_idle_hook(int32_t entry);                                       \
  void vuz##board##_serint_enable(int32_t entry, int32_t service);                         \
  void vuz##board##_serint_disable(int32_t entry, int32_t service);                        \
  int32_t vuz##board##_serint_init(int32_t service, int32_t sub_subentry, double sample_time); \
  vuz_hook_package *vuz##board##_serint_hook_package_get(vuz_hook_package *package);
VUZ_SERINT_PACKAGE_DECL(5320)
VUZ_SERINT_PACKAGE_DECL(5330)
VUZ_SERINT_PACKAGE_DECL(5340)
#undef VUZ_SERINT_PACKAGE_DECL
