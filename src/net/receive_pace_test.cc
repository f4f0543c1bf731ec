#include "net/receive_pace.h"

#include <gtest/gtest.h>

namespace throva {

TEST(ReceivePace, PausesForItsBytesOnlyWhereDataFlowsFast) {
  struct Case {
    int64_t bytes, elapsed_ns;
    bool wait;
    int64_t pause_ns;
  } cases[] = {
      {0, 20000, true, 0},             // nothing came: wait on the socket
      {8192, 0, true, 0},              // no time told: wait
      {8192, 20000, false, 40000},     // 8k in 20 us: 16k in 40 us
      {16384, 100000, false, 100000},  // the longest pause still paced
      {16384, 100001, true, 0},        // slower than that: wait
      {1024, 1000000, true, 0},        // a datagram a millisecond: wait
      {65536, 4000, false, 0},         // faster than the shortest pause: read at once
      {65536, 20000, false, 5000},     // the shortest pause
  };
  for (const Case& c : cases) {
    const PaceStep step = pace_after(c.bytes, c.elapsed_ns);
    EXPECT_EQ(step.wait, c.wait) << c.bytes << " bytes in " << c.elapsed_ns << " ns";
    EXPECT_EQ(step.pause_ns, c.pause_ns) << c.bytes << " bytes in " << c.elapsed_ns << " ns";
  }
}

}  // namespace throva
