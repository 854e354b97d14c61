// How the runtime services end the application on a fatal error.
//
// The services call brdlib_exit(status) where the board's exit path is
// meant; the exit path installs itself with brdlib_exit_hook_set. Without
// an installed exit path the status goes to the kernel log and the process
// ends (only tests and tools run the services without one).
#pragma once

typedef void (*brdlib_exit_fn)(int status);

// Either context. Does not return when the installed exit path does not.
void brdlib_exit(int status);
// Background. Installs the exit path; returns the previous one.
brdlib_exit_fn brdlib_exit_hook_set(brdlib_exit_fn fn);
