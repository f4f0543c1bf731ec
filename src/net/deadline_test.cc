#include "net/deadline.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "net/loopback_pair_test.h"
#include "platform/counter.h"

namespace throva {

namespace {

int64_t ms_since(int64_t start) {
  int64_t now = 0, frequency = 0;
  read_counter(&now);
  read_counter_frequency(&frequency);
  return (now - start) * 1000 / frequency;
}

// Whether the peer of `right`'s end was shut down: it reads the end.
bool shut_down(const LoopbackPair& p) {
  char byte = 0;
  return recv(p.right, &byte, 1, MSG_DONTWAIT) == 0;
}

int64_t receive_limit_ms(SocketHandle s) {
  timeval limit{};
  socklen_t length = sizeof limit;
  getsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVTIMEO, &limit, &length);
  return limit.tv_sec * 1000 + limit.tv_usec / 1000;
}

// A timed phase whose peer goes quiet: the connection's receives wake every
// wake_ms, and the watch gives up on the first of its silence limit
// (counted from the last time the peer was heard) and its cut-off (the
// phase's length and overrun from its mark), the connection shut down.
// Afterwards the connection is back on its silence limit.
TEST(Deadline, APhaseWatchGivesUpOnSilenceOrItsCutOffWhicheverComesFirst) {
  const struct {
    const char* name;
    int64_t overrun_ms, silence_ms;
    int64_t heard_until_ms;  // the peer is heard at every wake until then (the last a wake before)
    Ending end;
    int64_t least_ms, most_ms;  // when the watch gives up, from the mark
  } cases[] = {
      {"silent from the start", 5000, 100, 0, Ending::PeerSilent, 100, 2500},
      {"the cut-off first", 100, 5000, 0, Ending::PastDeadline, 100, 2500},
      {"heard for a while, then silent", 5000, 100, 150, Ending::PeerSilent, 200, 3000},
      {"heard, then cut off before the silence has run", 200, 5000, 100, Ending::PastDeadline, 200,
       3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair p;
    ASSERT_GE(p.left, 0);
    Timing timing;
    timing.phase_ms = 0;
    timing.overrun_ms = c.overrun_ms;
    timing.silence_ms = c.silence_ms;
    timing.wake_ms = 50;
    const IntervalClock clock;
    {
      PhaseWatch watch(p.left, clock, timing);
      ASSERT_TRUE(watch.wakes());
      EXPECT_LE(std::llabs(receive_limit_ms(p.left) - 50), 10);  // the system rounds to its ticks
      Outcome end = outcome::moved(0);
      char byte = 0;
      for (int i = 0; i < 200 && end.moved(); ++i) {
        ASSERT_EQ(receive_some(p.left, &byte, 1).ending, Ending::PeerSilent);  // a wake
        if (ms_since(clock.start) < c.heard_until_ms) {
          watch.heard();
          continue;
        }
        end = watch.after_wake();
      }
      EXPECT_EQ(end.ending, c.end);
      const int64_t took = ms_since(clock.start);
      EXPECT_GE(took, c.least_ms);
      EXPECT_LE(took, c.most_ms);
      EXPECT_TRUE(shut_down(p));
    }
    EXPECT_LE(std::llabs(receive_limit_ms(p.left) - c.silence_ms), 10);
  }
}

// A wait that is no timed phase has a bound alone: the peer is silent once
// it passes, however often it is heard meanwhile; a wait for a message of
// an open phase lasts until the phase's cut-off; a peer whose bytes come
// ends the wait at once.
TEST(Deadline, AWaitsWatchEndsAtItsBoundOrWhenThePeerSpeaks) {
  Timing timing;
  timing.phase_ms = 0;
  timing.overrun_ms = 400;
  timing.wake_ms = 50;
  const struct {
    const char* name;
    int64_t mark_ms_ago;  // -1: a bound of its own, 250 ms from now
    bool peer_speaks;
    Ending end;
    int64_t least_ms, most_ms;  // when the wait ends, from its start
  } cases[] = {
      {"a bound of its own", -1, false, Ending::PeerSilent, 250, 1500},
      {"until the cut-off of a phase begun before", 150, false, Ending::PeerSilent, 200, 1500},
      {"the peer speaks", -1, true, Ending::Moved, 0, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair p;
    ASSERT_GE(p.left, 0);
    if (c.peer_speaks) {
      ASSERT_EQ(send(p.right, "x", 1, 0), 1);
    }
    int64_t now = 0, frequency = 0;
    ASSERT_TRUE(read_counter(&now) && read_counter_frequency(&frequency));
    const WaitBound bound =
        c.mark_ms_ago < 0 ? wait_for(250, timing)
                          : wait_until_cut_off(now - c.mark_ms_ago * frequency / 1000, timing);
    PhaseWatch watch(p.left, bound);
    EXPECT_FALSE(watch.wakes());
    watch.heard();  // moves no bound
    const Outcome end = watch.until_readable();
    EXPECT_EQ(end.ending, c.end);
    const int64_t took = ms_since(bound.since);
    EXPECT_GE(took, c.least_ms);
    EXPECT_LE(took, c.most_ms);
    EXPECT_EQ(shut_down(p), !c.peer_speaks);
  }
}

TEST(Deadline, TheCutOffIsThePhasesLengthAndOverrunAfterItsMark) {
  int64_t frequency = 0;
  ASSERT_TRUE(read_counter_frequency(&frequency));
  Timing timing;
  timing.phase_ms = 2000;
  timing.overrun_ms = 3000;
  EXPECT_EQ(phase_cut_off(1000, timing), 1000 + 5 * frequency);
  // The same cut-off for a phase that measured its own time (1/1024 s).
  EXPECT_FALSE(ran_past_cut_off(-1, timing));
  EXPECT_FALSE(ran_past_cut_off(5 * 1024, timing));
  EXPECT_TRUE(ran_past_cut_off(5 * 1024 + 1, timing));
  timing.phase_ms = 0;
  timing.overrun_ms = 500;
  EXPECT_FALSE(ran_past_cut_off(512, timing));
  EXPECT_TRUE(ran_past_cut_off(513, timing));
}

}  // namespace

}  // namespace throva
