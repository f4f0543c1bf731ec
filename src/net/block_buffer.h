// The block buffer every worker and client sends from and receives into.
// Each buffer belongs to one thread; making buffers in several threads at
// once is safe (each call has its own random generator).
#ifndef THROVA_NET_BLOCK_BUFFER_H
#define THROVA_NET_BLOCK_BUFFER_H

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace throva {

constexpr int32_t TEST_BUFFER_SIZE = 65536;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using BlockBuffer = std::unique_ptr<char[], FreeDeleter>;

// A new TEST_BUFFER_SIZE buffer: byte 0 is 0, the rest pseudo-random filler
// seeded from the wall-clock second. Null when memory is short (errno set);
// the caller reports it (Report::no_memory).
BlockBuffer make_block_buffer();

// Whether a block size from the wire fits the block buffer (1 to 65536).
bool valid_block_size(uint32_t size);

}  // namespace throva

#endif
