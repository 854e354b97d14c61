// Byte FIFOs of the serial layer: a power-of-two ring on the board heap.
// Reads and writes take the timed interrupt lock, so the interrupt handler
// and the background may share one FIFO.
#pragma once
#include <cstdint>

constexpr int32_t KVFIFO_FULL = 202;

struct kvfifo_buffer {
  uint8_t* data;
  uint32_t size;          // power of two
  uint32_t wr, rd;        // free-running indices
  int32_t status;         // 0, or 202 after a write found the FIFO full
  uint32_t block;         // overwrite block size (0: a write to a full FIFO is cut)
};

// Any context (board heap). A FIFO of the largest power of two not above
// size (at least 1), or none when memory runs out or size is 0.
kvfifo_buffer* kvfifo_init(uint32_t size, uint32_t block);
void kvfifo_free(kvfifo_buffer* f);          // none ignored
void kvfifo_clear(kvfifo_buffer* f);         // none ignored
// Any context, lock. Count moved.
uint32_t kvfifo_read(kvfifo_buffer* f, uint32_t n, uint8_t* out);
uint32_t kvfifo_write(kvfifo_buffer* f, uint32_t n, const uint8_t* in);
uint32_t kvfifo_in_count_get(const kvfifo_buffer* f);
