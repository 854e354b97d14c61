// Fatal-error exit of the runtime services.
#include "rt/kvexit_hook.h"

#include <unistd.h>

#include "platform/board.h"

namespace {
// Null until brdlib_exit_hook_set installs a path; installing null brings back the fallback below.
brdlib_exit_fn exit_fn = nullptr;
}

brdlib_exit_fn brdlib_exit_hook_set(brdlib_exit_fn fn)
{
    brdlib_exit_fn old = exit_fn;
    exit_fn = fn;
    return old;
}

void brdlib_exit(int status)
{
    if (exit_fn) {
        exit_fn(status);
        return;
    }
    printk("brdlib_exit: no exit path installed, status %d\n", status);
    // A nonzero status keeps only its low 7 bits above 100, so 5 and 0x85 both exit with 105, and
    // a failure never exits with 0.
    _exit(status == 0 ? 0 : 100 + (status & 0x7F));
}
