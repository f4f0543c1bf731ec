#include "measure/coarse_clock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/counter.h"
#include "platform/platform.h"

namespace {

// The published reading follows the counter: a deadline just ahead is past
// within a second or so, one far ahead (or none) is not.
TEST(CoarseClock, PassesADeadlineSoonAfterTheCounterDoes) {
  ASSERT_TRUE(start_coarse_clock());
  EXPECT_TRUE(start_coarse_clock());  // one thread, whoever asks
  int64_t now = 0, frequency = 0;
  ASSERT_TRUE(read_counter(&now) && read_counter_frequency(&frequency));
  const int64_t deadline = now + frequency / 10;
  EXPECT_FALSE(coarse_past(deadline));
  int waited_ms = 0;
  while (!coarse_past(deadline) && waited_ms < 5000) {
    sleep_ms(10);
    waited_ms += 10;
  }
  EXPECT_TRUE(coarse_past(deadline));
  EXPECT_FALSE(coarse_past(now + 3600 * frequency));
  EXPECT_FALSE(coarse_past(INT64_MAX));
}

}  // namespace
