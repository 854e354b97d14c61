// The configuration section's pointer.
#include "rt/kv3720_cfg.h"

kv3720_cfg_section_t* kv3720_cfg_section = nullptr;
