#include "tcp/window_limit.h"

#include <gtest/gtest.h>

namespace {

// Readings of a six-second sending phase: the smallest round trip, the
// share of the busy time held by the window, the bytes sent, and the
// smoothed round trip as a multiple of the smallest.
struct Case {
  const char* path;
  int64_t min_rtt_us;
  double limited_share;
  int64_t bytes;
  bool held_back;
  double queued = 2;
};

TEST(WindowLimit, Judgement) {
  const Case cases[] = {
      // Measured over a 50 ms round trip with no bottleneck: 3 MiB/s, what
      // 128 KiB per round trip carries.
      {"50 ms, no bottleneck", 49051, 0.25, 19005440, true},
      {"50 ms, no bottleneck, server side", 49084, 0.32, 18186240, true},
      // Measured behind an 8 Mbit/s bottleneck on the same path: its queue
      // lengthens the smoothed round trip, not the smallest one.
      {"50 ms, 8 Mbit/s bottleneck", 49353, 0.013, 5799936, false},
      {"50 ms, rate far below the window's", 49000, 0.9, 6000000, false},
      {"50 ms, window seldom the limit, a standing queue", 49000, 0.1, 19000000, false},
      // Measured over a 50 ms path losing 1 % each way: loss recovery
      // counts as the congestion window's time, and the buffers still
      // hold the phase back (1.8 MByte/s where they allow 2.6).
      {"50 ms, 1 % loss, no queue", 50100, 0.04, 11000000, true, 1.1},
      {"50 ms, 1 % loss, just past 60 % of the window's", 50000, 0.04, 9500000, true, 1.2},
      {"50 ms, no queue, rate far below the window's", 50000, 0.04, 6000000, false, 1.05},
      // Measured over loopback: round trips of microseconds.
      {"loopback", 5, 0.1, 12925827859, false},
      {"LAN, 0.3 ms", 300, 0.8, 2000000000, false},
      {"just a real round trip, 1 ms", 1000, 0.5, 6 * 131072 * 1000, true},
      {"no round trip known", 0, 0.5, 1000000, false},
  };
  for (const Case& c : cases) {
    TcpPathReading start, end;
    start.busy_us = 1000000;
    start.window_limited_us = 200000;
    end.busy_us = start.busy_us + 6000000;
    end.window_limited_us =
        start.window_limited_us + static_cast<int64_t>(6000000 * c.limited_share);
    end.min_rtt_us = c.min_rtt_us;
    end.rtt_us = static_cast<int64_t>(static_cast<double>(c.min_rtt_us) * c.queued);
    const WindowVerdict verdict = judge_window(start, end, c.bytes, 6.0, 131072);
    EXPECT_EQ(verdict.held_back, c.held_back) << c.path;
  }
}

// Where the system gives no smallest round trip, the smoothed one stands in.
TEST(WindowLimit, SmoothedRoundTripWhenNoSmallest) {
  TcpPathReading start, end;
  end.busy_us = 6000000;
  end.window_limited_us = 3000000;
  end.rtt_us = 50000;
  const WindowVerdict verdict = judge_window(start, end, 18000000, 6.0, 131072);
  EXPECT_TRUE(verdict.held_back);
  EXPECT_DOUBLE_EQ(verdict.rtt_ms, 50.0);
}

}  // namespace
