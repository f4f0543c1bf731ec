#include "net/transfer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "net/block_buffer.h"
#include "net/loopback_pair_test.h"
#include "net/sockets.h"
#include "platform/counter.h"

namespace throva {

namespace {

TEST(Transfer, OneCallMessages) {
  LoopbackPair p;
  ASSERT_GE(p.left, 0);
  ASSERT_GE(p.right, 0);
  ASSERT_TRUE(send_message(p.left, CMD_CLIENT_SENDS, 4096).moved());
  ControlMessage m;
  ASSERT_TRUE(recv_message(p.right, &m).moved());
  EXPECT_EQ(m.command, CMD_CLIENT_SENDS);
  EXPECT_EQ(m.value, 4096u);

  // A peer that closes: a quiet end, nothing for a report to name.
  p.close_right();
  const Outcome closed = recv_message(p.left, &m);
  EXPECT_EQ(closed.ending, Ending::PeerClosed);
  EXPECT_EQ(closed.call, Call::None);
}

// TCP may split a message anywhere (after a block, at a segment's end):
// split at each byte, it still arrives whole. Half a message and a closed
// peer is a quiet end.
TEST(Transfer, MessagesArriveWholeFromAnyPieces) {
  LoopbackPair p;
  for (int split = 0; split < CONTROL_MESSAGE_SIZE; ++split) {
    SCOPED_TRACE("first piece " + std::to_string(split) + " bytes");
    char bytes[CONTROL_MESSAGE_SIZE];
    encode_message(ControlMessage{CMD_CLIENT_SENDS, 4096u + static_cast<uint32_t>(split)}, bytes);
    std::thread sender([&] {
      if (split > 0) send_some(p.left, bytes, split);
      usleep(20000);
      send_some(p.left, bytes + split, CONTROL_MESSAGE_SIZE - split);
    });
    ControlMessage m;
    EXPECT_TRUE(recv_message(p.right, &m).moved());
    sender.join();
    EXPECT_EQ(m.command, CMD_CLIENT_SENDS);
    EXPECT_EQ(m.value, 4096u + static_cast<uint32_t>(split));
  }
  ASSERT_TRUE(send_once(p.left, "abc", 3).moved());
  close(p.left);
  p.left = -1;
  ControlMessage m;
  const Outcome half = recv_message(p.right, &m);
  EXPECT_EQ(half.ending, Ending::PeerClosed);
  EXPECT_EQ(half.call, Call::None);
}

// A message whose first bytes were read ahead (they came after a phase's
// marked block) starts from the carry-over and ends from the socket, for
// each way of waiting and each split; one held whole needs no call at all.
// A receive of what has arrived takes the carry-over's bytes before the
// socket's, no more than its room.
TEST(Transfer, CarriedBytesComeFirst) {
  LoopbackPair p;
  CarryOver carry(CARRY_OVER_SIZE);
  for (bool within : {false, true}) {
    for (int carried = 0; carried <= CONTROL_MESSAGE_SIZE; ++carried) {
      SCOPED_TRACE(std::string(within ? "within a bound, " : "") + std::to_string(carried) +
                   " bytes carried");
      char bytes[CONTROL_MESSAGE_SIZE];
      encode_message(ControlMessage{CMD_CLIENT_RECEIVES, 100u + static_cast<uint32_t>(carried)},
                     bytes);
      ASSERT_TRUE(carry.keep(bytes, carried));
      if (carried < CONTROL_MESSAGE_SIZE) {
        ASSERT_TRUE(send_once(p.left, bytes + carried, CONTROL_MESSAGE_SIZE - carried).moved());
      }
      ControlMessage m;
      const Outcome r = within ? recv_message_within(p.right, &m, MessageWait{5}, &carry)
                               : recv_message(p.right, &m, &carry);
      ASSERT_TRUE(r.moved());
      EXPECT_EQ(m.command, CMD_CLIENT_RECEIVES);
      EXPECT_EQ(m.value, 100u + static_cast<uint32_t>(carried));
      EXPECT_TRUE(carry.empty());
    }
  }
  ASSERT_TRUE(carry.keep("abc", 3));
  ASSERT_TRUE(send_once(p.left, "def", 3).moved());
  char read[8];
  Outcome r = receive_arrived(p.right, &carry, read, 2);
  ASSERT_TRUE(r.moved());
  EXPECT_EQ(std::string(read, static_cast<size_t>(r.count)), "ab");
  r = receive_arrived(p.right, &carry, read, sizeof read);
  ASSERT_TRUE(r.moved());
  EXPECT_EQ(std::string(read, static_cast<size_t>(r.count)), "c");
  r = receive_arrived(p.right, &carry, read, sizeof read);
  ASSERT_TRUE(r.moved());
  EXPECT_EQ(std::string(read, static_cast<size_t>(r.count)), "def");
}

TEST(Transfer, FailedSendIsNamedAndDoesNotKill) {
  LoopbackPair p;
  p.reset_right();
  ignore_broken_pipe();
  BlockBuffer buffer = make_block_buffer();
  Outcome result = outcome::moved(0);
  for (int i = 0; i < 100 && result.moved(); ++i) result = send_once(p.left, buffer.get(), 1024);
  EXPECT_EQ(result.ending, Ending::Failed);
  EXPECT_EQ(result.call, Call::Send);
  EXPECT_TRUE(result.error == ECONNRESET || result.error == EPIPE) << result.error;
}

TEST(Transfer, BlockArrivesWholeFromManyPieces) {
  LoopbackPair p;
  BlockBuffer out = make_block_buffer(), in = make_block_buffer();
  out[0] = LAST_BLOCK;
  const int size = 40000;
  std::thread sender([&] {
    for (int at = 0; at < size; at += 1000) {
      send_some(p.left, out.get() + at, 1000);
      usleep(200);
    }
  });
  const Outcome last = receive_block(p.right, in.get(), size);
  sender.join();
  EXPECT_TRUE(last.moved());
  EXPECT_EQ(last.count, size);
  EXPECT_EQ(std::string(in.get(), size), std::string(out.get(), size));
}

TEST(Transfer, PeerClosingMidBlockEndsTheLoopAtOnce) {
  LoopbackPair p;
  BlockBuffer buffer = make_block_buffer();
  ASSERT_TRUE(send_once(p.left, buffer.get(), 100).moved());
  close(p.left);
  p.left = -1;
  EXPECT_EQ(receive_block(p.right, buffer.get(), 1000).ending, Ending::PeerClosed);
}

TEST(Transfer, FailedReceiveIsNamedWithItsCode) {
  LoopbackPair p;
  BlockBuffer buffer = make_block_buffer();
  p.reset_right();
  usleep(50000);
  const Outcome r = receive_block(p.left, buffer.get(), 1000);
  EXPECT_EQ(r.ending, Ending::Failed);
  EXPECT_EQ(r.call, Call::Recv);
  EXPECT_EQ(r.error, ECONNRESET);
}

}  // namespace

namespace {

// A connection made through the helpers, with a silence limit of 200 ms.
struct SilentPeer : testing::Test {
  void SetUp() override {
    Outcome why;
    listener.reset(open_listener(0, htonl(INADDR_LOOPBACK), Call::Socket, Call::Bind, &why));
    connect();
  }
  void connect() {
    Outcome why;
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    getsockname(static_cast<int>(listener.get()), reinterpret_cast<sockaddr*>(&sa), &len);
    client.reset(connect_to_server(htonl(INADDR_LOOPBACK), ntohs(sa.sin_port), 0, 200, &why));
    uint32_t peer = 0;
    SocketHandle accepted = INVALID_SOCKET_HANDLE;
    accept_next(listener.get(), 10000, 200, &accepted, &peer);
    server.reset(accepted);
  }
  SocketOwner listener, client, server;
};

TEST_F(SilentPeer, HalfAMessageThenSilenceEndsAsIfClosed) {
  ASSERT_TRUE(send_once(client.get(), "abc", 3).moved());
  ControlMessage m;
  EXPECT_EQ(recv_message(server.get(), &m).ending, Ending::PeerSilent);
}

// A block loop under a phase's watch, on a connection that wakes each
// wake_ms: a quiet peer ends it after the silence limit (not at the first
// wake), or at the cut-off when that comes first.
TEST_F(SilentPeer, WakesCountTowardTheSilenceLimitAndLookAtTheCutOff) {
  BlockBuffer buffer = make_block_buffer();
  int64_t frequency = 0;
  ASSERT_TRUE(read_counter_frequency(&frequency));
  struct Case {
    const char* name;
    int64_t silence_ms, overrun_ms;
    Ending ending;
  } cases[] = {
      {"silence first", 200, 60000, Ending::PeerSilent},
      {"cut-off first", 60000, 150, Ending::PastDeadline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connect();
    Timing timing;
    timing.phase_ms = 0;
    timing.silence_ms = c.silence_ms;
    timing.overrun_ms = c.overrun_ms;
    timing.wake_ms = 50;
    const IntervalClock clock;
    PhaseWatch watch(server.get(), clock, timing);
    ASSERT_TRUE(watch.wakes());
    const Outcome r = receive_block(server.get(), buffer.get(), 1024, &watch);
    EXPECT_EQ(r.ending, c.ending);
    int64_t end = 0;
    ASSERT_TRUE(read_counter(&end));
    if (c.ending == Ending::PeerSilent) {
      EXPECT_GE(end - clock.start, frequency * 200 / 1000);  // more than one wake passed
    }
    EXPECT_LT(end - clock.start, 20 * frequency);  // generous: it did end
  }
}

TEST_F(SilentPeer, WaitForAMessageEndsAsIfClosed) {
  ControlMessage m;
  EXPECT_EQ(recv_message(server.get(), &m).ending, Ending::PeerSilent);
  BlockBuffer buffer = make_block_buffer();
  // At once: the silent connection was shut down.
  EXPECT_EQ(receive_block(server.get(), buffer.get(), 1024).ending, Ending::PeerClosed);
}

TEST_F(SilentPeer, BlockedSendEndsSilentNotFailed) {
  BlockBuffer buffer = make_block_buffer();
  Outcome last = outcome::moved(0);
  for (int i = 0; i < 10000 && last.moved(); ++i)
    last = send_block(server.get(), buffer.get(), 65536);
  EXPECT_EQ(last.ending, Ending::PeerSilent);
}

}  // namespace

}  // namespace throva
