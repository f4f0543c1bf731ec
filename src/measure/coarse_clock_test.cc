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

// Where the system keeps a coarse reading, it is never ahead of the
// counter read after it, and never far behind it: a phase looking at it
// cannot end early, nor late by more than a tick or so.
TEST(CoarseClock, TheSystemsReadingTrailsTheCounterByLittle) {
  int64_t coarse = 0, now = 0, frequency = 0;
  if (!read_coarse_counter(&coarse)) GTEST_SKIP() << "this system keeps no coarse counter";
  ASSERT_TRUE(read_counter_frequency(&frequency));
  for (int i = 0; i < 10000; ++i) {
    ASSERT_TRUE(read_coarse_counter(&coarse) && read_counter(&now));
    ASSERT_LE(coarse, now);
    ASSERT_LT(now - coarse, frequency);  // a tick is 1 to 10 ms; a second is generous
  }
}

}  // namespace

}  // namespace throva
