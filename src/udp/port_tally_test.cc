#include "udp/port_tally.h"

#include <gtest/gtest.h>

namespace throva {

namespace {

// The port that carried most of a phase's datagrams wins, not the latest
// one nor the one that came first; a restart forgets them all.
TEST(PortTally, TheBusiestPortOfThePhaseWins) {
  PortTally tally;
  EXPECT_EQ(tally.busiest(), 0);
  tally.add(tally.phase(), 4000, 10);
  EXPECT_EQ(tally.busiest(), 4000);
  tally.add(tally.phase(), 5000, 6);
  tally.add(tally.phase(), 5000, 6);   // 12 in all: more than 4000's
  tally.add(tally.phase(), 6000, 11);  // the latest, but fewer
  EXPECT_EQ(tally.busiest(), 5000);
  tally.add(tally.phase(), 0, 100);  // no port: nothing to send back to
  tally.add(tally.phase(), 7000, 0);
  EXPECT_EQ(tally.busiest(), 5000);
  const uint16_t before = tally.phase();
  tally.restart();
  EXPECT_EQ(tally.busiest(), 0);
  tally.add(before, 7000, 100);  // taken by the earlier phase's rule
  EXPECT_EQ(tally.busiest(), 0);
  tally.add(tally.phase(), 6000, 1);
  EXPECT_EQ(tally.busiest(), 6000);
}

// More ports than it keeps: each newcomer takes the place of the port
// that carried fewest, so a spray of ports never displaces the busiest,
// and a new port that goes on to carry most still wins.
TEST(PortTally, ASprayOfPortsLeavesTheBusiestInPlace) {
  PortTally tally;
  tally.add(tally.phase(), 4000, 1000);
  for (uint16_t port = 10000; port < 10000 + 10 * PortTally::PORTS; ++port)
    tally.add(tally.phase(), port, 50);
  EXPECT_EQ(tally.busiest(), 4000);
  tally.add(tally.phase(), 4000, 1);
  tally.add(tally.phase(), 20000, 2000);
  EXPECT_EQ(tally.busiest(), 20000);
  // A count at its limit stays there.
  tally.add(tally.phase(), 30000, UINT32_MAX);
  tally.add(tally.phase(), 30000, 5);
  EXPECT_EQ(tally.busiest(), 30000);
}

}  // namespace

}  // namespace throva
