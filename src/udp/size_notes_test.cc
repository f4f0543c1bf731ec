#include "udp/size_notes.h"

#include <gtest/gtest.h>

#include <string>

#include "report/string_sink_test.h"

namespace {

std::string notes_of(const SizeFindings& found, int32_t size) {
  BenchmarkSettings settings;
  StringSink sink;
  LinePrinter printer(sink);
  ClientReport out(settings, printer);
  out.measured(Direction::Receive);
  report_size_notes(found, size, out);
  return sink.text;
}

// The two notes that account for most datagrams, the most first; a loss
// the whole number shows, with no host's drop to name, has none.
TEST(SizeNotes, TheTwoThatAccountForMostDatagrams) {
  SizeFindings lossy;  // 8k over a lossy path, this host's tap dropping most
  lossy.tx_measured = lossy.rx_measured = true;
  lossy.tx_sent = 10000, lossy.tx_received = 60;
  lossy.rx_sent = 20000, lossy.rx_received = 19990;
  lossy.tx_dropped = {90000, true, 90.0};
  lossy.rx_dropped = {2, false, 0.01};
  lossy.fragments = 6, lossy.mtu = 1500;
  EXPECT_EQ(notes_of(lossy, 8192),
            " Rx.\n  8k datagrams cross this path as 6 IP fragments (MTU 1500): a lost fragment "
            "loses its datagram.\n"
            "  90.0% of the datagrams (about 90,000) were dropped by this host's send queue, not "
            "sent.\n");

  SizeFindings hidden;  // 0.81 % lost shows as 0 %
  hidden.tx_measured = hidden.rx_measured = true;
  hidden.tx_sent = hidden.tx_received = 5000;
  hidden.rx_sent = 10000, hidden.rx_received = 9919;
  EXPECT_EQ(notes_of(hidden, 1024), " Rx.\n  Loss: Rx 0.81% (81 of 10,000).\n");

  SizeFindings refused;  // 32k over a slow link's short queue; the Rx lost a few
  refused.tx_refused = true;
  refused.refused_fragments = 23;
  refused.rx_measured = true;
  refused.rx_sent = 1000, refused.rx_received = 992;
  refused.rx_dropped = {5, false, 0.5};
  refused.fragments = 23, refused.mtu = 1500;
  EXPECT_EQ(notes_of(refused, 32768),
            " Rx.\n  Tx not measured: this host's queue refused every datagram: its 23 fragments "
            "exceed the queue.\n"
            "  32k datagrams cross this path as 23 IP fragments (MTU 1500): a lost fragment loses "
            "its datagram.\n");

  // A path reported smaller than this host's MTU (by a router, or a
  // forger): said where it splits the datagrams further, even those that
  // leave whole; not where it splits them no more than they leave.
  SizeFindings smaller;
  smaller.tx_measured = true;
  smaller.tx_sent = 1000, smaller.tx_received = 900;
  smaller.fragments = 1, smaller.mtu = 1500, smaller.path_mtu = 576;
  EXPECT_EQ(notes_of(smaller, 1024),
            " Rx.\n  1k datagrams go as 1 IP packet at this host's MTU 1500, as 2 at the path's "
            "reported 576.\n");
  smaller.fragments = 6;
  EXPECT_EQ(notes_of(smaller, 8192),
            " Rx.\n  8k datagrams go as 6 IP packets at this host's MTU 1500, as 15 at the path's "
            "reported 576.\n");
  smaller.path_mtu = 1400;  // 8k: 6 fragments at either
  EXPECT_EQ(notes_of(smaller, 8192),
            " Rx.\n  8k datagrams cross this path as 6 IP fragments (MTU 1500): a lost fragment "
            "loses its datagram.\n");

  SizeFindings whole;  // exactly 5 %, unfragmented: nothing to add
  whole.tx_measured = true;
  whole.tx_sent = 1000, whole.tx_received = 950;
  EXPECT_EQ(notes_of(whole, 1024), " Rx.\n");
}

}  // namespace
