// The note on what a TCP sending phase sent again. Over a lossy link each
// sender's note holds the segments its namespace's kernel counted as sent
// again; and the test support that takes the notes out of the texts that
// other tests hold whole (they come now and then over loopback too) takes
// out the notes and nothing else.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "process.h"
#include "sandbox.h"

namespace {

// The segments the namespace of process `pid` has sent again (Tcp
// RetransSegs of /proc/<pid>/net/snmp), or -1.
long retransmitted_segments(pid_t pid) {
  std::ifstream snmp("/proc/" + std::to_string(pid) + "/net/snmp");
  std::string names, values;
  while (std::getline(snmp, names) && std::getline(snmp, values)) {
    if (names.rfind("Tcp:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;)
      if (name == "RetransSegs") return std::stol(value);
  }
  return -1;
}

// A process in the namespace of `argv` (ip netns exec ... sleep) once it
// is in there: ip has joined the namespace before it runs the sleep.
bool in_its_namespace(Process& p) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream comm("/proc/" + std::to_string(p.pid()) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "sleep") return true;
    usleep(10000);
  }
  return false;
}

struct Note {
  bool found = false;
  double figure = 0;  // the phase's, in KByte/s
  long segments = 0, sent = 0;
  std::string share;
};

// The retransmission note that follows `line` in `text`: a regex ending
// where the result's line does, whose one group is the phase's figure.
Note note_after(const std::string& text, const std::string& line, const std::string& lead) {
  std::smatch m;
  Note note;
  if (!std::regex_search(
          text, m,
          std::regex(line + "\n  " + lead + " ([0-9,]+) of ([0-9,]+) segments \\(([^)]+)\\)\\.")))
    return note;
  const auto count = [](std::string digits) {
    digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
    return std::stol(digits);
  };
  note.found = true;
  note.figure = std::stod(m[1]);
  note.segments = count(m[2]);
  note.sent = count(m[3]);
  note.share = m[4];
  return note;
}

// One 8k run over a 20 ms round trip that drops 1 % of the packets each
// way: some two hundred segments of each sending phase are sent again. The
// kernel's count in each sender's namespace also holds what else its
// connection sent again: a lost control message, handshake or close (each
// of them lost 1 time in 100), so it may be a few above the note's; never
// below it.
TEST(RetransmitNote, IsTheKernelsCountOverALossyLink) {
  DelayedLink link(10, 0, 1);
  if (!link.ok()) GTEST_SKIP() << link.why_not();
  const std::string port = std::to_string(free_port_pair());
  Process server(link.in_server({throva_binary(), "-s", "-t", "-K", "-p", port}));
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10)) << server.whole_out();
  // The client's namespace, read through a process that outlives it.
  Process holder(link.in_client({"sleep", "120"}));
  ASSERT_TRUE(in_its_namespace(holder));
  const long client_before = retransmitted_segments(holder.pid());
  const long server_before = retransmitted_segments(server.pid());
  ASSERT_GE(client_before, 0);
  ASSERT_GE(server_before, 0);

  Process client(link.in_client({throva_binary(), "-t", "-K", "-b", "8k", "-p", port, SERVER_IP}));
  const int status = client.wait_exit(60);
  EXPECT_TRUE(server.wait_for_output("TCP server listening.\n", 10, 2));
  const long by_client = retransmitted_segments(holder.pid()) - client_before;
  const long by_server = retransmitted_segments(server.pid()) - server_before;
  server.signal(SIGINT);
  server.wait_exit(10);
  const std::string client_out = client.whole_out(), server_out = server.whole_out();
  ASSERT_EQ(status, 0) << client_out << server_out;

  const struct {
    const char* side;
    Note note;
    long kernel;
    std::string text;
  } sides[] = {
      {"client Tx",
       note_after(client_out, "Packet size  8k bytes:  ([0-9.]+) KByte/s Tx, [^\n]* Rx\\.",
                  "Tx retransmitted"),
       by_client, client_out},
      {"server Sending",
       note_after(server_out, "\nSending to client, packet size  8k \\.\\.\\.  ([0-9.]+) KByte/s",
                  "Retransmitted"),
       by_server, server_out},
  };
  for (const auto& s : sides) {
    SCOPED_TRACE(s.side);
    ASSERT_TRUE(s.note.found) << s.text;
    EXPECT_LE(s.note.segments, s.kernel) << s.text;
    EXPECT_GE(s.note.segments + 4, s.kernel) << s.text;
    // Of the segments the phase sent: full ones (1448 bytes) that carried
    // what its figure counts over the phase's six seconds or a little more
    // (its end waits for the last acknowledgement), those sent again
    // among them.
    const double carried = s.note.figure * 1024 * 6 / 1448;
    EXPECT_GT(static_cast<double>(s.note.sent), 0.95 * carried) << s.text;
    EXPECT_LT(static_cast<double>(s.note.sent), 1.5 * carried) << s.text;
    EXPECT_NEAR(std::stod(s.note.share),
                100.0 * static_cast<double>(s.note.segments) / static_cast<double>(s.note.sent),
                0.05)
        << s.text;
    std::printf("%s: retransmitted %ld of %ld segments, kernel %ld\n", s.side, s.note.segments,
                s.note.sent, s.kernel);
  }
}

