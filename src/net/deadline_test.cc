#include "net/deadline.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "net/loopback_pair_test.h"
#include "platform/counter.h"

namespace {

// A loop's wakes with nothing moved: it waits on until the wakes have
// lasted the silence limit, or gives up at once past its deadline; either
// way the connection is shut down, so the peer hears the end.
TEST(Deadline, QuietWakesGiveUpOnTheSilenceLimitOrTheDeadlineFirst) {
  int64_t now = 0;
  ASSERT_TRUE(read_counter(&now));
  const struct {
    const char* name;
    int64_t deadline;
    int64_t silence_ms;
    int wakes_waited;  // wakes that go on before the end
    Ending end;
  } cases[] = {
      {"no deadline, three seconds of silence", NO_DEADLINE, 3000, 2, Ending::PeerSilent},
      {"a deadline still ahead", now + (INT64_C(1) << 40), 2000, 1, Ending::PeerSilent},
      {"a silence limit of one wake", NO_DEADLINE, 1000, 0, Ending::PeerSilent},
      {"past the deadline, silence left", now - 1, 60000, 0, Ending::PastDeadline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair p;
    ASSERT_GE(p.left, 0);
    int quiet_wakes = 0;
    for (int i = 0; i < c.wakes_waited; ++i)
      ASSERT_TRUE(after_quiet_wake(p.left, c.deadline, c.silence_ms, &quiet_wakes).moved());
    EXPECT_EQ(quiet_wakes, c.wakes_waited);
    const Outcome end = after_quiet_wake(p.left, c.deadline, c.silence_ms, &quiet_wakes);
    EXPECT_EQ(end.ending, c.end);
    char byte = 0;
    EXPECT_EQ(recv(p.right, &byte, 1, 0), 0);  // shut down: the peer reads the end
  }
}

TEST(Deadline, ThePhaseIsCutOffItsLengthAndOverrunAfterItsStart) {
  int64_t frequency = 0;
  ASSERT_TRUE(read_counter_frequency(&frequency));
  Timing timing;
  timing.phase_seconds = 2;
  timing.overrun_ms = 3000;
  EXPECT_EQ(phase_cut_off(1000, timing), 1000 + 5 * frequency);
  EXPECT_FALSE(past_deadline(NO_DEADLINE));
  EXPECT_TRUE(past_deadline(0));
  EXPECT_FALSE(past_deadline_at(NO_DEADLINE, INT64_MAX));
  EXPECT_FALSE(past_deadline_at(1000, 1000));
  EXPECT_TRUE(past_deadline_at(1000, 1001));
  // Silent for exactly the limit is not yet too long.
  EXPECT_FALSE(silent_too_long(0, 2 * frequency, frequency, 2000));
  EXPECT_TRUE(silent_too_long(0, 2 * frequency + 1, frequency, 2000));
}

}  // namespace
