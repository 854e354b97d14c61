// The board FPGA's device model: interrupt flag, mask and number
// registers, board control, timers A, B and D, watchdog, time base,
// boot-state register and the HyperTransport interrupt registers.
//
// Register map (offsets from BRD_FPGA_BASE):
//   0x04 flag      read: pending lines (bit n-1 = line n); write ones: acknowledge
//   0x08 mask      set bit masks the line
//   0x0C LNK-bus acknowledge (recorded)
//   0x10 number    bits 27..31: lowest pending unmasked line, 0 none
//   0x18 control   bit 6 timer A, 7 timer B, 8..10 timer B prescaler,
//                  12 watchdog, 13 time-base master, 16 time base,
//                  17 I/O error line (read only), 20 timer D
//   0x1C/0x20 timer A count / period (counts - 1), counting at bus/2
//   0x24/0x28 timer B count / compare, counting at bus / 2^(p+2)
//   0x2C watchdog strobe (0xAA then 0x55)
//   0x38 time-base reload (micro ticks per macro tick)
//   0x40 time-base micro-tick down-counter, 0x44 macro-tick counter (+1)
//   0x48 watchdog reload (units of 1024 bus periods, minus 1; 0..0x7FFF)
//   0x50/0x54 timer D count / period
//   0x58 boot-state register
//   0x74 HyperTransport interrupt mask, 0x80/0x84/0x88 HT header (recorded)
// Line priority: the number register names the lowest-numbered pending
// unmasked line.
#pragma once
#include <cstdint>
#include "platform/board_addr.h"

enum : uint32_t {
  FPGA_REG_FLAG = 0x04,
  FPGA_REG_MASK = 0x08,
  FPGA_REG_LNK_ACK = 0x0C,
  FPGA_REG_NUMBER = 0x10,
  FPGA_REG_CONTROL = 0x18,
  FPGA_REG_TMRA_COUNT = 0x1C,
  FPGA_REG_TMRA_PERIOD = 0x20,
  FPGA_REG_TMRB_COUNT = 0x24,
  FPGA_REG_TMRB_COMPARE = 0x28,
  FPGA_REG_WD_STROBE = 0x2C,
  FPGA_REG_TB_RELOAD = 0x38,
  FPGA_REG_TB_MICRO = 0x40,
  FPGA_REG_TB_MACRO = 0x44,
  FPGA_REG_WD_RELOAD = 0x48,
  FPGA_REG_TMRD_COUNT = 0x50,
  FPGA_REG_TMRD_PERIOD = 0x54,
  FPGA_REG_BOOT_STATE = 0x58,
  FPGA_REG_HT_MASK = 0x74,
  FPGA_REG_HT_HEADER0 = 0x80,
  FPGA_REG_HT_HEADER1 = 0x84,
  FPGA_REG_HT_HEADER2 = 0x88,
};

enum : uint32_t {
  FPGA_CTL_TMRA_RUN = 1u << 6,
  FPGA_CTL_TMRB_RUN = 1u << 7,
  FPGA_CTL_TMRB_PRESCALER_SHIFT = 8,
  FPGA_CTL_TMRB_PRESCALER_MASK = 7u << 8,
  FPGA_CTL_WD_RUN = 1u << 12,
  FPGA_CTL_TB_MASTER = 1u << 13,
  FPGA_CTL_TB_RUN = 1u << 16,
  FPGA_CTL_IO_ERROR = 1u << 17,
  FPGA_CTL_TMRD_RUN = 1u << 20,
};

enum : int {
  FPGA_LINE_WATCHDOG = 2,
  FPGA_LINE_TIMER_A = 11,
  FPGA_LINE_TIMER_B = 12,
  FPGA_LINE_UART = 17,
  FPGA_LINE_HOST = 18,
  FPGA_LINE_TIMER_D = 24,
};

// Clocks the model runs on (from the board configuration). Background,
// before the core runs; resets every register.
void fpga_init(uint64_t bus_hz);

// Registers the model behind the FPGA window and hooks it to the time
// source and the core's interrupt request. Background, once.
int fpga_install(void);

// Raises line n (1..32) as a device does: sets its flag bit and, when the
// line is unmasked, requests an interrupt. Either context, any thread.
void fpga_raise_line(int n);

// Drives line n (1..32) from a device's level-sensitive output (the
// on-board UART): the flag bit follows the level; a rising level on an
// unmasked line requests an interrupt. Either context, any thread.
void fpga_set_line_level(int n, int level);

// Drives the LNK bus I/O error line (control register bit 17) as the I/O
// boards do: 1 an I/O board signals an error. Either context, any thread.
void fpga_set_io_error(int level);

// Register access (the hw_rd32/hw_wr32 routes). Either context.
uint32_t fpga_read(uint32_t offset);
void fpga_write(uint32_t offset, uint32_t value);

// 1 while some pending line is unmasked (the board's interrupt request).
int fpga_irq_asserted(void);

// Brings counters and timers up to the current time (virtual or real):
// expired timers and the watchdog raise their lines. Either context.
void fpga_advance(uint64_t now_cycles);

// Real-time back end: with `on`, running timers A and D, timer B compares
// and the watchdog are driven by POSIX timers aimed at the core thread
// (the core must be attached). Background.
int fpga_realtime(int on);

// Statistics for tests and benchmarks.
struct fpga_stats_t {
  uint64_t timer_a_expiries;   // periods elapsed while timer A ran
  uint64_t timer_a_overruns;   // of those, expiries that found line 11 still pending
  uint64_t timer_d_expiries;
  uint64_t watchdog_expiries;
  uint64_t timer_b_matches;
  uint32_t lnk_ack_last;       // last LNK-bus acknowledge written
};
fpga_stats_t fpga_stats(void);
// Cycle count of the last timer A expiry (for latency measurement).
uint64_t fpga_timer_a_last_expiry_cycles(void);
