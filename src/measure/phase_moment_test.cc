#include "measure/phase_moment.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace throva {

namespace {

// Each phase ends its own length after its own start, to within a few
// milliseconds, whatever other phases began or ended meanwhile: here a
// second phase starts 100 ms into the first and runs on after it.
TEST(PhaseMoment, EachPhaseEndsItsOwnLengthAfterItsStart) {
  IntervalClock first;
  const PhaseMoment first_end(first, Milliseconds{300});
  sleep_ms(100);
  IntervalClock second;
  const PhaseMoment second_end(second, Milliseconds{300});
  int32_t first_ran = -1, second_ran = -1;
  for (int looks = 0; looks < 400000 && second_ran < 0; ++looks) {
    if (first_ran < 0 && first_end.over()) first_ran = elapsed_units(first, UNITS_PER_SECOND);
    if (second_end.over()) second_ran = elapsed_units(second, UNITS_PER_SECOND);
    if (looks % 100 == 99) sleep_ms(1);
  }
  EXPECT_GE(first_ran, 307);
  EXPECT_LT(first_ran, 307 + 40);
  EXPECT_GE(second_ran, 307);
  EXPECT_LT(second_ran, 307 + 40);
}

// A length in milliseconds: a quarter second, not a second or none.
TEST(PhaseMoment, ALengthInMillisecondsEndsThatLongAfterTheStart) {
  IntervalClock clock;
  const PhaseMoment end(clock, Milliseconds{250});
  int32_t ran = -1;
  for (int looks = 0; looks < 4000 && ran < 0; ++looks) {
    if (end.over()) ran = elapsed_units(clock, UNITS_PER_SECOND);
    sleep_ms(1);
  }
  EXPECT_GE(ran, 256);
  EXPECT_LT(ran, 256 + 40);
}

TEST(PhaseMoment, APhaseOfNoLengthIsOverAtOnce) {
  IntervalClock clock;
  EXPECT_TRUE(PhaseMoment(clock, Milliseconds{0}).over());
  EXPECT_FALSE(PhaseMoment(clock, Milliseconds{3600000}).over());
}

}  // namespace

}  // namespace throva
