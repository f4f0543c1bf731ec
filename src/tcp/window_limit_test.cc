#include "tcp/window_limit.h"

#include <gtest/gtest.h>

namespace {

// The readings of a sending phase of 32k blocks: its smallest and smoothed
// round trips, the kernel's clocks over the phase (busy, and of that held
// by the peer's receive window and by the sender's own buffer), and its
// figure, `bytes` over `seconds`.
struct Case {
  const char* path;
  int64_t min_rtt_us, rtt_us;
  int64_t busy_ms, rwnd_limited_ms, sndbuf_limited_ms;
  int64_t bytes;
  double seconds;
  bool held_back;
};

TEST(WindowLimit, Judgement) {
  const Case cases[] = {
      // Measured where the buffers were the limit: no bottleneck, or 1 %
      // loss each way (a queue-less path whose loss recovery keeps the
      // rate below window / round trip), or a 5 Mbit/s link at 300 ms,
      // just faster than the window. Autotuned buffers carried 9 % to 16
      // times more there.
      {"50 ms", 49069, 50385, 6084, 784, 620, 19070976, 6.033, true},
      {"50 ms, server side", 49099, 51016, 6088, 1160, 812, 18120704, 6.039, true},
      {"200 ms", 199072, 200359, 6344, 704, 448, 4521984, 6.141, true},
      {"300 ms", 299137, 300437, 6560, 700, 428, 2883584, 6.259, true},
      {"300 ms, 5 Mbit/s", 299111, 300626, 6432, 788, 288, 2850816, 6.133, true},
      {"50 ms, 1 % loss", 49000, 50707, 6060, 2236, 296, 11927552, 6.014, true},
      {"300 ms, 1 % loss", 299214, 301196, 6864, 2220, 244, 1835008, 6.565, true},
      // Measured where a link was the limit (autotuned buffers carried
      // 0-4 % more): a token bucket whose short queue the window hardly
      // fills, so the round trip grows little but the window never holds
      // the sender...
      {"300 ms, 3 Mbit/s", 299218, 316384, 6688, 0, 0, 2064384, 6.389, false},
      {"200 ms, 4 Mbit/s", 199305, 212695, 6592, 0, 0, 2883584, 6.394, false},
      {"50 ms, 16 Mbit/s", 49304, 53224, 6104, 0, 0, 11403264, 6.053, false},
      // ...a window that just matched the link...
      {"200 ms, 6 Mbit/s", 199214, 204389, 6328, 120, 604, 4030464, 6.128, false},
      // ...and a link with a deep queue, which the window fills and then
      // holds the sender; the queue lengthens the smoothed round trip and
      // the rate falls short of window / round trip.
      {"50 ms, 8 Mbit/s, deep queue", 50034, 102536, 6152, 12, 120, 5537792, 6.099, false},
      {"50 ms, 16 Mbit/s, deep queue", 49607, 61290, 6116, 516, 436, 11337728, 6.068, false},
      {"200 ms, 4 Mbit/s, deep queue", 200018, 241985, 6580, 1292, 436, 2785280, 6.381, false},
      {"300 ms, 2.6 Mbit/s, deep queue", 300129, 376953, 6688, 1200, 276, 1769472, 6.388, false},
      // The rules' edges: the window's share, the rate near window / round
      // trip through a queue, the rate with no queue, the round trip.
      {"share just under an eighth", 50000, 50500, 8000, 999, 0, 18000000, 6.0, false},
      {"share an eighth", 50000, 50500, 8000, 1000, 0, 18000000, 6.0, true},
      {"90 % of the window's rate, a queue", 50000, 70000, 6000, 3000, 0, 14160000, 6.0, true},
      {"just under 90 %, a queue", 50000, 70000, 6000, 3000, 0, 14100000, 6.0, false},
      {"60 %, no queue", 50000, 55000, 6000, 3000, 0, 9440000, 6.0, true},
      {"just under 60 %, no queue", 50000, 55000, 6000, 3000, 0, 9400000, 6.0, false},
      {"60 %, just a queue", 50000, 55100, 6000, 3000, 0, 9440000, 6.0, false},
      {"loopback", 5, 20, 6000, 600, 0, 12925827859, 6.0, false},
      {"LAN, 0.3 ms", 300, 310, 6000, 4800, 0, 2000000000, 6.0, false},
      {"just a real round trip, 1 ms", 1000, 1010, 6000, 3000, 0, 6 * 131072 * 1000, 6.0, true},
      {"no round trip known", 0, 0, 6000, 3000, 0, 1000000, 6.0, false},
      {"no busy time counted", 50000, 50500, 0, 0, 0, 18000000, 6.0, false},
  };
  for (const Case& c : cases) {
    // Readings of a socket that sent before: the phase's clocks are the
    // differences.
    TcpPathReading start, end;
    start.busy_us = 1000000;
    start.peer_window_limited_us = 150000;
    start.window_limited_us = 200000;
    end.busy_us = start.busy_us + c.busy_ms * 1000;
    end.peer_window_limited_us = start.peer_window_limited_us + c.rwnd_limited_ms * 1000;
    end.window_limited_us =
        start.window_limited_us + (c.rwnd_limited_ms + c.sndbuf_limited_ms) * 1000;
    end.min_rtt_us = c.min_rtt_us;
    end.rtt_us = c.rtt_us;
    const WindowVerdict verdict = judge_window(start, end, c.bytes, c.seconds, 131072);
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
