/*
 * Checks that starting the timer lowers a raised flag and that the flag rises again about a second
 * later.
 */
#include "measure/phase_timer.h"

#include <gtest/gtest.h>

#include "measure/interval_clock.h"
#include "platform/platform.h"

namespace {

TEST(PhaseTimer, ClearsTheFlagAndRaisesItLater) {
  stop_flag = true;
  IntervalClock clock;
  ASSERT_EQ(start_phase_timer(1), 0);
  EXPECT_FALSE(phase_over());
  // Gives up after about 5 s.
  for (int i = 0; i < 100 && !phase_over(); ++i) sleep_ms(50);
  EXPECT_TRUE(phase_over());
  EXPECT_GE(elapsed_units(clock, 1024), 1000);
}

}  // namespace
