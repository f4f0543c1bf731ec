#include "tcp/window_limit.h"

#include <gtest/gtest.h>

namespace throva {

namespace {

// The readings of a sending phase of 32k blocks: its smallest round trip,
// its smoothed round trip at the stop, the kernel's clocks over the phase
// (busy, and of that held by the peer's receive window and by the
// sender's own buffer), and its figure, `bytes` over `seconds`.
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
      // Measured where the buffers were the limit: no bottleneck, a 5
      // Mbit/s link at 300 ms (just faster than the window), or 1 % loss
      // each way (no queue, but loss recovery keeps the rate below window /
      // round trip). Autotuned buffers carried 9 % to 16 times more there.
      {"50 ms", 49035, 50307, 6068, 940, 676, 18907136, 6.018, true},
      {"50 ms, server side", 49037, 50405, 6092, 1184, 820, 18251776, 6.044, true},
      {"200 ms", 199068, 200280, 6384, 812, 404, 4554752, 6.188, true},
      {"300 ms", 299141, 305606, 6652, 748, 504, 2883584, 6.353, true},
      {"300 ms, 5 Mbit/s", 299108, 300298, 6588, 760, 404, 2883584, 6.287, true},
      {"300 ms, 5 Mbit/s, server side", 299152, 300446, 6556, 1056, 472, 2785280, 6.256, true},
      {"50 ms, 1 % loss", 49000, 51052, 6164, 2240, 244, 11763712, 6.114, true},
      {"50 ms, 1 % loss, server side", 49000, 50051, 6216, 2336, 136, 11010048, 6.166, true},
      {"300 ms, 1 % loss", 299206, 301341, 6636, 2084, 172, 1867776, 6.336, true},
      // Measured where a link was the limit (autotuned buffers carried
      // 0-4 % more): a token bucket whose short queue the window hardly
      // fills, at 70 % of window / round trip and with little queue, but
      // the window never holds the sender...
      {"300 ms, 3 Mbit/s", 299113, 316676, 6688, 0, 0, 2064384, 6.390, false},
      {"200 ms, 4 Mbit/s", 199224, 212168, 6384, 0, 0, 2785280, 6.184, false},
      {"50 ms, 16 Mbit/s", 49152, 52957, 6120, 0, 0, 11436032, 6.071, false},
      // ...a window that just matched the link...
      {"200 ms, 6 Mbit/s", 199122, 208403, 6328, 116, 628, 4030464, 6.127, false},
      // ...and links with a deep queue, which the window fills and then
      // holds the sender: the queue lengthens the round trip.
      {"50 ms, 8 Mbit/s, deep queue", 49802, 125338, 6260, 0, 140, 5865472, 6.207, false},
      {"50 ms, 16 Mbit/s, deep queue", 49143, 68618, 6092, 356, 836, 11272192, 6.044, false},
      {"200 ms, 4 Mbit/s, deep queue", 200393, 341917, 6372, 820, 760, 2686976, 6.169, false},
      {"300 ms, 2.6 Mbit/s, deep queue", 299569, 476987, 6768, 1084, 372, 1802240, 6.468, false},
      // The rules' edges: the window's share, the rate near window / round
      // trip through a queue, the rate with no queue, the round trip.
      {"share just under an eighth", 50000, 50500, 8000, 999, 0, 18000000, 6.0, false},
      {"share an eighth", 50000, 50500, 8000, 1000, 0, 18000000, 6.0, true},
      {"90 % of the window's rate, a queue", 50000, 70000, 6000, 3000, 0, 14160000, 6.0, true},
      {"just under 90 %, a queue", 50000, 70000, 6000, 3000, 0, 14100000, 6.0, false},
      {"60 %, no queue", 50000, 56250, 6000, 3000, 0, 9440000, 6.0, true},
      {"just under 60 %, no queue", 50000, 56250, 6000, 3000, 0, 9400000, 6.0, false},
      {"60 %, just a queue", 50000, 56300, 6000, 3000, 0, 9440000, 6.0, false},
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

}  // namespace throva
