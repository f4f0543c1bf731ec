// TCP over a path with a real round trip: two namespaces joined through a
// VDE hub and a wirefilter that delays each direction (by 25 ms unless a
// test says otherwise). With no bandwidth limit the 128 KiB socket buffers
// hold both sending phases back (about 3 MByte/s), and each sending side
// says so in one line after that phase's result; where a link is the limit
// nothing is said: an 8 Mbit/s bottleneck, a 3 Mbit/s link at a 300 ms
// round trip (whose rate is near what the buffers allow, but which never
// holds the sender on its window), a 4 Mbit/s link at 200 ms whose deep
// queue the window fills. (Over loopback nothing is said either:
// TcpEndToEnd.DefaultRunOfSixSizes holds both sides to exactly their lines.)
#include <signal.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "process.h"
#include "sandbox.h"

namespace {

const char RATE[] = " [0-9]+\\.[0-9]+ KByte/s";

struct Outputs {
  std::string client, server;
};

Outputs run_over(const DelayedLink& link) {
  const std::string port = std::to_string(free_port_pair());
  Process server(link.in_server({throva_binary(), "-s", "-t", "-p", port}));
  EXPECT_TRUE(server.wait_for_output("TCP server listening.\n", 10)) << server.out();
  Process client(link.in_client({throva_binary(), "-t", "-K", "-b", "32k", "-p", port, SERVER_IP}));
  EXPECT_EQ(client.wait_exit(60), 0) << client.out();
  EXPECT_TRUE(server.wait_for_output("TCP server listening.\n", 10, 2)) << server.out();
  server.signal(SIGINT);
  server.wait_exit(10);
  std::printf("client:%s\nserver:%s\n", client.out().c_str(), server.out().c_str());
  return {client.out(), server.out()};
}

const std::string NOTE =
    " limited by THROVA's 128 KiB socket buffers at a (4[89]|5[0-9])\\.[0-9] ms round trip: "
    "at most [0-9.]+ MByte/s\\.";

TEST(WindowLimit, SaidForBothSendingPhasesOverALongPath) {
  DelayedLink link(25);
  if (!link.ok()) GTEST_SKIP() << link.why_not();
  const Outputs run = run_over(link);
  // The result lines as ever, then the line for the client's Tx figure.
  EXPECT_TRUE(std::regex_search(
      run.client, std::regex("Packet size 32k bytes: " + std::string(RATE) + " Tx, " + RATE +
                             " Rx\\.\n  Tx" + NOTE + "\nDone\\.\n")))
      << run.client;
  // The server's sending line, then its line.
  EXPECT_TRUE(std::regex_search(
      run.server, std::regex("\nReceiving from client, packet size 32k \\.\\.\\. " +
                             std::string(RATE) + "\nSending to client, packet size 32k \\.\\.\\. " +
                             RATE + "\n  Figure" + NOTE + "\nDone\\.\n")))
      << run.server;
}

void expect_no_note(const Outputs& run) {
  EXPECT_NE(run.client.find(" Rx.\nDone.\n"), std::string::npos) << run.client;
  EXPECT_EQ(run.client.find("limited by"), std::string::npos) << run.client;
  EXPECT_EQ(run.server.find("limited by"), std::string::npos) << run.server;
}

TEST(WindowLimit, NotSaidWhenABottleneckIsTheLimit) {
  DelayedLink link(25, 1000000);  // 8 Mbit/s
  if (!link.ok()) GTEST_SKIP() << link.why_not();
  expect_no_note(run_over(link));
}

// About 0.32 MByte/s where the buffers allow 0.42 at 300 ms: near enough
// that the rate alone does not tell, and with no queue to speak of.
TEST(WindowLimit, NotSaidWhenASlowLinkAtALongRoundTripIsTheLimit) {
  DelayedLink link(150);
  if (!link.ok()) GTEST_SKIP() << link.why_not();
  if (!link.shape("3mbit")) GTEST_SKIP() << "cannot shape the link with tc tbf here";
  expect_no_note(run_over(link));
}

// The filter's queue takes all the window holds: the sender waits on its
// window much of the time, at about 65 % of what the buffers allow, but
// the queue lengthens the round trip.
TEST(WindowLimit, NotSaidWhenTheWindowFillsADeepQueue) {
  DelayedLink link(100, 500000);  // 4 Mbit/s
  if (!link.ok()) GTEST_SKIP() << link.why_not();
  expect_no_note(run_over(link));
}

}  // namespace
