#include "net/carry_over.h"

#include <gtest/gtest.h>

#include <string>

namespace throva {

namespace {

std::string take_all(CarryOver* carry, int piece) {
  std::string out;
  char bytes[64];
  for (int n; (n = carry->take(bytes, piece)) > 0;) out.append(bytes, static_cast<size_t>(n));
  return out;
}

// Bytes come out in the order they were kept, in pieces of any size, also
// when a keep has to move what is left to the front to make room; what
// does not fit is refused whole and changes nothing.
TEST(CarryOver, KeepsBytesInOrderAndRefusesWhatDoesNotFit) {
  CarryOver carry(10);
  ASSERT_TRUE(carry.ready());
  EXPECT_TRUE(carry.empty());
  ASSERT_TRUE(carry.keep("abcdefgh", 8));
  char two[2];
  ASSERT_EQ(carry.take(two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "ab");
  // 6 kept, room for 4 more, but only 2 at the end: moved to the front.
  ASSERT_TRUE(carry.keep("ijkl", 4));
  EXPECT_EQ(carry.size(), 10);
  EXPECT_FALSE(carry.keep("m", 1));
  EXPECT_EQ(take_all(&carry, 3), "cdefghijkl");
  EXPECT_TRUE(carry.empty());
  EXPECT_EQ(carry.take(two, 2), 0);

  ASSERT_TRUE(carry.keep("0123456789", 10));
  carry.clear();
  EXPECT_TRUE(carry.empty());
  EXPECT_TRUE(carry.keep("xy", 2));
  EXPECT_EQ(take_all(&carry, 1), "xy");
}

}  // namespace

}  // namespace throva