// The notes on retransmissions and on arrivals come out with the line end
// that joins them to the text, after a client's closed result line and
// after a server's open Sending or Receiving line, at the text's end too;
// other notes and lines that only resemble a note stay.
TEST(TimingNotes, TakenOutOfTheTextsTestsHoldWhole) {
  const struct {
    const char* text;
    const char* kept;
  } cases[] = {
      {" 2.58 GByte/s Rx.\n  Tx retransmitted 4 of 360,443 segments (<0.01%).\nDone.\n",
       " 2.58 GByte/s Rx.\nDone.\n"},
      {" Rx.\n  Tx retransmitted 12 of 4,321 segments (0.28%).\n  Tx limited by THROVA's\n",
       " Rx.\n  Tx limited by THROVA's\n"},
      {"...  2.6 GByte/s\n  Retransmitted 1 of 9 segments (11.1%).\nDone.\nTCP server listening.\n",
       "...  2.6 GByte/s\nDone.\nTCP server listening.\n"},
      {"...  2.6 GByte/s\n  Retransmitted 1 of 9 segments (11.1%).", "...  2.6 GByte/s"},
      {"  Retransmitted 1 of 2 segments (50.0%).\nDone.\n", "Done.\n"},
      {" Rx.\n  Tx retransmitted many segments.\n  Retransmitted 1 of 2 segments (50.0%) again.\n",
       " Rx.\n  Tx retransmitted many segments.\n  Retransmitted 1 of 2 segments (50.0%) again.\n"},
      {"x\n   Retransmitted 1 of 2 segments (50.0%).\n",
       "x\n   Retransmitted 1 of 2 segments (50.0%).\n"},
      {" (0%) Rx.\n  Rx: jitter 0.012 ms.\nDone.\n", " (0%) Rx.\nDone.\n"},
      {" (0%) Rx.\n  Rx: jitter 1235 ms, 1 datagram out of order, 2 duplicates not counted.\n",
       " (0%) Rx.\n"},
      {"...  161.84 MByte/s\n  37.9% of arrivals (76,013) were dropped by this host's own full "
       "receive buffer.\n  Jitter 0.355 ms, 11,526 datagrams out of order.\nSending to",
       "...  161.84 MByte/s\n  37.9% of arrivals (76,013) were dropped by this host's own full "
       "receive buffer.\nSending to"},
      {"...  1.00 KByte/s\n  Jitter 0.355 ms.", "...  1.00 KByte/s"},
      {" Rx.\n  Jitter 0.355 ms, then more.\n  Rx: jitter 7.0 ms.\n",
       " Rx.\n  Jitter 0.355 ms, then more.\n  Rx: jitter 7.0 ms.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_timing_notes(c.text), c.kept) << c.text;
}

}  // namespace
