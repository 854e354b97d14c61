// Low-level interrupt entry, dispatch to the handler slots, and the take-
// over of the application's core.
#pragma once
#include <cstdint>
#include "platform/board.h"
#include "platform/board_kernel.h"

extern int giKv3720Intnum;                 // IRQ standing for the FPGA interrupt
extern int giIoApicVec;                    // vector of the gate
extern volatile uint32_t ulInterruptedEip; // interrupted instruction (low 32 bits)
extern volatile int kv3720_isr_nesting_level;
extern volatile uint32_t interrupt_flag_register_was_zero_counter;
extern volatile uint16_t fpu_control_word;
// Called on a stop request / host reset by the host interrupt (line 18).
extern void (*kv3720_host_reset_handler)(void);
// The second interrupt path and its give-back function (nullptr unless registered).
extern void (*kv3720qc_asp_interrupt_function)(void);
extern plat_gate_t (*kv3720qc_asp_disable_function)(void);
// Link ports that are virtual (inter-core) ports: their IPI words lie in
// the internal link window. Set by the link code.
extern int kv3720_link_port_virtual[4];
// LNK-bus acknowledge serialisation across cores (the LNK-bus code sets
// these; the dispatcher takes the lock before acknowledging a LNK line and
// the LNK-bus service releases it).
extern void (*kv3720_lnk_ack_lock)(void);

// Installs everything; 0 on success, 1 when the board's PCI device is not
// found. Start-up thread, interrupts disabled.
int iKvInitLlIrHandling(void);
// Gives Linux's interrupts back. Teardown, interrupts disabled.
void vDisableKvIrqEnableLinuxIrqs(void);
// Marks this core busy and returns the core for Linux's interrupts.
// Caller holds sgtBusyCoreLock.
int iIrRRGetAndAllocDestCore(void);
// Marks this core free and returns its number. Caller holds sgtBusyCoreLock.
int iIrRRReleaseCurrentCore(void);
// Routes IRQs 0, 4 and 14 to core; 1 on success, 0 on the first refusal.
int iRerouteInterrupts(int core);
// Programs the FPGA's HyperTransport interrupt header for this core.
void vConfigHtIrq(void);
// The dispatcher. Interrupt context, interrupts disabled; returns 0.
int iKvLlIsrHandler(void);
// End of interrupt after a 100 ns pause. Interrupt context.
void vKv3720AckIrq(void);
uint16_t get_fpucw(void);
void set_fpucw(uint16_t word);
// Registers the second interrupt path; 0 when vector is this core's
// (244 + core, cores 0..2) and its gate was installed, else -1.
int kv3720qc_asp_interrupt_register(void (*function)(void), plat_gate_t (*disable_function)(void), int vector);

// Gate entries (one per core) and the second path's entries.
void KvLlIrHandlerEntry0(void);
void KvLlIrHandlerEntry1(void);
void KvLlIrHandlerEntry2(void);
void KvLlIrHandlerEntry3(void);
void kv3720qc_asp_L1IrHandler0(void);
void kv3720qc_asp_L1IrHandler1(void);
void kv3720qc_asp_L1IrHandler2(void);
int kv3720qc_asp_L2IsrHandler(void);
