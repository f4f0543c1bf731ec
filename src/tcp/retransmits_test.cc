// A sending phase's retransmissions from two readings of its socket: the
// counts between them, across the counters' 32-bit wrap, and unknown
// where the system does not tell.
#include "tcp/retransmits.h"

#include <gtest/gtest.h>

namespace throva {

namespace {

TcpPathReading reading(int64_t sent, int64_t retransmitted) {
  TcpPathReading r;
  r.data_segments_sent = sent;
  r.retransmitted_segments = retransmitted;
  return r;
}

TEST(Retransmits, CountedBetweenTheReadings) {
  const struct {
    const char* what;
    TcpPathReading start, end;
    int64_t segments, sent;
  } cases[] = {
      {"a lossy phase", reading(1000, 7), reading(5321, 19), 12, 4321},
      {"none sent again", reading(10, 0), reading(4010, 0), 0, 4000},
      {"across the wrap", reading(0xFFFFFF00, 0xFFFFFFFE), reading(0x100, 3), 5, 0x200},
      {"not told", reading(-1, -1), reading(-1, -1), -1, 0},
      {"told at one end only", reading(-1, -1), reading(50, 1), -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Retransmits r = retransmits_between(c.start, c.end);
    EXPECT_EQ(r.segments, c.segments);
    EXPECT_EQ(r.sent, c.sent);
  }
}

}  // namespace

}  // namespace throva
