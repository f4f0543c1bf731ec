#include "udp/arrival_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace throva {

namespace {

constexpr int64_t MS = 1000000;

struct Arrival {
  uint32_t number;
  int64_t sent_ms, arrived_ms;
  bool counted;  // what arrive() says: false for a duplicate
};

// Every figure is known exactly: the jitter moves by a sixteenth of each
// change of transit, so one change of 16 ms makes it 1 ms, and a steady
// transit after it takes a sixteenth of that off again.
TEST(ArrivalOrder, CountsReorderedDuplicatedLostAndDelayedDatagramsExactly) {
  const uint32_t top = 0xFFFFFFFFu;
  const struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    uint32_t reordered, duplicates;
    double jitter_ms;
  } cases[] = {
      {"in order, steady",
       {{0, 0, 10, true}, {1, 1, 11, true}, {2, 2, 12, true}, {3, 3, 13, true}},
       0,
       0,
       0},
      // 1 comes 16 ms late, after 2; 3 keeps that transit.
      {"out of order and delayed",
       {{0, 0, 10, true}, {2, 2, 12, true}, {1, 1, 27, true}, {3, 3, 29, true}},
       1,
       0,
       0.9375},
      // A duplicate counts once, out of order or not, and no jitter.
      {"duplicated",
       {{0, 0, 10, true}, {1, 1, 11, true}, {1, 1, 12, false}, {2, 2, 12, true}, {0, 0, 40, false}},
       0,
       2,
       0},
      // Lost datagrams are neither; 4 and 5 come 16 ms later than the rest.
      {"lost and delayed",
       {{0, 0, 10, true}, {1, 1, 11, true}, {4, 4, 30, true}, {5, 5, 31, true}},
       0,
       0,
       0.9375},
      // Two changes of 16 ms each way.
      {"delayed once, then not",
       {{0, 0, 10, true}, {1, 1, 27, true}, {2, 2, 12, true}},
       0,
       0,
       1.9375},
      // Numbers go on past 2^32.
      {"numbers past 2^32",
       {{top - 1, 0, 10, true}, {top, 1, 11, true}, {0, 2, 12, true}, {1, 3, 13, true}},
       0,
       0,
       0},
      {"out of order across 2^32",
       {{top, 0, 10, true}, {1, 2, 12, true}, {0, 1, 11, true}, {0, 1, 11, false}},
       1,
       1,
       0},
      // A number the window no longer holds is out of order, never a
      // duplicate: it cannot be told.
      {"behind the window",
       {{5, 0, 10, true},
        {5 + ArrivalOrder::WINDOW, 1, 11, true},
        {5, 0, 10, true},
        {5, 0, 10, true}},
       2,
       0,
       0},
      // The last number the window holds is still told apart.
      {"at the window's edge",
       {{10, 0, 10, true},
        {10 + ArrivalOrder::WINDOW - 1, 1, 11, true},
        {10, 0, 10, false},
        {11, 0, 10, true},
        {11, 0, 10, false}},
       1,
       2,
       0},
      // Far ahead, numbers seen long ago are forgotten.
      {"a jump clears the window",
       {{0, 0, 10, true},
        {1, 1, 11, true},
        {200000, 2, 12, true},
        {200001, 3, 13, true},
        {200000 - 1, 4, 14, true}},
       1,
       0,
       0},
  };
  for (const Case& c : cases) {
    ArrivalOrder order;
    order.restart();
    for (size_t i = 0; i < c.arrivals.size(); ++i) {
      const Arrival& a = c.arrivals[i];
      EXPECT_EQ(order.arrive(a.number, a.sent_ms * MS, a.arrived_ms * MS), a.counted)
          << c.name << ", arrival " << i;
    }
    const OrderFigures f = order.figures();
    EXPECT_EQ(f.numbered, c.arrivals.size()) << c.name;
    EXPECT_EQ(f.reordered, c.reordered) << c.name;
    EXPECT_EQ(f.duplicates, c.duplicates) << c.name;
    EXPECT_DOUBLE_EQ(f.jitter_ms, c.jitter_ms) << c.name;
  }
}

// The sender's and the receiver's clocks need not agree, nor stay near
// each other: only changes of transit count, also across the wrap of a
// made-up time.
TEST(ArrivalOrder, JitterNeedsNoClocksInStep) {
  ArrivalOrder order;
  const int64_t far = INT64_MAX - 5 * MS;
  order.arrive(0, far, 3 * MS);
  order.arrive(1, far + 1 * MS, 4 * MS);
  order.arrive(2, far + 2 * MS, 21 * MS);  // 16 ms late, sent across the wrap below
  order.arrive(3, static_cast<int64_t>(static_cast<uint64_t>(far) + 10 * MS), 29 * MS);
  EXPECT_DOUBLE_EQ(order.figures().jitter_ms, 0.9375);
  order.restart();
  EXPECT_EQ(order.figures().numbered, 0u);
  EXPECT_EQ(order.figures().jitter_ms, 0);
}

}  // namespace

}  // namespace throva
