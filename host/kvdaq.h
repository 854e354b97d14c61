// Data acquisition: the manager the application creates once, the
// foreground service of every base step and the background work.
//
// What is built here is the manager and its service counts; capture
// buffers and trigger equations come with the host's acquisition requests,
// which are not built yet (the services then have nothing to capture).
#pragma once

#include <cstdint>

#include "rt/kvts.h"

struct kvdaq_manager {
  int32_t application;
  int32_t channels;
  int32_t host_channel;
  uint32_t foreground_calls;  // KvDaq_Service with service 1
  uint32_t rate_limited_calls;  // KvDaq_Service with service 0
  uint32_t background_calls;
  ts_timestamp last_stamp;
};
extern kvdaq_manager* kvdaq_managers[1];

// [bg] Once per application: 0 created, 1 no memory or a bad application.
int KvDaq_Init(int32_t application, int32_t channels, int32_t host_channel);
// [any] Foreground acquisition of one service (1 the timer task with the
// step's time stamp, 0 the rate-limited background call); none stamp = 0.
void KvDaq_Service(int32_t application, int32_t reserved, int32_t service, const ts_timestamp* stamp);
// [bg] Background acquisition work of one application.
void KvDaq_Background(int32_t application);
// The rate-limited services' form of the call (stamp by value).
void KvDaq_Service_rate_limited(int application, int reserved, int service, ts_timestamp stamp);
