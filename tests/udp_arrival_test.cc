// UDP datagrams over links that reorder, duplicate and lose them: each
// receiving side's note on its arrivals (the client's under its result
// line for Rx, the server's under its Receiving line) says what the link
// was made to do. Both links are vde wirefilters, shaped at each end so
// that the filter is never the bottleneck (what it cannot take it drops,
// which is not what these links are for): one that draws each packet's
// delay from 15 to 35 ms, so that packets overtake each other, and one of
// a steady 25 ms that loses 1 % of packets and sends 1 % twice. The two run
// at once.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>

#include "process.h"
#include "sandbox.h"

namespace {

struct LinkRun {
  std::unique_ptr<DelayedLink> link;
  std::unique_ptr<Process> server, client;
};

// A 1k run over `link`; false where it cannot be shaped.
bool start(LinkRun* r) {
  if (!r->link->shape("20mbit")) return false;
  const std::string port = std::to_string(free_port_pair());
  r->server = std::make_unique<Process>(
      r->link->in_server({throva_binary(), "-s", "-u", "-K", "-p", port}));
  EXPECT_TRUE(r->server->wait_for_output("UDP server listening.\n", 10)) << r->server->whole_out();
  r->client = std::make_unique<Process>(
      r->link->in_client({throva_binary(), "-u", "-K", "-b", "1k", "-p", port, SERVER_IP}));
  return true;
}

struct Outputs {
  int status;
  std::string client, server;
};

Outputs finish(LinkRun* r) {
  Outputs o;
  o.status = r->client->wait_exit(60);
  r->server->wait_for_output("UDP server listening.\n", 10, 2);
  r->server->signal(SIGINT);
  r->server->wait_exit(10);
  o.client = r->client->whole_out();
  o.server = r->server->whole_out();
  std::printf("client:%s\nserver:%s\n", o.client.c_str(), o.server.c_str());
  return o;
}

// What one direction's note said; `found` false where there was none.
struct Arrivals {
  bool found = false;
  double jitter_ms = 0;
  double reordered = 0, duplicates = 0;
};

double count_in(const std::string& text, const std::string& what) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("([0-9,]+) " + what))) return 0;
  std::string digits = m[1];
  digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
  return std::stod(digits);
}

// The note on the line after `line` (a regex), which begins with `lead`.
Arrivals arrivals_after(const std::string& text, const std::string& line, const std::string& lead) {
  Arrivals a;
  std::smatch m;
  if (!std::regex_search(text, m,
                         std::regex(line + "[^\n]*\n(  [^\n]*\n)*  " + lead +
                                    "itter ([0-9]+\\.[0-9]{3}) ms([^\n]*)\\.\n")))
    return a;
  a.found = true;
  a.jitter_ms = std::stod(m[2]);
  const std::string rest = m[3];
  a.reordered = count_in(rest, "datagrams? out of order");
  a.duplicates = count_in(rest, "duplicates? not counted");
  return a;
}

// A direction's loss in percent, from the client's line: exact where a
// note gives it, else the whole number (then less than 0.05 points off);
// and about how many datagrams of 1k arrived, from its rate over the
// six-second phase.
struct Counts {
  double loss_percent = -1, arrived = 0;
};
Counts counts(const std::string& client, const std::string& direction) {
  Counts c;
  std::smatch m;
  if (std::regex_search(client, m, std::regex(" ([0-9.]+) KByte/s \\(([0-9]+)%\\) " + direction))) {
    c.arrived = std::stod(m[1]) * 6;
    c.loss_percent = std::stod(m[2]);
  }
  if (std::regex_search(client, m, std::regex(direction + " ([0-9.]+)% \\([0-9,]+ of ")))
    c.loss_percent = std::stod(m[1]);
  return c;
}

TEST(UdpArrivals, NotesSayWhatTheLinkDid) {
  LinkRun jittery, lossy;
  jittery.link = std::make_unique<DelayedLink>(25, 0, 0, 10);
  if (!jittery.link->ok()) GTEST_SKIP() << jittery.link->why_not();
  lossy.link = std::make_unique<DelayedLink>(25, 0, 1, 0, 1);
  if (!lossy.link->ok()) GTEST_SKIP() << lossy.link->why_not();
  if (!start(&jittery) || !start(&lossy)) GTEST_SKIP() << "cannot shape the link with tc tbf here";
  const Outputs j = finish(&jittery), l = finish(&lossy);
  ASSERT_EQ(j.status, 0) << j.client << j.server;
  ASSERT_EQ(l.status, 0) << l.client << l.server;

  // Delays drawn evenly from 15 to 35 ms: the transits of two datagrams
  // that arrive one after the other differ by 20/3 ms on average, and
  // never by 20 ms or more (the smoothed figure, of the last few dozen,
  // has read 3.8 to 7.6 ms); at about 2,400 datagrams a second, most
  // overtake others or are overtaken, and none is sent twice.
  const Arrivals rx = arrivals_after(j.client, "Packet size  1k bytes: ", "Rx: j");
  const Arrivals receiving = arrivals_after(j.server, "Receiving from client", "J");
  for (const auto& side : {std::make_pair("client Rx", rx), std::make_pair("server", receiving)}) {
    const Arrivals& a = side.second;
    ASSERT_TRUE(a.found) << side.first << "\n" << j.client << j.server;
    EXPECT_GT(a.jitter_ms, 2) << side.first;
    EXPECT_LT(a.jitter_ms, 20) << side.first;
    EXPECT_GT(a.reordered, 1000) << side.first;
    EXPECT_EQ(a.duplicates, 0) << side.first;
  }
  // Overtaken datagrams are not lost: at most those the count request
  // overtook in the last 20 ms of a phase (some 50 of 14,000).
  for (const char* direction : {"Tx", "Rx"}) {
    const Counts c = counts(j.client, direction);
    EXPECT_GE(c.loss_percent, 0) << direction << "\n" << j.client;
    EXPECT_LT(c.loss_percent, 1) << direction << "\n" << j.client;
  }

  // A steady delay: nothing overtakes, the jitter is the filter's own
  // (well under a millisecond); 1 % of what arrives is a duplicate, and
  // left out of the count, so the loss is the 1 % the link lost (not 0).
  const Arrivals rx_lossy = arrivals_after(l.client, "Packet size  1k bytes: ", "Rx: j");
  const Arrivals receiving_lossy = arrivals_after(l.server, "Receiving from client", "J");
  const Counts tx = counts(l.client, "Tx"), rx_counts = counts(l.client, "Rx");
  const struct {
    const char* side;
    const Arrivals& a;
    const Counts& c;
  } sides[] = {{"client Rx", rx_lossy, rx_counts}, {"server", receiving_lossy, tx}};
  for (const auto& s : sides) {
    SCOPED_TRACE(s.side);
    ASSERT_TRUE(s.a.found) << l.client << l.server;
    ASSERT_GT(s.c.arrived, 5000) << l.client;
    EXPECT_GT(s.a.duplicates, 0.005 * s.c.arrived) << l.client << l.server;
    EXPECT_LT(s.a.duplicates, 0.016 * s.c.arrived) << l.client << l.server;
    EXPECT_GT(s.c.loss_percent, 0.5) << l.client;
    EXPECT_LT(s.c.loss_percent, 1.6) << l.client;
    EXPECT_LT(s.a.reordered, 0.001 * s.c.arrived);
    EXPECT_LT(s.a.jitter_ms, 1);
  }
}

}  // namespace
