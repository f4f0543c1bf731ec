#include "udp/loss.h"

#include <gtest/gtest.h>

namespace {

TEST(Loss, Percentages) {
  struct Case {
    uint32_t sent, received;
    long loss;
  } cases[] = {
      {1000, 1000, 0},  {1000, 500, 50},   {3, 2, 33},         {1000, 0, 100},
      {0, 0, 0},        {0, 7, 0},         {100, 150, 0},      // nothing sent; strays
      {100000000, 0, 100},                 // would wrap in 32 bits
      {UINT32_MAX, 1, 99},
  };
  for (const auto& c : cases)
    EXPECT_EQ(loss_percent(c.sent, c.received), c.loss) << c.sent << " " << c.received;
}

}  // namespace
