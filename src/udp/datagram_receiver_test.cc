#include "udp/datagram_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "net/block_buffer.h"
#include "net/datagram_head.h"
#include "net/datagram_send.h"
#include "net/sockets.h"
#include "report/report.h"
#include "report/string_sink_test.h"

namespace throva {

namespace {

// One receiver for the whole test program: its worker thread counts until
// the process ends. It binds loopback at a port the system picks.
BenchmarkSettings loopback_settings() {
  BenchmarkSettings s;
  s.local_address = htonl(INADDR_LOOPBACK);
  set_ports(&s, -1);  // the UDP port 0: any free one
  return s;
}
const BenchmarkSettings settings = loopback_settings();
// Never destroyed: its worker runs while the program exits.
DatagramReceiver& receiver = *new DatagramReceiver(settings);

uint16_t receiver_port() {
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  getsockname(static_cast<int>(receiver.socket()), reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

// Sends `count` datagrams of `size` bytes to the receiver, from `from`
// (a loopback address, host order) at a port the system picks; returns
// that port.
uint16_t send_to_receiver(int count, size_t size, uint32_t from = INADDR_LOOPBACK) {
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(from);
  bind(sender, reinterpret_cast<sockaddr*>(&local), sizeof local);
  socklen_t local_length = sizeof local;
  getsockname(sender, reinterpret_cast<sockaddr*>(&local), &local_length);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(receiver_port());
  const std::string datagram(size, 'x');
  for (int i = 0; i < count; ++i)
    sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
           sizeof to);
  close(sender);
  return ntohs(local.sin_port);
}

// Sends each of `datagrams` to the receiver from one loopback port.
void send_each(const std::vector<std::string>& datagrams) {
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(receiver_port());
  for (const std::string& d : datagrams)
    sendto(sender, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(sender);
}

// A datagram of `size` bytes with THROVA's head.
std::string numbered(uint32_t number, size_t size = 1000) {
  std::string d(size, 'x');
  write_datagram_head(&d[0], number, int64_t{number} * 1000000);
  return d;
}

// Starts the worker once; returns how long the wait for its socket took.
double start_once() {
  static const double seconds = [] {
    const auto start = std::chrono::steady_clock::now();
    if (start_detached_thread([](void*) { receiver.run(); }, nullptr, THREAD_STACK_SIZE) != 0)
      return -1.0;
    if (!receiver.wait_until_bound()) return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }();
  return seconds;
}

// The client starts as soon as the socket is bound: no polling sleep.
TEST(DatagramReceiver, BindsAndCountsWithoutAWait) {
  const double waited = start_once();
  ASSERT_GE(waited, 0.0) << "the receiver did not start";
  EXPECT_LT(waited, 0.9);  // a poll once a second would take about a second
  receiver.reset_tally();
  send_to_receiver(10, 700);
  for (int i = 0; i < 2000 && receiver.datagrams() < 10; ++i) usleep(1000);
  EXPECT_EQ(receiver.datagrams(), 10u);
  EXPECT_EQ(receiver.tallied_bytes(), 7000);
}

// A receive call that fails on every pass (here: a 10 ms time-out put on
// the socket from outside) makes one line per error code and one count per
// phase, not a line per call; a code already reported is only counted.
TEST(DatagramReceiver, FailedReceivesMakeAFewLinesPerPhase) {
  ASSERT_GE(start_once(), 0.0);
  receiver.reset_tally();
  const int s = static_cast<int>(receiver.socket());
  timeval brief{0, 10000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
  // The worker's receive under way began without the time-out: one
  // datagram ends it, and every receive after it fails.
  send_to_receiver(1, 1);
  usleep(100000);
  const auto phase = [&] {
    usleep(200000);
    BenchmarkSettings quiet;
    StringSink sink;
    LinePrinter printer(sink);
    Report out(quiet, printer);
    out.datagram_failures(receiver.phase_failures(), Direction::Receive);
    receiver.reset_tally();  // the next phase
    return sink.text;
  };
  const std::string first = phase(), second = phase();
  timeval none{0, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);

  const std::string code_line = "recvfrom(): error code " + std::to_string(EAGAIN) + "\n";
  ASSERT_EQ(first.rfind(code_line, 0), 0u) << first;
  EXPECT_NE(first.find("recvfrom() failed for ", code_line.size()), std::string::npos) << first;
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 2) << first;
  EXPECT_EQ(second.rfind("recvfrom() failed for ", 0), 0u) << second;
  EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1) << second;
}

// A receiving rate is taken from the first arrival to the last, without
// the first's bytes, where they lie at least half a phase apart.
TEST(DatagramReceiver, ArrivalSpanRunsFromTheFirstDatagramToTheLast) {
  ASSERT_GE(start_once(), 0.0);
  IntervalClock mark;
  receiver.reset_tally();
  usleep(100000);  // before the first datagram: not in the span
  for (int i = 0; i < 5; ++i) {
    send_to_receiver(1, 1000);
    usleep(75000);
  }
  for (int i = 0; i < 2000 && receiver.datagrams() < 5; ++i) usleep(1000);
  usleep(100000);                                               // after the last: not in it either
  const ArrivalSpan spread = receiver.arrival_span(mark, 400);  // half a phase: 0.2 s
  const int32_t since_mark = elapsed_units(mark, UNITS_PER_SECOND);
  EXPECT_EQ(spread.bytes, 4000);
  // Four gaps of 75 ms; the 0.2 s before the first and after the last left out.
  EXPECT_GT(spread.elapsed, 0.2 * UNITS_PER_SECOND);
  EXPECT_LT(spread.elapsed, since_mark - 0.15 * UNITS_PER_SECOND);
}

// A burst (its datagrams less than half a phase apart) is taken with all
// its bytes over the sender's phase: its length, however long before the
// burst the mark was or after it the reading is (a resent control message
// on either side), and never longer than the time since the mark. Here the
// phase is 0.3 s.
TEST(DatagramReceiver, ABurstIsTimedOverTheSendersPhase) {
  ASSERT_GE(start_once(), 0.0);
  constexpr int32_t PHASE = 300 * UNITS_PER_SECOND / 1000;
  struct Case {
    const char* name;
    int before_ms, after_ms;  // from the mark to the burst, from the burst to the reading
  } const cases[] = {
      {"a late start and a late reading left out", 100, 250},
      {"a late burst over the phase's length", 350, 50},
      {"never longer than the time since the mark", 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntervalClock mark;
    receiver.reset_tally();
    usleep(static_cast<useconds_t>(c.before_ms) * 1000);
    send_to_receiver(5, 1000);
    for (int i = 0; i < 2000 && receiver.datagrams() < 5; ++i) usleep(1000);
    usleep(static_cast<useconds_t>(c.after_ms) * 1000);
    const int32_t since_before = elapsed_units(mark, UNITS_PER_SECOND);
    const ArrivalSpan burst = receiver.arrival_span(mark, 300);
    const int32_t since_after = elapsed_units(mark, UNITS_PER_SECOND);
    EXPECT_EQ(burst.bytes, 5000);
    // The phase's length, or the time since the mark where that is shorter.
    EXPECT_GE(burst.elapsed, std::min(PHASE, since_before));
    EXPECT_LE(burst.elapsed, std::min(PHASE, since_after));
  }
}

// The port that carried most of the phase's counted datagrams: not the
// latest port, nor one whose datagrams the tally left out (another
// address's, or the peer's of another size, however many); a reset
// forgets it, and a reset that names no peer tallies no port.
TEST(DatagramReceiver, KnowsThePortThatCarriedMostOfThePhase) {
  ASSERT_GE(start_once(), 0.0);
  const auto counted = [](uint32_t datagrams, uint32_t strays) {
    for (int i = 0; i < 2000 && receiver.datagrams() + receiver.strays() < datagrams + strays; ++i)
      usleep(1000);
    return receiver.datagrams() == datagrams && receiver.strays() == strays;
  };
  receiver.reset_tally(htonl(INADDR_LOOPBACK), 100);
  EXPECT_EQ(receiver.busiest_port(), 0);
  const uint16_t most = send_to_receiver(5, 100);
  send_to_receiver(3, 100);                        // the latest of the peer's
  send_to_receiver(20, 1);                         // the peer's, another size
  send_to_receiver(20, 100, INADDR_LOOPBACK + 1);  // 127.0.0.2: not the peer
  ASSERT_TRUE(counted(8, 40));
  EXPECT_EQ(receiver.busiest_port(), most);

  receiver.reset_tally(htonl(INADDR_LOOPBACK), 100);
  EXPECT_EQ(receiver.busiest_port(), 0);
  receiver.reset_tally();
  send_to_receiver(3, 100);
  ASSERT_TRUE(counted(3, 0));
  EXPECT_EQ(receiver.busiest_port(), 0);
}

// A phase's tally takes only the peer's datagrams of the phase's size,
// from any of its ports (a NAT may change it); a third address's, or the
// peer's of any other size, are strays: neither they nor their bytes count.
TEST(DatagramReceiver, CountsOnlyThePeersDatagramsOfThePhasesSize) {
  ASSERT_GE(start_once(), 0.0);
  struct Case {
    const char* name;
    uint32_t from;  // host order
    size_t size;
    int count;  // few of the largest: the socket's buffer holds them all
    bool counts;
  } cases[] = {
      {"the peer's, of the phase's size", INADDR_LOOPBACK, 1000, 5, true},
      {"the peer's from another port", INADDR_LOOPBACK, 1000, 5, true},
      {"a third address's, of the phase's size", INADDR_LOOPBACK + 1, 1000, 5, false},
      {"a third address's, of the largest size", INADDR_LOOPBACK + 1, 65507, 1, false},
      {"the peer's, of another size", INADDR_LOOPBACK, 999, 5, false},
  };
  receiver.reset_tally(htonl(INADDR_LOOPBACK), 1000);
  uint32_t counted = 0, strays = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    send_to_receiver(c.count, c.size, c.from);  // each from a port of its own
    (c.counts ? counted : strays) += static_cast<uint32_t>(c.count);
    for (int i = 0; i < 2000 && receiver.datagrams() + receiver.strays() < counted + strays; ++i)
      usleep(1000);
    EXPECT_EQ(receiver.datagrams(), counted);
    EXPECT_EQ(receiver.tallied_bytes(), int64_t{1000} * counted);
    EXPECT_EQ(receiver.strays(), strays);
  }
  receiver.reset_tally();  // anyone's again, for the tests after this one
}

// A settled tally holds every datagram that reached the socket before,
// at once: the count a phase's end reads is not short of the datagrams the
// worker had yet to take from the socket (nor of those it held, uncounted).
TEST(DatagramReceiver, ASettledTallyHoldsEveryDatagramThatCame) {
  ASSERT_GE(start_once(), 0.0);
  receiver.reset_tally(htonl(INADDR_LOOPBACK), 100);
  EXPECT_EQ(receiver.datagrams(), 0u);
  for (uint32_t round = 1; round <= 30; ++round) {
    send_to_receiver(20, 100);  // on loopback, in the socket when the send returns
    ASSERT_TRUE(receiver.settle());
    ASSERT_EQ(receiver.datagrams(), 20 * round);
    ASSERT_EQ(receiver.tallied_bytes(), int64_t{2000} * round);
  }
  // settle()'s own datagrams are neither counted nor strays.
  EXPECT_EQ(receiver.strays(), 0u);
  receiver.reset_tally();
}

// Each phase's drops are its own: a phase whose datagrams came faster
// than the worker took them (a buffer of one datagram) is told all it
// lost, those dropped after its last arrival too, and the quiet phase
// after it is told none of them.
TEST(DatagramReceiver, EachPhaseIsToldItsOwnDrops) {
  ASSERT_GE(start_once(), 0.0);
  constexpr size_t SIZE = 60000;
  constexpr uint32_t SENT = 400;
  const SocketHandle s = receiver.socket();
  set_receive_buffer(s, 2048);
  SocketDrops flooded;
  uint32_t counted = 0;
  // A loaded machine's worker may keep up with one flood: a few tries.
  for (int attempt = 0; attempt < 5 && flooded.datagrams == 0; ++attempt) {
    receiver.reset_tally(htonl(INADDR_LOOPBACK), static_cast<int32_t>(SIZE));
    send_to_receiver(SENT, SIZE);
    receiver.settle();
    flooded = receiver.phase_drops();
    counted = receiver.datagrams();
  }
  set_socket_buffers(s);
  ASSERT_GT(flooded.datagrams, 0) << "the worker took every datagram of five floods";
  EXPECT_FALSE(flooded.estimated);
  EXPECT_EQ(flooded.datagrams + counted, SENT);  // on loopback: counted or dropped
  EXPECT_NEAR(flooded.percent, 100.0 * static_cast<double>(flooded.datagrams) / SENT, 1e-9);

  receiver.reset_tally(htonl(INADDR_LOOPBACK), 1000);
  for (int i = 0; i < 5; ++i) {
    send_to_receiver(1, 1000);
    receiver.settle();
  }
  EXPECT_EQ(receiver.datagrams(), 5u);
  EXPECT_EQ(receiver.phase_drops().datagrams, 0);
  receiver.reset_tally();
}

// Datagrams with THROVA's head are counted by it: a duplicate is left out
// of the tally (its bytes too), one after a higher number is out of order;
// a peer's filler (here the block buffer's pseudo-random bytes) is counted
// as it comes, duplicates and all, and says nothing of order.
TEST(DatagramReceiver, CountsDatagramsByTheirHeadsWhereTheyHaveOne) {
  ASSERT_GE(start_once(), 0.0);
  const BlockBuffer filler = make_block_buffer();
  const std::string plain(filler.get(), 1000);
  const struct Case {
    const char* name;
    std::vector<std::string> datagrams;
    uint32_t counted, numbered, reordered, duplicates;
  } cases[] = {
      {"in order", {numbered(0), numbered(1), numbered(2)}, 3, 3, 0, 0},
      {"out of order, duplicated, lost",
       {numbered(0), numbered(2), numbered(1), numbered(1), numbered(5), numbered(2)},
       4,
       6,
       1,
       2},
      {"a peer's filler", {plain, plain, plain, plain}, 4, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    receiver.reset_tally(htonl(INADDR_LOOPBACK), 1000);
    send_each(c.datagrams);
    ASSERT_TRUE(receiver.settle());
    EXPECT_EQ(receiver.datagrams(), c.counted);
    EXPECT_EQ(receiver.tallied_bytes(), int64_t{1000} * c.counted);
    const OrderFigures f = receiver.phase_order();
    EXPECT_EQ(f.numbered, c.numbered);
    EXPECT_EQ(f.reordered, c.reordered);
    EXPECT_EQ(f.duplicates, c.duplicates);
    if (c.numbered == 0) {
      EXPECT_FALSE(Report::arrival_note_due(0, 0, f.jitter_ms));
    }
  }
  // The next phase starts afresh, also with nothing arriving.
  receiver.reset_tally(htonl(INADDR_LOOPBACK), 1000);
  EXPECT_EQ(receiver.phase_order().numbered, 0u);
  EXPECT_EQ(receiver.phase_order().duplicates, 0u);
  receiver.reset_tally();
}

// A sender's batches, segmented ones too (coalesced on arrival where the
// system does), carry a number for each datagram: every one is read, and
// the same batches sent again are all duplicates.
TEST(DatagramReceiver, EveryDatagramOfABatchHasItsOwnNumber) {
  ASSERT_GE(start_once(), 0.0);
  const BlockBuffer buffer = make_block_buffer();
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(sender, reinterpret_cast<sockaddr*>(&local), sizeof local);
  // Room for a batch of the largest at once (root may raise the buffer
  // past the system's limit); without it, only 1k batches fit.
  const int room = 64 * 140000;
  const bool roomy = setsockopt(static_cast<int>(receiver.socket()), SOL_SOCKET, SO_RCVBUFFORCE,
                                &room, sizeof room) == 0;
  for (const int32_t size : {1024, 8192, 32767}) {
    SCOPED_TRACE(size);
    if (size > 1024 && !roomy) continue;
    receiver.reset_tally(htonl(INADDR_LOOPBACK), size);
    uint32_t sent = 0;
    for (int round = 0; round < 2; ++round) {
      // The second sender numbers from 0 again.
      DatagramSender from(sender, htonl(INADDR_LOOPBACK), receiver_port());
      // A few batches, fewer than the socket's buffer holds.
      uint32_t this_round = 0;
      for (int batch = 0; batch < 3; ++batch) {
        this_round += send_test_datagrams(&from, buffer.get(), size);
        ASSERT_TRUE(receiver.settle());
      }
      if (round == 0) sent = this_round;
      ASSERT_EQ(this_round, sent);
    }
    EXPECT_EQ(receiver.datagrams(), sent);
    const OrderFigures f = receiver.phase_order();
    EXPECT_EQ(f.numbered, 2 * sent);
    EXPECT_EQ(f.duplicates, sent);
    EXPECT_EQ(f.reordered, 0u);
  }
  set_socket_buffers(receiver.socket());
  close(sender);
  receiver.reset_tally();
}

}  // namespace

}  // namespace throva
