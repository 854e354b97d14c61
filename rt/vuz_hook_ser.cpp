// The user handler of the serial board's slave interrupts (KV8310S, slave
// interrupts 0 to 3 = UART channels 0 to 3).
#include "rt/vuz_hook.h"

#include "rt/vuz_internal.h"
#include "iobus/kvlnk.h"
#include "drivers/kvser.h"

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
