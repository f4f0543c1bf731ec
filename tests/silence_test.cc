// Peers that go silent, or send blocks for ever, against the program with
// its real 60-second bounds: the servers end such a connection and serve
// the next client; a client whose server went silent ends by itself, but a
// client whose server is busy with another waits for its turn.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "peer.h"
#include "process.h"

namespace {

TEST(PeerSilence, ServersEndASilentConnectionAndServeTheNext) {
  const int port = free_port_pair();
  Process server({throva_binary(), "-s", "-h", "127.0.0.1", "-p", std::to_string(port)});
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
  ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10));
  Fd tcp = tcp_connect("127.0.0.1", port, 10);
  Fd udp = tcp_connect("127.0.0.1", port + 1, 10);
  ASSERT_TRUE(tcp.valid() && udp.valid());
  EXPECT_TRUE(closed_within(tcp, 90));
  EXPECT_TRUE(closed_within(udp, 30));
  // The two workers may go silent in the same instant, so their lines may
  // interleave (and the two "Done." lines follow each other).
  ASSERT_TRUE(server.wait_for_output("Done.\n", 10, 2)) << server.out();
  EXPECT_EQ(count_of(server.out(), "\nPeer silent for 60 seconds, connection ended."), 2);
  // Both workers go on.
  Fd next = tcp_connect("127.0.0.1", port, 10);
  ASSERT_TRUE(send_message(next, CMD_END, 0));
  EXPECT_TRUE(closed_within(next, 10));
  // The UDP worker's second listening line comes when it is back at its
  // port, which under load may be after the TCP worker's third: waited for.
  EXPECT_TRUE(server.wait_for_output("TCP server listening.\n", 10, 3)) << server.out();
  EXPECT_TRUE(server.wait_for_output("UDP server listening.\n", 10, 2)) << server.out();
  EXPECT_EQ(count_of(server.out(), "UDP server listening.\n"), 2) << server.out();
}

// A server that took the client up (it read the client's phase) and then
// sends nothing: the client ends by itself. (A server that reads nothing
// at all looks like one busy with another client, and is waited for.)
TEST(PeerSilence, ClientEndsWhenItsServerGoesSilent) {
  const int port = free_port_pair();
  Fd listener = tcp_listen("127.0.0.1", port);
  Process client({throva_binary(), "-t", "-b", "1k", "-p", std::to_string(port), "127.0.0.1"});
  Fd server = tcp_accept(listener, 10);
  ASSERT_TRUE(server.valid());
  uint32_t command = 0, value = 0;
  long blocks = 0;
  ASSERT_TRUE(recv_message(server, &command, &value, 10));
  ASSERT_TRUE(recv_blocks(server, 1024, &blocks, 30));
  ASSERT_TRUE(recv_message(server, &command, &value, 10));  // asks for blocks: none come
  EXPECT_EQ(client.wait_exit(100), 3);
  const std::string out = client.out();
  EXPECT_NE(out.find(" Tx, \nPeer silent for 60 seconds, connection ended."), std::string::npos)
      << out;
  EXPECT_EQ(out.substr(out.size() - 7), "Done.\n\n");
}

// A client that sends whole blocks slowly and never marks the last one:
// the receive phase is cut off 60 seconds after its six seconds would have
// ended, though no block arrives in pieces and the client is never silent.
TEST(PeerSilence, ServerCutsOffAReceivePhaseThatNeverEnds) {
  const int port = free_port_pair();
  Process server({throva_binary(), "-s", "-t", "-h", "127.0.0.1", "-p", std::to_string(port)});
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
  Fd client = tcp_connect("127.0.0.1", port, 10);
  ASSERT_TRUE(send_message(client, CMD_CLIENT_SENDS, 1000));
  const auto start = std::chrono::steady_clock::now();
  const std::string block(1000, '\0');
  double seconds = 0;
  // One whole block every 2 s: never silent, never done; at most 120 s.
  for (int i = 0; i < 60 && send_all(client, block.data(), block.size()); ++i) {
    usleep(2000000);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  EXPECT_GT(seconds, 60);
  EXPECT_LT(seconds, 80);
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10, 2)) << server.out();
  EXPECT_TRUE(std::regex_search(
      server.out(), std::regex("\nReceive phase still running 60 seconds after its end, connection "
                               "ended\\. [0-9.]+ [KMG]?Byte/s, cut short\nDone\\.\n")))
      << server.out();
}

// Peers that hold each port in a phase: a TCP peer sending a block a
// second and never the marked one, whose phase is cut off at 66 s (it
// never stands still, and the connection is younger than an honest run's
// time), and a UDP peer that announces its datagrams and never asks for
// their count, given up on once its phase has stood still while a client
// waits. Real clients queued behind them outwait the silence limit and then
// run whole, with figures of their own turn.
TEST(PeerSilence, QueuedClientsOutwaitAPhaseThatIsCutOff) {
  const int port = free_port_pair();
  Process server({throva_binary(), "-s", "-h", "127.0.0.1", "-p", std::to_string(port)});
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
  ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10));
  ASSERT_TRUE(udp_port_taken(port + 1, 10));
  Fd tcp = tcp_connect("127.0.0.1", port, 10);
  Fd udp = tcp_connect("127.0.0.1", port + 1, 10);
  ASSERT_TRUE(send_message(tcp, CMD_CLIENT_SENDS, 1000));
  uint32_t command = 0, value = 0;
  ASSERT_TRUE(exchange(udp, CMD_CLIENT_SENDS, 1000, &command, &value));
  std::thread trickle([&tcp] {
    const std::string block(1000, '\0');
    for (int i = 0; i < 90 && send_all(tcp, block.data(), block.size()); ++i) usleep(1000000);
  });
  sleep(1);
  const auto start = std::chrono::steady_clock::now();
  const std::string p = std::to_string(port);
  Process tcp_client({throva_binary(), "-t", "-b", "1k", "-p", p, "127.0.0.1"});
  Process udp_client({throva_binary(), "-u", "-b", "1k", "-h", "127.0.0.2", "-p", p, "127.0.0.1"});
  EXPECT_EQ(tcp_client.wait_exit(130), 0) << tcp_client.out();
  EXPECT_EQ(udp_client.wait_exit(30), 0) << udp_client.out();
  EXPECT_GT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 60);
  trickle.join();
  EXPECT_TRUE(std::regex_search(
      tcp_client.out(), std::regex("\nPacket size  1k bytes:  [0-9.]+ (MByte|GByte)/s Tx,  [0-9.]+ "
                                   "(MByte|GByte)/s Rx\\.\nDone\\.\n")))
      << tcp_client.out();
  EXPECT_TRUE(std::regex_search(
      udp_client.out(), std::regex("\nPacket size  1k bytes:  [0-9.]+ [KMG]?Byte/s \\([0-9]+%\\) "
                                   "Tx,  [0-9.]+ [KMG]?Byte/s \\([0-9]+%\\) Rx\\.\n")))
      << udp_client.out();
}

}  // namespace
