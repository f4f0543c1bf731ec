#include "udp/size_notes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "report/client_report.h"
#include "report/string_sink_test.h"

namespace throva {

namespace {

std::string notes_of(const SizeFindings& found, int32_t size) {
  BenchmarkSettings settings;
  StringSink sink;
  LinePrinter printer(sink);
  ClientReport out(settings, printer);
  DirectionResult rx(Direction::Receive, 1024, 1024);
  rx.notes = size_notes(found, size);
  out.result(rx);
  return sink.text;
}

// The notes printed, in their order, each by a letter: L the exact loss,
// S this host's send queue, B its receive buffer, R its reassembly buffer,
// F fragmentation, A the Rx arrivals.
std::string kinds_of(const std::string& text) {
  std::istringstream lines(text);
  std::string line, kinds;
  std::getline(lines, line);  // the result line's end
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
    EXPECT_LE(line.size(), 100u) << line;
    kinds += line.find("Loss: ") != std::string::npos              ? 'L'
             : line.find("send queue") != std::string::npos        ? 'S'
             : line.find("receive buffer") != std::string::npos    ? 'B'
             : line.find("reassembly buffer") != std::string::npos ? 'R'
             : line.find("IP fragments") != std::string::npos      ? 'F'
             : line.find("Rx: jitter") != std::string::npos        ? 'A'
                                                                   : '?';
  }
  return kinds;
}

// What a size found: both directions measured, with these counts.
SizeFindings both(uint32_t tx_sent, uint32_t tx_received, uint32_t rx_sent, uint32_t rx_received) {
  SizeFindings f;
  f.tx_measured = f.rx_measured = true;
  f.tx_sent = tx_sent, f.tx_received = tx_received;
  f.rx_sent = rx_sent, f.rx_received = rx_received;
  return f;
}

// At most three notes: the exact loss always where a whole number is half
// a point off or more, and first; this host's own drops, the most first,
// before everything else; then a smaller hidden loss, then fragmentation.
TEST(SizeNotes, WhichNotesPrintAndInWhatOrder) {
  const SocketDrops none;
  const SocketDrops queue{90000, true, 90.0}, buffer{2, false, 0.01}, reassembly{7000, true, 70.0};
  struct Case {
    const char* kind;
    SizeFindings found;
    SocketDrops tx_dropped, rx_dropped, rx_unassembled;
    int fragments;
    const char* printed;
  } cases[] = {
      // 8k over a lossy long path: Rx 82.70 % shows as 82 %, the
      // sender's queue and fragmentation besides.
      {"line off, a host drop, fragments", both(10000, 9000, 10000, 1730), queue, none, none, 6,
       "LSF"},
      // The client's own reassembly buffer took 70 % of the server's
      // datagrams: it is said, fragmentation gives way.
      {"line off, two host drops, fragments", both(10000, 9000, 10000, 1730), queue, none,
       reassembly, 6, "LSR"},
      {"reassembly heavier than the queue",
       both(10000, 9000, 10000, 1730),
       {100, true, 1.0},
       none,
       reassembly,
       6,
       "LRS"},
      {"line off and three host drops: the lightest gives way", both(10000, 9000, 10000, 1730),
       queue, buffer, reassembly, 6, "LSR"},
      // A receive buffer's share is of the few that arrived: 66.8 % of
      // them is 1,260 datagrams, fewer than the reassembly buffer's 82,000
      // (37 % of those sent), which then prints.
      {"the drop of more datagrams first, whatever its share",
       both(144841, 5934, 219780, 626),
       {448000, true, 75.6},
       {1260, false, 66.8},
       {82000, true, 37.0},
       6,
       "LSR"},
      {"three host drops, a small hidden loss gives way", both(10000, 9970, 10000, 10000), queue,
       buffer, reassembly, 6, "SRB"},
      {"two host drops and a small hidden loss, fragments give way",
       both(10000, 9970, 10000, 10000), queue, buffer, none, 6, "LSB"},
      {"a small hidden loss before fragments", both(10000, 9970, 10000, 10000), none, none, none, 6,
       "LF"},
      {"the whole number shows it: fragments only", both(10000, 9500, 10000, 10000), none, none,
       none, 6, "F"},
      {"unfragmented, the whole number shows it", both(1000, 950, 1000, 1000), none, none, none, 1,
       ""},
      {"less than 0.05 points hidden", both(100000, 99960, 1000, 1000), none, none, none, 1, ""},
      {"Tx alone measured, line off",
       [] {
         SizeFindings f;
         f.tx_measured = true;
         f.tx_sent = 903, f.tx_received = 890;
         return f;
       }(),
       none, none, none, 1, "L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SizeFindings f = c.found;
    f.tx_dropped = c.tx_dropped, f.rx_dropped = c.rx_dropped, f.rx_unassembled = c.rx_unassembled;
    f.fragments = c.fragments, f.mtu = c.fragments > 1 ? 1500 : -1;
    const std::string text = notes_of(f, 8192);
    EXPECT_EQ(kinds_of(text), c.printed) << text;
  }
}

// The Rx arrivals' note comes last, and gives way to any other: it says
// how datagrams came, the others where they went.
TEST(SizeNotes, ArrivalsComeLast) {
  const SocketDrops none;
  const struct {
    const char* kind;
    SizeFindings found;
    OrderFigures order;
    SocketDrops tx_dropped;
    int fragments;
    const char* printed;
  } cases[] = {
      {"arrivals alone", both(1000, 1000, 1000, 1000), {1000, 12, 0, 0.5}, none, 1, "A"},
      {"a jitter of 0.01 ms", both(1000, 1000, 1000, 1000), {1000, 0, 0, 0.01}, none, 1, "A"},
      {"less jitter, nothing else",
       both(1000, 1000, 1000, 1000),
       {1000, 0, 0, 0.0099},
       none,
       1,
       ""},
      {"after the loss and fragments",
       both(10000, 9970, 10000, 10000),
       {10000, 0, 3, 0},
       none,
       6,
       "LFA"},
      {"given way to three others",
       both(10000, 9000, 10000, 9970),
       {9970, 40, 0, 2.5},
       {90000, true, 90.0},
       6,
       "LSF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    SizeFindings f = c.found;
    f.rx_order = c.order;
    f.tx_dropped = c.tx_dropped;
    f.fragments = c.fragments, f.mtu = c.fragments > 1 ? 1500 : -1;
    EXPECT_EQ(kinds_of(notes_of(f, 8192)), c.printed) << notes_of(f, 8192);
  }
}

// The texts themselves, for one result with three notes.
TEST(SizeNotes, ThreeNotesInFull) {
  SizeFindings lossy = both(10000, 9000, 20000, 3460);
  lossy.tx_dropped = {90000, true, 90.0};
  lossy.rx_unassembled = {14000, true, 70.0};
  lossy.fragments = 6, lossy.mtu = 1500;
  EXPECT_EQ(notes_of(lossy, 8192),
            " 1024 Byte/s Rx.\n  Loss: Rx 82.70% (16,540 of 20,000).\n"
            "  90.0% of the datagrams (about 90,000) were dropped by this host's send queue, not "
            "sent.\n"
            "  Fragments of about 14,000 datagrams were dropped by this host's full reassembly "
            "buffer.\n");
}

// A Tx that its host's queue refused whole accounts for every datagram of
// the direction; a path reported smaller than this host's MTU is said in
// the fragments note.
TEST(SizeNotes, ARefusedTxAndASmallerPath) {
  SizeFindings refused;  // 32k over a slow link's short queue; the Rx lost a few
  refused.tx_refused = true;
  refused.refused_fragments = 23;
  refused.rx_measured = true;
  refused.rx_sent = 1000, refused.rx_received = 992;
  refused.rx_dropped = {5, false, 0.5};
  refused.fragments = 23, refused.mtu = 1500;
  EXPECT_EQ(notes_of(refused, 32768),
            " 1024 Byte/s Rx.\n  Loss: Rx 0.80% (8 of 1,000).\n"
            "  Tx not measured: this host's queue refused every datagram: its 23 fragments "
            "exceed the queue.\n"
            "  0.50% of arrivals (5) were dropped by this host's own full receive buffer.\n");

  // A path reported smaller than this host's MTU (by a router, or a
  // forger): said where it splits the datagrams further, even those that
  // leave whole; not where it splits them no more than they leave.
  SizeFindings smaller;
  smaller.tx_measured = true;
  smaller.tx_sent = 1000, smaller.tx_received = 900;
  smaller.fragments = 1, smaller.mtu = 1500, smaller.path_mtu = 576;
  EXPECT_EQ(notes_of(smaller, 1024),
            " 1024 Byte/s Rx.\n  1k datagrams go as 1 IP packet at this host's MTU 1500, as 2 at "
            "the path's reported 576.\n");
  smaller.fragments = 6;
  EXPECT_EQ(notes_of(smaller, 8192),
            " 1024 Byte/s Rx.\n  8k datagrams go as 6 IP packets at this host's MTU 1500, as 15 at "
            "the path's reported 576.\n");
  smaller.path_mtu = 1400;  // 8k: 6 fragments at either
  EXPECT_EQ(notes_of(smaller, 8192),
            " 1024 Byte/s Rx.\n  8k datagrams cross this path as 6 IP fragments (MTU 1500): a lost "
            "fragment loses its datagram.\n");
}

}  // namespace

}  // namespace throva
