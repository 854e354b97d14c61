// Everything board code needs from the simulated board's layer.
#pragma once
#include "platform/board_addr.h"
#include "platform/board_mem.h"
#include "platform/board_time.h"
#include "platform/board_irq.h"
#include "platform/board_hw.h"
#include "platform/board_log.h"
#include "platform/board_fmt.h"
