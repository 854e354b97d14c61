// Data-acquisition manager and its services.
#include "host/kvdaq.h"

#include "rt/kvmem.h"

// The table has one slot, so application 0 is the only value that KvDaq_Init and the lookups below
// accept.
kvdaq_manager* kvdaq_managers[1] = {nullptr};

namespace {
kvdaq_manager* manager(int32_t application) {
  // The bound comes from the array's own length, so a negative or too-large application gets no
  // manager instead of an index past the table.
  if (application < 0 || application >= int32_t(sizeof kvdaq_managers / sizeof kvdaq_managers[0])) return nullptr;
  return kvdaq_managers[application];
}
}  // namespace

int KvDaq_Init(int32_t application, int32_t channels, int32_t host_channel) {
  if (application < 0 || application >= int32_t(sizeof kvdaq_managers / sizeof kvdaq_managers[0])) return 1;
  // A repeated call for a created application returns 0 and keeps the first manager and its
  // counts; the new channels and host_channel are not stored.
  if (kvdaq_managers[application]) return 0;
  auto* m = static_cast<kvdaq_manager*>(brdlib_calloc(1, sizeof(kvdaq_manager)));
  // A failed allocation leaves the slot empty, so a later call can try again.
  if (!m) return 1;
  m->application = application;
  m->channels = channels;
  m->host_channel = host_channel;
  kvdaq_managers[application] = m;
  return 0;
}

void KvDaq_Service(int32_t application, int32_t, int32_t service, const ts_timestamp* stamp) {
  kvdaq_manager* m = manager(application);
  if (!m) return;
  // Any service other than 1 counts as rate-limited; service 5, for example, raises
  // rate_limited_calls.
  if (service == 1)
    m->foreground_calls++;
  else
    m->rate_limited_calls++;
  // A null stamp stores a value-initialised, all-zero stamp.
  m->last_stamp = stamp ? *stamp : ts_timestamp{};
}

void KvDaq_Service_rate_limited(int application, int reserved, int service, ts_timestamp stamp) {
  // The stamp arrives by value and is passed on by the address of that copy.
  KvDaq_Service(application, reserved, service, &stamp);
}

void KvDaq_Background(int32_t application) {
  kvdaq_manager* m = manager(application);
  if (m) m->background_calls++;
}
