// Link ports (inter-processor interrupts) and the LNK I/O bus: the part
// the real-time kernel uses. Register accesses go through hw_rd32/hw_wr32
// to the link-port and LNK-slot device models of kvlnk_model.cpp.
#pragma once

#include <cstdint>

#include "platform/board.h"

// --- Link ports --------------------------------------------------------------

// Per port: the second word is the kind (0 none, 1 physical link, 2 virtual
// inter-core link).
struct kv3720_lw_port {
  int32_t port;
  int32_t kind;
  int32_t synchronized;  // set by the link scanner
  int32_t reserved;
};
extern kv3720_lw_port atLwPort[4];

// Register offsets inside a port window (physical 0x14000000, 0x14100000,
// 0x15000000, 0x15100000; virtual 0x1A000000 + port x 0x100000).
constexpr uint32_t KVLW_IPI_TRIGGER = 0x80000;   // write bit n: raise IPI n on the link
constexpr uint32_t KVLW_IPI_ACK = 0x80004;       // write bit n: acknowledge IPI n
constexpr uint32_t KVLW_IPI_CONFIG = 0x80008;    // 2 bits per source
constexpr uint32_t KVLW_SINT_ACK = 0x80020;      // sub-interrupt acknowledge word
constexpr uint32_t KVLW_IPI_MASK = 0x80024;      // set bit = masked
constexpr uint32_t KVLW_SINT_STATUS = 0x80028;   // bits 28-31: pending sub-interrupt + 1

board_addr_t kv3720_lw_window(int32_t port);  // by the port's kind

int32_t kv3720_lw_module_present(void);     // always 1 on this board
int32_t kv3720_lw_initialized(int32_t port);  // 1 when synchronised by the scanner

// [any] No result; n 0..15 an IPI line, 16 and up a sub-interrupt (needs the
// sub-interrupt sender, otherwise nothing happens).
void kv3720_ipi_interrupt(int32_t port, int32_t n);
int32_t kv3720_ipi_configure(int32_t port, int32_t source, int32_t mode);  // previous mode
void kv3720_ipi_enable(int32_t port, int32_t n);
void kv3720_ipi_disable(int32_t port, int32_t n);
void kv3720_ipi_enable_bm(int32_t port, uint32_t mask);
void kv3720_ipi_disable_bm(int32_t port, uint32_t mask);
void kv3720_ipi_acknowledge(int32_t port, int32_t n);
void kv3720_ipi_sint_acknowledge(int32_t port);  // [irq]
int32_t kv3720_ipi_sint_decode(int32_t port);    // [irq] next pending, -1 none

// --- LNK I/O bus -------------------------------------------------------------

extern uint32_t lnk_peripheral_init;  // bit s: slot s initialised
int32_t lnk_board_type_from_slot_get(int32_t slot);  // -1 empty or no slot list

typedef void (*lnkint_handler_t)(void);
extern int32_t lnkint_lost_int_counter;
extern int32_t lnkint_icu_not_responding_counter;
extern volatile uint8_t lnk_spinlock_int_ack;

int32_t lnk_spin_lock(volatile uint8_t *lock);    // 0 taken, -57 time-out
void lnk_spin_unlock(volatile uint8_t *lock);

// Slot register windows: 0x11000000 + 64 x slot.
constexpr uint32_t LNK_SLOT_CMD = 0x18;       // slave interrupt unit command word
constexpr uint32_t LNK_SLOT_SI_MASK = 0x1C;   // slave interrupt mask, set bit = masked
constexpr uint32_t LNK_SLOT_SI_LINE = 0x30;   // LNK line (0..7) of the slave unit (clear of the boards' registers)

int32_t lnkint_slave_int_init(board_addr_t base, int32_t n);  // 0, or an error code
void lnkint_enable_slave_int(board_addr_t base, int32_t n);
void lnkint_disable_slave_int(board_addr_t base, int32_t n);
int32_t lnkint_get_assigned_int_line(board_addr_t base);
lnkint_handler_t lnkint_vector_get(int32_t index);  // none for an empty entry
void lnkint_vector_set(int32_t index, lnkint_handler_t handler);

// Device models of the link-port and LNK-slot windows; 0 on success.
int32_t kvlnk_models_register(void);
