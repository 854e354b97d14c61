// Test kit: runs a test body in a child process, for tests that take over
// the process (a core thread, exception handlers, an application that ends
// through its exit path).
#pragma once
#include <string>

// Forks; the child runs body and exits with its result (0 = passed). The
// parent waits up to timeout_ms (then kills the child) and returns the exit
// status, or 128 + signal when the child died by a signal, or -1 on
// time-out.
int brdkit_run_in_child(int (*body)(void), unsigned timeout_ms = 20000);

// In the child: reports a failed check on stderr and returns 1 from the
// body. Usage: CHILD_CHECK(cond) inside a function returning int.
#define CHILD_CHECK(cond)                                                               \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      brdkit_child_fail(__FILE__, __LINE__, #cond);                                     \
      return 1;                                                                         \
    }                                                                                   \
  } while (0)
void brdkit_child_fail(const char* file, int line, const char* what);

// 1 when the message ring holds an entry whose text contains text.
int brdkit_msg_contains(const char* text);
// Number of ring entries whose text contains text.
int brdkit_msg_count(const char* text);
