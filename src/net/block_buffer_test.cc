/*
 * Checks that a new block buffer has a clear byte 0 and varied filler, and that the size check
 * holds at both its bounds.
 */
#include "net/block_buffer.h"

#include <gtest/gtest.h>

namespace throva {

namespace {

TEST(BlockBuffer, MarkerClearFillerVaried) {
  BlockBuffer buffer = make_block_buffer();
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer[0], 0);
  int distinct[256] = {};
  // The cast keeps bytes of 128 and up from becoming negative indexes where char is signed.
  for (int i = 1; i < TEST_BUFFER_SIZE; ++i) distinct[static_cast<unsigned char>(buffer[i])] = 1;
  int count = 0;
  for (int d : distinct) count += d;
  EXPECT_GT(count, 200);  // pseudo-random filler, not a constant
}

TEST(BlockBuffer, ValidWireSizes) {
  for (uint32_t ok : {1u, 1024u, 65536u}) EXPECT_TRUE(valid_block_size(ok)) << ok;
  for (uint32_t bad : {0u, 65537u, 70000u, UINT32_MAX}) EXPECT_FALSE(valid_block_size(bad)) << bad;
}

}  // namespace

}  // namespace throva
