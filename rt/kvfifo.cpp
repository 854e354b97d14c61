// Byte FIFOs of the serial layer (see kvfifo.h).
#include "rt/kvfifo.h"

#include <cstring>

#include "rt/brdlib_int.h"
#include "rt/kvmem.h"

kvfifo_buffer* kvfifo_init(uint32_t size, uint32_t block) {
  if (size == 0) return nullptr;
  // Rounds size down to a power of two so indices can be masked with size - 1: size 100 gives 64
  // and size 1 gives 1.
  uint32_t p = 1;
  while (p <= size / 2) p *= 2;
  kvfifo_buffer* f = static_cast<kvfifo_buffer*>(brdlib_calloc(1, sizeof(kvfifo_buffer)));
  if (!f) return nullptr;
  f->data = static_cast<uint8_t*>(brdlib_calloc(1, p));
  if (!f->data) {
    brdlib_free(f);
    return nullptr;
  }
  f->size = p;
  f->block = block;
  return f;
}

void kvfifo_free(kvfifo_buffer* f) {
  if (!f) return;
  brdlib_free(f->data);
  brdlib_free(f);
}

void kvfifo_clear(kvfifo_buffer* f) {
  if (!f) return;
  uint32_t s = brdlib_int_lock();
  // The indices are reset under the lock so an interrupt-side reader or writer never sees one
  // index reset and the other not.
  f->wr = f->rd = 0;
  f->status = 0;
  std::memset(f->data, 0, f->size);
  brdlib_int_unlock(s);
}

// wr and rd run freely and may wrap; unsigned subtraction still yields the fill count, e.g. wr 3
// after wrapping and rd 0xFFFFFFFE give 5.
uint32_t kvfifo_in_count_get(const kvfifo_buffer* f) { return f ? f->wr - f->rd : 0; }

uint32_t kvfifo_read(kvfifo_buffer* f, uint32_t n, uint8_t* out) {
  if (!f || !out) return 0;
  uint32_t s = brdlib_int_lock();
  uint32_t have = f->wr - f->rd, k = n < have ? n : have;
  // The mask maps a free-running index onto the ring, which works only because size is a power of
  // two.
  for (uint32_t i = 0; i < k; i++) out[i] = f->data[(f->rd + i) & (f->size - 1)];
  f->rd += k;
  brdlib_int_unlock(s);
  return k;
}

uint32_t kvfifo_write(kvfifo_buffer* f, uint32_t n, const uint8_t* in) {
  if (!f || !in) return 0;
  uint32_t s = brdlib_int_lock();
  uint32_t written = 0;
  for (uint32_t i = 0; i < n; i++) {
    // Full when the indices are exactly size apart. The status stays 202 until kvfifo_clear.
    if (f->wr - f->rd == f->size) {
      f->status = KVFIFO_FULL;
      if (f->block == 0) break;
      // With block 16 and size 64, a write into a full FIFO drops the 16 oldest bytes and then
      // goes on, so the newest data wins.
      uint32_t drop = f->block < f->size ? f->block : f->size;
      f->rd += drop;  // the oldest bytes go, a whole block at a time
    }
    f->data[f->wr & (f->size - 1)] = in[i];
    f->wr++;
    written++;
  }
  brdlib_int_unlock(s);
  return written;
}
