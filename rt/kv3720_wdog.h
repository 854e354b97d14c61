// The board FPGA's watchdog: expires after (reload + 1) x 1024 bus periods
// without a strobe and raises line 2.
#pragma once
#include "rt/brdlib_int.h"

// Programs the reload for timeout seconds and runs (mode != 0) or stops
// the watchdog, inside a timed lock. Returns the timeout programmed.
// Background.
double kv3720_wd_set(int mode, double timeout);
// kv3720_wd_set, handler installed for line 2 (save option 1), line 2
// enabled. Returns the timeout programmed. Background.
double kv3720_wd_init(int mode, double timeout, kv3720_int_handler_t handler);
// Stops the watchdog and disables line 2 (timed lock). Either context.
void kv3720_wd_stop(void);
// Restarts the count (0xAA, 0x55 to the strobe register) and clears
// wd_int_counter. Either context.
void kv3720_wd_strobe(void);
// wd_reset_counter of the configuration section. Either context.
uint32_t kv3720_wd_system_was_reset(void);
