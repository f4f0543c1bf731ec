#include "measure/interval_clock.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace throva {

namespace {

TEST(IntervalClock, TicksToUnits) {
  struct Case {
    int64_t ticks, frequency;
    int32_t units;
  } cases[] = {
      {6000000000, 1000000000, 6143},  // 976563 ticks per unit, rounded
      {976563, 1000000000, 1},
      {976562, 1000000000, 0},
      {6000, 1000, 6000},  // one tick per unit
      {600, 100, 6144},    // below 512 Hz: computed exactly
      {1, 1, 1024},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ticks_to_units(c.ticks, c.frequency, 1024), c.units) << c.ticks << "/" << c.frequency;
}

TEST(IntervalClock, MeasuresARealInterval) {
  IntervalClock clock;
  ASSERT_EQ(mark_start(&clock), 0);
  sleep_ms(250);
  const int32_t elapsed = elapsed_units(clock, 1024);
  EXPECT_GE(elapsed, 250);
  EXPECT_LT(elapsed, 5 * 1024);  // generous: only shows that time was measured
}

}  // namespace

}  // namespace throva
