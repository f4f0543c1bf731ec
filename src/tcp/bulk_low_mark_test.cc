#include "tcp/bulk_low_mark.h"

#include <gtest/gtest.h>

namespace throva {

namespace {

// The receiver's low mark goes only where the path keeps few bytes in
// flight: a loopback or a slow link, not a fast LAN or a long path whose
// figure the window bounds, nor a link that fills it seldom.
TEST(LowMark, OnlyWhereThePathKeepsFewBytesInFlight) {
  struct Case {
    const char* path;
    int64_t bytes_per_second, min_rtt_us;
    bool raised;
  };
  const Case cases[] = {
      {"loopback, 1k blocks", 600 << 20, 20, true},
      {"2 Mbit/s over 50 ms", 250000, 50000, true},
      {"1 Gbit/s LAN", 117 << 20, 100, true},
      {"10 Gbit/s LAN", 1100 << 20, 100, false},
      {"unshaped 50 ms path, window-bound", 2600000, 50000, false},
      {"in flight just past the room", 33 << 20, 1000, false},
      {"no round trip measured", 600 << 20, 0, false},
      {"nothing arrived", 0, 20, false},
      {"slower than 1 Mbit/s, 1 ms", 100000, 1000, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(low_mark_keeps_window(c.bytes_per_second, c.min_rtt_us), c.raised) << c.path;
}

}  // namespace

}  // namespace throva
