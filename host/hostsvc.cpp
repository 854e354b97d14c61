// Host service state, interpreter entry and trigger dispatch, animation
// simulation state.
#include "host/hostsvc.h"

#include "iobus/kvtimesync.h"

hsvc_host_service_struct HostServiceStruct = {};
volatile int32_t vm_sim_state = 0;

void hsvc_service_interpreter(int32_t service, const ts_timestamp* stamp) {
  if (service != HSVC_SERVICE_BACKGROUND && service != HSVC_SERVICE_TIMER) return;
  HostServiceStruct.last_stamp[service] = stamp ? *stamp : ts_timestamp{};
  HostServiceStruct.runs[service] = HostServiceStruct.runs[service] + 1;
}

// Trigger dispatching forwards host-service triggers between processors
// through tables that the multiprocessor set-up installs; until a set-up
// installs them there is nothing to forward.
void hsvc_remote_trigger_dispatch(void) {}
void hsvc_local_trigger_dispatch(void) {}

void hsvc_background_service(void) {
  HostServiceStruct.flags = HostServiceStruct.flags | HSVC_FLAG_BACKGROUND;
  if (brdlib_num_cpus >= 2) hsvc_remote_trigger_dispatch();
  hsvc_service_interpreter(HSVC_SERVICE_BACKGROUND, nullptr);
  if (brdlib_num_cpus >= 2) hsvc_local_trigger_dispatch();
}

void vm_set_sim_state(int32_t state) { vm_sim_state = state; }
