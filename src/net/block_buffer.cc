// The block buffer.
#include "net/block_buffer.h"

#include <ctime>
#include <random>

namespace throva {

BlockBuffer make_block_buffer() {
  BlockBuffer buffer(static_cast<char*>(std::malloc(TEST_BUFFER_SIZE)));
  if (!buffer) return buffer;
  buffer[0] = 0;
  // Two buffers made within the same second get the same filler.
  std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
  for (int32_t i = 1; i < TEST_BUFFER_SIZE; ++i) buffer[i] = static_cast<char>(generator() & 0xFF);
  return buffer;
}

bool valid_block_size(uint32_t size) {
  // Compared unsigned, so a wire value like 4294967295 is refused as too large and never seen as
  // -1.
  return size >= 1 && size <= static_cast<uint32_t>(TEST_BUFFER_SIZE);
}

}  // namespace throva
