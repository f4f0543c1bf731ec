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

TEST(Transfer, OneCallMessages) {
  LoopbackPair p;
  ASSERT_GE(p.left, 0);
  ASSERT_GE(p.right, 0);
  ASSERT_EQ(send_message(p.left, CMD_CLIENT_SENDS, 4096), 0);
  ControlMessage m;
  ASSERT_EQ(recv_message(p.right, &m), 0);
  EXPECT_EQ(m.command, CMD_CLIENT_SENDS);
  EXPECT_EQ(m.value, 4096u);

  // Half a message is a failure without a line.
  ASSERT_EQ(send_once(p.left, "abcd", 4), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(recv_message(p.right, &m), 1);
  p.close_right();
  EXPECT_EQ(recv_once(p.left, reinterpret_cast<char*>(&m), 8), 1);  // peer closed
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

TEST_F(SilentPeer, BlockedSendEndsWithoutAnErrorLine) {
  TestBuffer buffer = make_test_buffer();
  testing::internal::CaptureStdout();
  long last = 1;
  for (int i = 0; i < 10000 && last > 0; ++i) last = send_block(server.get(), buffer.get(), 65536);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nPeer silent for 1 seconds, connection ended.");
}

}  // namespace
