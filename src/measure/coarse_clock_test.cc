#include "measure/coarse_clock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/counter.h"
#include "platform/platform.h"

namespace throva {

namespace {

// The published reading follows the counter: a moment just ahead is past
// within a second or so, one far ahead (or none) is not.
TEST(CoarseClock, PassesAMomentSoonAfterTheCounterDoes) {
  ASSERT_TRUE(start_coarse_clock());
  EXPECT_TRUE(start_coarse_clock());  // one thread, whoever asks
  int64_t now = 0, frequency = 0;
  ASSERT_TRUE(read_counter(&now) && read_counter_frequency(&frequency));
  const int64_t moment = now + frequency / 10;
  EXPECT_FALSE(coarse_past(moment));
  int waited_ms = 0;
  while (!coarse_past(moment) && waited_ms < 5000) {
    sleep_ms(10);
    waited_ms += 10;
  }
  EXPECT_TRUE(coarse_past(moment));
  EXPECT_FALSE(coarse_past(now + 3600 * frequency));
  EXPECT_FALSE(coarse_past(INT64_MAX));
}

}  // namespace

}  // namespace throva
