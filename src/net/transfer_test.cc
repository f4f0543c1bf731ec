#include "net/transfer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "net/sockets.h"
#include "net/test_buffer.h"
#include "platform/counter.h"

namespace {

// A connected pair of loopback TCP sockets, closed at the end of the test.
struct LoopbackPair {
  int left = -1, right = -1;
  LoopbackPair() {
    const int listener = static_cast<int>(open_listener(0, htonl(INADDR_LOOPBACK), "socket()", "bind()"));
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    left = static_cast<int>(connect_to_server(htonl(INADDR_LOOPBACK), ntohs(sa.sin_port)));
    right = accept(listener, nullptr, nullptr);
    close(listener);
  }
  ~LoopbackPair() {
    if (left >= 0) close(left);
    if (right >= 0) close(right);
  }
  void close_right() {
    close(right);
    right = -1;
  }
  void reset_right() {
    linger l{1, 0};
    setsockopt(right, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close_right();
  }
};

// TCP may split a message anywhere (after a block, at a segment's end):
// split at each byte, it still arrives whole. Half a message and a closed
// peer is a failure without a line.
TEST(Transfer, MessagesArriveWholeFromAnyPieces) {
  LoopbackPair p;
  ASSERT_GE(p.left, 0);
  ASSERT_GE(p.right, 0);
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
    EXPECT_EQ(recv_message(p.right, &m), 0);
    sender.join();
    EXPECT_EQ(m.command, CMD_CLIENT_SENDS);
    EXPECT_EQ(m.value, 4096u + static_cast<uint32_t>(split));
  }

  ASSERT_EQ(send_once(p.left, "abcd", 4), 0);
  close(p.left);
  p.left = -1;
  testing::internal::CaptureStdout();
  ControlMessage m;
  EXPECT_EQ(recv_message(p.right, &m), 1);
  EXPECT_EQ(recv_once(p.right, reinterpret_cast<char*>(&m), 8), 1);  // peer closed
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Transfer, FailedSendIsReportedAndDoesNotKill) {
  LoopbackPair p;
  p.reset_right();
  ignore_broken_pipe();
  TestBuffer buffer = make_test_buffer();
  testing::internal::CaptureStdout();
  int result = 0;
  for (int i = 0; i < 100 && result >= 0; ++i) result = send_once(p.left, buffer.get(), 1024);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(out.rfind("send(): error code ", 0), 0u) << out;
}

TEST(Transfer, BlockArrivesWholeFromManyPieces) {
  LoopbackPair p;
  TestBuffer out = make_test_buffer(), in = make_test_buffer();
  out[0] = LAST_BLOCK;
  const int size = 40000;
  std::thread sender([&] {
    for (int at = 0; at < size; at += 1000) {
      send_some(p.left, out.get() + at, 1000);
      usleep(200);
    }
  });
  const long last = receive_block(p.right, in.get(), size);
  sender.join();
  EXPECT_GT(last, 0);
  EXPECT_EQ(std::string(in.get(), size), std::string(out.get(), size));
}

TEST(Transfer, PeerClosingMidBlockEndsTheLoopAtOnce) {
  LoopbackPair p;
  TestBuffer buffer = make_test_buffer();
  ASSERT_EQ(send_once(p.left, buffer.get(), 100), 0);
  close(p.left);
  p.left = -1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(receive_block(p.right, buffer.get(), 1000), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Transfer, FailedReceiveIsReported) {
  LoopbackPair p;
  TestBuffer buffer = make_test_buffer();
  p.reset_right();
  usleep(50000);
  testing::internal::CaptureStdout();
  EXPECT_LT(receive_block(p.left, buffer.get(), 1000), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "recv(): error code 104\n");
}

}  // namespace

namespace {

// A connection made through the helpers, with a one-second silence limit.
struct SilentPeer : testing::Test {
  void SetUp() override {
    saved = peer_silence_seconds;
    peer_silence_seconds = 1;
    listener.reset(open_listener(0, htonl(INADDR_LOOPBACK), "socket()", "bind()"));
    connect();
  }
  void connect() {
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    getsockname(static_cast<int>(listener.get()), reinterpret_cast<sockaddr*>(&sa), &len);
    client.reset(connect_to_server(htonl(INADDR_LOOPBACK), ntohs(sa.sin_port)));
    uint32_t peer = 0;
    testing::internal::CaptureStdout();
    server.reset(accept_next(listener.get(), "listening", &peer));
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override { peer_silence_seconds = saved; }
  int saved = 60;
  SocketOwner listener, client, server;
};

TEST_F(SilentPeer, WaitForAMessageEndsAsIfClosed) {
  ControlMessage m;
  testing::internal::CaptureStdout();
  EXPECT_EQ(recv_message(server.get(), &m), 1);
  TestBuffer buffer = make_test_buffer();
  EXPECT_EQ(receive_block(server.get(), buffer.get(), 1024), 0);  // at once: shut down
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nPeer silent for 1 seconds, connection ended.");
}

TEST_F(SilentPeer, HalfAMessageThenSilenceEndsAsIfClosed) {
  ASSERT_EQ(send_once(client.get(), "abc", 3), 0);
  ControlMessage m;
  testing::internal::CaptureStdout();
  EXPECT_EQ(recv_message(server.get(), &m), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nPeer silent for 1 seconds, connection ended.");
}

// A block loop with a deadline on a connection that wakes each second: a
// quiet peer ends it after the silence limit counted in wakes (not at the
// first wake), or at the deadline when that comes first.
TEST_F(SilentPeer, WakesCountTowardTheSilenceLimitAndLookAtTheDeadline) {
  TestBuffer buffer = make_test_buffer();
  int64_t frequency = 0;
  ASSERT_TRUE(read_counter_frequency(&frequency));
  struct Case {
    const char* name;
    int silence_seconds;
    int64_t deadline_after;  // counter ticks
    long result;
    const char* printed;
  } cases[] = {
      {"silence first", 3, 1000 * frequency, 0, "\nPeer silent for 3 seconds, connection ended."},
      {"deadline first", 60, frequency / 2, PAST_DEADLINE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connect();
    ASSERT_EQ(wake_each_second(server.get()), 0);
    peer_silence_seconds = c.silence_seconds;
    int64_t start = 0, end = 0;
    ASSERT_TRUE(read_counter(&start));
    testing::internal::CaptureStdout();
    EXPECT_EQ(receive_block(server.get(), buffer.get(), 1024, start + c.deadline_after), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    ASSERT_TRUE(read_counter(&end));
    if (c.result == 0) {
      EXPECT_GE(end - start, 2 * frequency);  // more than one wake passed
    }
    EXPECT_LT(end - start, 20 * frequency);  // generous: it did end
  }
}

TEST_F(SilentPeer, BlockedSendEndsWithoutAnErrorLine) {
  TestBuffer buffer = make_test_buffer();
  testing::internal::CaptureStdout();
  long last = 1;
  for (int i = 0; i < 10000 && last > 0; ++i) last = send_block(server.get(), buffer.get(), 65536);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nPeer silent for 1 seconds, connection ended.");
}

}  // namespace
