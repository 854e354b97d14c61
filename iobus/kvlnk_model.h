// Test and launcher access to the link-port and LNK-slot device models.
#pragma once
#include <cstdint>

uint32_t kvlnk_model_ipi_sent(int32_t port, int32_t n);   // IPIs sent over a port
void kvlnk_model_reset(void);
void kvlnk_model_sint_raise(int32_t port, int32_t j);      // the far side raises sub-interrupt j
uint32_t kvlnk_model_slot_eoi(int32_t slot);               // end-of-interrupt commands seen
void kvlnk_model_slot_request_lost(int32_t slot, int32_t lost);
