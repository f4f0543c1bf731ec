#include "udp/loss.h"

#include <gtest/gtest.h>

namespace throva {

namespace {

TEST(Loss, Percentages) {
  struct Case {
    uint32_t sent, received;
    long loss;
  } cases[] = {
      {1000, 1000, 0},     {1000, 500, 50}, {3, 2, 33},    {1000, 0, 100},
      {0, 0, 0},           {0, 7, 0},       {100, 150, 0},  // nothing sent; strays
      {100000000, 0, 100},                                  // would wrap in 32 bits
      {UINT32_MAX, 1, 99},
  };
  for (const auto& c : cases)
    EXPECT_EQ(loss_percent(c.sent, c.received), c.loss) << c.sent << " " << c.received;
}

// Whether the whole number hides enough to be worth a note: 0.05 points.
TEST(Loss, HiddenByRounding) {
  struct Case {
    uint32_t sent, received;
    bool hidden;
  } cases[] = {
      {10000, 9919, true},   // 0.81 % prints as 0 %
      {10000, 9995, true},   // 0.05 %: just enough
      {10000, 9996, false},  // 0.04 %
      {10000, 9448, true},   // 5.52 % prints as 5 %
      {10000, 9500, false},  // 5 % exactly
      {100000, 60, true},    // 99.94 % prints as 99 %
      {0, 0, false},        {100, 150, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(loss_hidden_by_rounding(c.sent, c.received), c.hidden) << c.sent << " " << c.received;
  EXPECT_NEAR(exact_loss_percent(10000, 9919), 0.81, 1e-9);
}

// IP packets per datagram: fits whole up to the MTU less 28 bytes; else
// fragments of the MTU less 20, rounded down to 8 bytes; an unknown MTU
// is one packet.
TEST(Loss, FragmentsPerDatagram) {
  struct Case {
    int32_t size;
    int mtu, fragments;
  } cases[] = {
      {1472, 1500, 1}, {1473, 1500, 2},   {1024, 1500, 1},   {2048, 1500, 2},
      {8192, 1500, 6}, {32768, 1500, 23}, {65507, 1500, 45}, {8192, 9000, 1},
      {8192, 1280, 7}, {8192, -1, 1},     {8192, 0, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fragments_per_datagram(c.size, c.mtu), c.fragments) << c.size << " " << c.mtu;
}

}  // namespace

}  // namespace throva
