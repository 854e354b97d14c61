// Return point of the stop request (see board_jmp.h).
#include "platform/board_jmp.h"

void plat_longjmp(plat_jmp_buf buf, int value) { siglongjmp(buf, value); }
