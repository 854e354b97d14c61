// Test kit: a simulated board in the test process.
#pragma once
#include <cstdint>

// Once per process (later calls do nothing): maps the board memory objects
// at their fixed addresses, switches the time source to the virtual clock
// (1 GHz, so one cycle is one nanosecond), fills the configuration section
// from the default scenario (with a BRDKIT_ARENA_MB segment arena), sets kv3720_cfg_section and the clock
// variables, and installs the FPGA model (100 MHz bus).
void brdkit_map_memory();

// Makes the calling thread the core (interrupt signals go to it) with
// interrupts disabled, after brdkit_map_memory. Idempotent per thread.
void brdkit_core_attach();

// Puts the interrupt state back to load time between tests: FPGA registers
// reset, every line masked and acknowledged, handler slots cleared, lock
// statistics, nesting depth and real-time mode zeroed, interrupts disabled.
void brdkit_reset_interrupts();

// Virtual cycles per second of the kit's clock.
constexpr uint64_t BRDKIT_CPU_HZ = 1000000000ull;
constexpr uint32_t BRDKIT_BUS_HZ = 100000000u;
// Segment memory of the kit's board: a small board heap, so filling it at
// start-up costs little in every test process.
constexpr uint32_t BRDKIT_ARENA_MB = 32;
