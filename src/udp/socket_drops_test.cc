#include "udp/socket_drops.h"

#include <gtest/gtest.h>

namespace throva {

namespace {

TEST(SocketDrops, FromTwoCounterReadingsAndThePhasesArrivals) {
  const struct {
    const char* kind;
    uint32_t start, end, arrivals, datagrams;
    int64_t dropped;
    bool estimated;
    double percent;
  } cases[] = {
      {"nothing dropped", 500, 500, 1000, 63000, 0, false, 0},
      {"counter from an earlier phase", 7000, 7000, 10, 10, 0, false, 0},
      {"one datagram per arrival: exact", 100, 350, 750, 750, 250, false, 25.0},
      // 167,645 coalesced packets of 59 datagrams each, on average.
      {"coalesced: estimated", 0, 167645, 500000, 29500000, 9891055, true, 25.1},
      {"uneven coalescing rounds", 10, 13, 2, 3, 5, true, 62.5},  // 1.5 per arrival: 4.5
      {"counter wrapped", 4294967000u, 200, 1000, 1000, 496, false, 33.2},
      {"no arrival to go by", 0, 40, 0, 0, 40, true, 100.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const SocketDrops d = socket_drops(c.start, c.end, c.arrivals, c.datagrams);
    EXPECT_EQ(d.datagrams, c.dropped);
    EXPECT_EQ(d.estimated, c.estimated);
    EXPECT_NEAR(d.percent, c.percent, 0.05);
  }
}

// A sending interface's dropped packets as datagrams: one each, or, for
// fragmented ones, a datagram per run of its fragments (an estimate); never
// more than were handed over; nothing to go by, nothing dropped.
TEST(SendDrops, PacketsAsDatagrams) {
  struct Case {
    uint32_t packets, handed_over;
    int fragments;
    int64_t datagrams;
    bool estimated;
    double percent;
  } cases[] = {
      {250, 1000, 1, 250, false, 25.0}, {600, 1000, 6, 100, true, 10.0},
      {601, 1000, 6, 101, true, 10.1},  {5000, 1000, 1, 1000, false, 100.0},
      {0, 1000, 1, 0, false, 0.0},      {10, 0, 1, 0, false, 0.0},
  };
  for (const auto& c : cases) {
    const SocketDrops d = send_drops(c.packets, c.handed_over, c.fragments);
    EXPECT_EQ(d.datagrams, c.datagrams) << c.packets;
    EXPECT_EQ(d.estimated, c.estimated) << c.packets;
    EXPECT_NEAR(d.percent, c.percent, 1e-9) << c.packets;
  }
}

// Fragments the reassembly buffer turned away, as datagrams: a run of
// fragments each, at most those lost; never more than the fragments that
// arrived and made no datagram, so that a reassembly given up that was not
// this phase's (an earlier phase's stale queue, found by a fragment of the
// same number) loses none of its datagrams; nothing for unfragmented ones.
TEST(ReassemblyDrops, FragmentsAsDatagrams) {
  struct Case {
    const char* kind;
    ReassemblyCounts phase;  // fragments, reassembled, given up
    int fragments;
    int64_t lost;
    uint32_t sent;
    int64_t datagrams;
    double percent;
  } cases[] = {
      {"a run of 6 per datagram", {12600, 2000, 600}, 6, 1000, 3000, 100, 100.0 / 30},
      {"a partial run rounds up", {12601, 2000, 601}, 6, 1000, 0, 101, 0.0},
      {"at most the lost", {18000, 2000, 6000}, 6, 50, 100, 50, 50.0},
      {"97 of 97 whole, one stale queue", {582, 97, 1}, 6, 0, 97, 0, 0.0},
      {"one lost, a stale queue given up", {582, 97, 1}, 6, INT64_MAX, 0, 0, 0.0},
      {"more given up than unassembled", {606, 100, 24}, 6, 10, 110, 1, 100.0 / 110},
      {"unfragmented", {600, 0, 600}, 1, 1000, 2000, 0, 0.0},
      {"nothing given up", {600, 0, 0}, 6, 1000, 2000, 0, 0.0},
      {"the largest counts, without a wrap", {0xFFFFFFFFu, 0x2AAAAAAAu, 5}, 6, 10, 20, 1, 5.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const SocketDrops d = reassembly_drops(c.phase, c.fragments, c.lost, c.sent);
    EXPECT_EQ(d.datagrams, c.datagrams);
    EXPECT_EQ(d.estimated, c.datagrams > 0);
    EXPECT_NEAR(d.percent, c.percent, 1e-9);
  }
}

// A sending phase whose queue refused every datagram: none taken, some
// refused; its fragments are why only where the queue held some of ours
// (the refused datagram's first ones) and a datagram is several packets.
TEST(QueueRefusal, EveryDatagramAndWhetherItsFragmentsAreWhy) {
  const struct {
    const char* kind;
    uint32_t sent, refusals;
    int64_t held;
    int fragments;
    bool every;
    int why;
  } cases[] = {
      {"32k on a 20 KB queue", 0, 39, 30000, 23, true, 23},
      {"some went whole", 1, 39, 30000, 23, false, 0},
      {"none refused (a firewall's failures)", 0, 0, 0, 23, false, 0},
      {"one packet each", 0, 40, 2000, 1, true, 0},
      {"the queue held none of ours", 0, 40, 0, 23, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const QueueRefusal r = queue_refusal(c.sent, c.refusals, c.held, c.fragments);
    EXPECT_EQ(r.every, c.every);
    EXPECT_EQ(r.fragments, c.why);
  }
}

}  // namespace

}  // namespace throva
