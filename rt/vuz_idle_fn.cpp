// The engine's idle step, called by the kernel's idle handlers once per
// idle tick while the simulation is stopped or paused. It does nothing.
#include "rt/vuz3720.h"

void vuz_idle_function(void) {}
