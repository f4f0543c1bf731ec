// The TCP client as a process, against a peer written here that plays the
// server: the exact control messages and blocks it sends, how it ends when
// the server goes away, and that its phases need no thread of their own.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "peer.h"
#include "pids_cgroup.h"
#include "process.h"

namespace {

struct FakeServer {
  FakeServer() : port(free_port_pair()), listener(tcp_listen("127.0.0.1", port)) {}
  std::vector<std::string> client_args(const std::vector<std::string>& extra) const {
    std::vector<std::string> argv{throva_binary(), "-t", "-p", std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("127.0.0.1");
    return argv;
  }
  int port;
  Fd listener;
};

std::string recv_raw_message(const Fd& fd) {
  std::string bytes(8, '\0');
  return recv_exact(fd, &bytes[0], 8, 20) ? bytes : "";
}

TEST(TcpClient, SpeaksTheWireProtocol) {
  FakeServer server;
  ASSERT_TRUE(server.listener.valid());
  Process client(server.client_args({"-b", "1000", "-K"}));
  Fd s = tcp_accept(server.listener, 10);
  ASSERT_TRUE(s.valid());

  EXPECT_EQ(recv_raw_message(s), message_bytes(CMD_CLIENT_SENDS, 1000));
  const auto start = std::chrono::steady_clock::now();
  long plain = 0;
  ASSERT_TRUE(recv_blocks(s, 1000, &plain, 20));  // MORE_BLOCKS blocks, then one marked
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(plain, 0);
  EXPECT_GT(seconds, 4.0);
  EXPECT_LT(seconds, 12.0);

  EXPECT_EQ(recv_raw_message(s), message_bytes(CMD_CLIENT_RECEIVES, 1000));
  ASSERT_TRUE(send_blocks(s, 1000, 300));
  EXPECT_EQ(recv_raw_message(s), message_bytes(CMD_END, 0));
  EXPECT_TRUE(closed_within(s, 10));

  EXPECT_EQ(client.wait_exit(10), 0);
  const std::regex lines(
      "\nTCP connection established\\.\n"
      "Packet size 1000 bytes:  [0-9]+\\.[0-9]{2} KByte/s Tx,  [0-9]+\\.[0-9]{2} KByte/s Rx\\.\n"
      "Done\\.\n\n$");
  EXPECT_TRUE(std::regex_search(client.out(), lines)) << client.out();
}

TEST(TcpClient, EndsByItselfWhenTheServerCloses) {
  FakeServer server;
  Process client(server.client_args({}));
  Fd s = tcp_accept(server.listener, 10);
  ASSERT_TRUE(s.valid());
  uint32_t command = 0, value = 0;
  long plain = 0;
  ASSERT_TRUE(recv_message(s, &command, &value, 10));
  ASSERT_TRUE(recv_blocks(s, 1024, &plain, 20));
  ASSERT_TRUE(recv_message(s, &command, &value, 10));
  ASSERT_TRUE(send_blocks(s, 1024, 10));
  s.reset();  // gone after the first size

  // The run did not complete; the first failed send ends the phase.
  EXPECT_EQ(client.wait_exit(60), 3);
  const std::string out = client.out();
  EXPECT_NE(out.find("Packet size  1k bytes: "), std::string::npos);
  EXPECT_NE(out.find(" Rx.\nPacket size  2k bytes: "), std::string::npos) << out.substr(0, 400);
  EXPECT_NE(out.find("send(): error code "), std::string::npos);
  // One line for the failed block, one for the CMD_END the client still tries.
  EXPECT_LE(count_of(out, "send(): error code "), 2) << out.substr(0, 2000);
  EXPECT_NE(out.find(" Tx, cut short.\n"), std::string::npos) << out.substr(0, 2000);
  EXPECT_EQ(out.substr(out.size() - 7), "Done.\n\n");
}

// With its main thread only (one fewer than an idle server has), the
// client times its send phase and completes its run.
TEST(TcpClient, RunsWholeWithItsMainThreadOnly) {
  PidsCgroup cgroup;
  if (!cgroup.ok()) GTEST_SKIP() << cgroup.why_not();
  cgroup.set_max(PidsCgroup::idle_tcp_server_threads() - 1);
  FakeServer server;
  Process client(server.client_args({"-b", "2k"}), cgroup.path());
  Fd s = tcp_accept(server.listener, 10);
  ASSERT_TRUE(s.valid());
  EXPECT_EQ(recv_raw_message(s), message_bytes(CMD_CLIENT_SENDS, 2048));
  const auto start = std::chrono::steady_clock::now();
  long plain = 0;
  ASSERT_TRUE(recv_blocks(s, 2048, &plain, 20));
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.9);
  EXPECT_GT(plain, 0);
  EXPECT_EQ(recv_raw_message(s), message_bytes(CMD_CLIENT_RECEIVES, 2048));
  ASSERT_TRUE(send_blocks(s, 2048, 5));
  EXPECT_EQ(recv_raw_message(s), message_bytes(CMD_END, 0));
  EXPECT_EQ(client.wait_exit(10), 0) << client.out();
  EXPECT_TRUE(std::regex_search(client.out(),
                                std::regex("Packet size  2k bytes: .* Tx, .* Rx\\.\nDone\\.\n\n$")))
      << client.out();
}

}  // namespace
