#include "tcp/delivery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <thread>

#include "net/block_buffer.h"
#include "net/loopback_pair_test.h"
#include "platform/counter.h"

namespace throva {

namespace {

TEST(Delivery, PhaseBytesTheSocketNoLongerHolds) {
  struct Case {
    int64_t handed_over, unacknowledged, delivered;
  } cases[] = {
      {1000000, 0, 1000000},      // everything acknowledged
      {1000000, 262144, 737856},  // a full Linux send buffer still outstanding
      {1000000, 1000000, 0},      // nothing has reached the peer
      {1000000, 1000008, 0},      // nor the message before the phase
      {0, 0, 0},
      {8192, -1, 8192},  // a nonsense reading takes nothing away
  };
  for (const auto& c : cases)
    EXPECT_EQ(delivered_of_phase(c.handed_over, c.unacknowledged), c.delivered)
        << c.handed_over << " less " << c.unacknowledged;
}

TEST(Delivery, WhenThePeerKeptThePhaseWaiting) {
  struct Case {
    const char* what;
    int32_t elapsed;         // 1/1024 s
    int64_t peer_window_us;  // -1: not known
    double seconds;
  } cases[] = {
      {"on time", 6144 + 20, 0, 0},
      {"one block late on a slow path, window open", 6144 + 3000, 2000, 0},
      {"late, window held it", 10240, 9800000, 9.8},
      {"a second late at most", 6144 + 1024, 9800000, 0},
      {"late, window briefly full", 6144 + 2048, 1000000, 0},
      {"late, window not known", 6144 + 4096, -1, 4.0},
      {"on time, window held it long (a slow reader)", 6200, 5000000, 0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(peer_wait_seconds(c.elapsed, 6000, c.peer_window_us), c.seconds) << c.what;
}

// A sending phase's interval, on a counter of 1e6 ticks a second (one tick
// a microsecond): from one smallest round trip after the start to the last
// acknowledgement.
TEST(Delivery, AcknowledgedIntervalRunsFromTheFirstAcknowledgementToTheLast) {
  struct Case {
    const char* what;
    int64_t min_rtt_us, last_ack_age_us, ticks;
  } cases[] = {
      {"300 ms path, last acknowledgement just in", 300000, 0, 6500000},
      {"300 ms path, last acknowledgement 4 ms ago", 300000, 4000, 6496000},
      {"loopback", 20, 0, 6799980},
      {"round trip not known", 0, 0, 6800000},
      {"age not known", 300000, -1, 6800000},
      {"nothing left between them", 5000000, 2000000, 6800000},
  };
  for (const auto& c : cases) {
    TcpPathReading path;
    path.min_rtt_us = c.min_rtt_us;
    path.last_ack_age_us = c.last_ack_age_us;
    EXPECT_EQ(acknowledged_ticks(1000000, 7800000, 1000000, path), c.ticks) << c.what;
  }
}

// A loopback connection whose receiving end reads only when told to.
struct DeliveryOverLoopback : testing::Test {
  void SetUp() override {
    ASSERT_GE(sender, 0);
    ASSERT_GE(receiver, 0);
  }
  // Joins the reader before the pair's sockets close.
  void TearDown() override {
    if (reader.joinable()) reader.join();
  }
  // Hands blocks over until the socket takes no more; returns the bytes.
  int64_t fill() {
    BlockBuffer buffer = make_block_buffer();
    int64_t total = 0;
    for (int i = 0; i < 10000; ++i) {
      const ssize_t n = send(sender, buffer.get(), 8192, MSG_DONTWAIT);
      if (n <= 0) break;
      total += n;
    }
    usleep(100000);  // the last acknowledgements
    return total;
  }
  int waiting_at_receiver() const {
    int bytes = -1;
    ioctl(receiver, FIONREAD, &bytes);
    return bytes;
  }
  LoopbackPair pair;
  const int sender = pair.left, receiver = pair.right;
  std::thread reader;
};

TEST_F(DeliveryOverLoopback, DeliveredIsWhatReachedThePeer) {
  const int64_t handed_over = fill();
  bool known = false;
  const int64_t delivered = delivered_bytes(sender, handed_over, &known);
  ASSERT_TRUE(known);
  // Far more was handed over than the peer took; what it took waits unread.
  EXPECT_LT(delivered, handed_over - 65536);
  EXPECT_EQ(delivered, waiting_at_receiver());
}

TEST_F(DeliveryOverLoopback, WaitEndsWhenThePeerHasEverything) {
  const int64_t handed_over = fill();
  reader = std::thread([&] {
    usleep(100000);
    BlockBuffer buffer = make_block_buffer();
    for (int64_t got = 0; got < handed_over;) {
      const ssize_t n = recv(receiver, buffer.get(), TEST_BUFFER_SIZE, 0);
      if (n <= 0) break;
      got += n;
    }
  });
  PhaseWatch watch(sender, IntervalClock(), Timing());
  EXPECT_TRUE(wait_until_delivered(sender, &watch).moved());
  bool known = false;
  EXPECT_EQ(delivered_bytes(sender, handed_over, &known), handed_over);
}

TEST_F(DeliveryOverLoopback, WaitGivesUpOnASilentPeerOrPastTheDeadline) {
  for (const bool silent : {true, false}) {
    LoopbackPair fresh;
    ASSERT_GE(fresh.left, 0);
    BlockBuffer buffer = make_block_buffer();
    for (int i = 0; i < 10000; ++i)
      if (send(fresh.left, buffer.get(), 8192, MSG_DONTWAIT) <= 0) break;
    // Silent for 300 ms, or the phase's cut-off at once.
    Timing timing;
    timing.phase_ms = 0;
    timing.silence_ms = silent ? 300 : 60000;
    timing.overrun_ms = silent ? 60000 : 0;
    PhaseWatch watch(fresh.left, IntervalClock(), timing);
    const Outcome wait = wait_until_delivered(fresh.left, &watch);
    EXPECT_EQ(wait.ending, silent ? Ending::PeerSilent : Ending::PastDeadline);
    // The connection is shut down, as for any silent peer.
    char byte = 0;
    EXPECT_EQ(recv(fresh.left, &byte, 1, MSG_DONTWAIT), 0);
  }
}

// A peer that resets the connection while blocks wait for it ends the wait
// at once, not after the silence limit: a reset connection keeps its count
// of what was never acknowledged.
TEST(Delivery, WaitEndsAtAReset) {
  LoopbackPair fresh;
  ASSERT_GE(fresh.left, 0);
  BlockBuffer buffer = make_block_buffer();
  for (int i = 0; i < 10000; ++i)
    if (send(fresh.left, buffer.get(), 8192, MSG_DONTWAIT) <= 0) break;
  const linger abort_at_close{1, 0};
  setsockopt(fresh.right, SOL_SOCKET, SO_LINGER, &abort_at_close, sizeof abort_at_close);
  close(fresh.right);
  fresh.right = -1;
  PhaseWatch watch(fresh.left, IntervalClock(), Timing());
  const Outcome wait = wait_until_delivered(fresh.left, &watch);
  EXPECT_EQ(wait.ending, Ending::Failed);
  EXPECT_EQ(wait.error, ECONNRESET);
}

}  // namespace

}  // namespace throva
