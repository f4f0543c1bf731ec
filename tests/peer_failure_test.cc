// Real clients and servers failing each other as people make them fail:
// a client interrupted or killed in each phase leaves a server that serves
// the next client; a server killed in each phase leaves a client that ends
// at once with a status that says its run did not complete; neither writes
// more than a few dozen lines for it. Also servers on busy ports, sizes no
// datagram carries, a UDP server asked for a send phase the moment it
// listens, and send-to calls that a firewall refuses. Every process is
// ended by its PID when its test ends; UDP runs use two namespaces.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "peer.h"
#include "process.h"
#include "sandbox.h"

namespace {

// The most lines one failed connection may add to either side's output.
constexpr int LINES_PER_FAILED_CONNECTION = 30;

int lines_of(const std::string& text) { return count_of(text, "\n"); }

// Where a TCP or a UDP benchmark runs: TCP over loopback, UDP between two
// namespaces (a client and a server would share one host's UDP port).
struct Bench {
  explicit Bench(bool over_udp) : udp(over_udp), port(std::to_string(free_port_pair())) {}
  bool ok() const { return !udp || hosts.ok(); }
  std::string why_not() const { return hosts.why_not(); }
  std::vector<std::string> server_argv() const {
    std::vector<std::string> argv{throva_binary(), "-s", udp ? "-u" : "-t", "-p", port};
    if (!udp) argv.insert(argv.end(), {"-h", "127.0.0.1"});
    return udp ? hosts.in_server(argv) : argv;
  }
  std::vector<std::string> client_argv(const std::string& size = "1k") const {
    std::vector<std::string> argv{
        throva_binary(), udp ? "-u" : "-t", "-b", size, "-p", port, udp ? SERVER_IP : "127.0.0.1"};
    return udp ? hosts.in_client(argv) : argv;
  }
  std::string listening() const {
    return udp ? "UDP server listening.\n" : "TCP server listening.\n";
  }

  bool udp;
  std::string port;
  NamespacePair hosts;
};

// The text on the server that shows the client's phase (0) or the
// server's own (1) has begun.
const char* const PHASE_TEXT[] = {"Receiving from client", "Sending to client"};

void expect_server_outlives_clients_stopped_in_each_phase(bool udp) {
  Bench bench(udp);
  if (!bench.ok()) GTEST_SKIP() << bench.why_not();
  Process server(bench.server_argv());
  ASSERT_TRUE(server.wait_for_output(bench.listening(), 10));
  int served = 1;
  for (int phase : {0, 1}) {
    for (int signal_number : {SIGINT, SIGKILL}) {
      SCOPED_TRACE(std::string(udp ? "UDP, " : "TCP, ") + PHASE_TEXT[phase] +
                   (signal_number == SIGINT ? ", interrupted" : ", killed"));
      const size_t before = server.out().size();
      const int phases_before = count_of(server.out(), PHASE_TEXT[phase]);
      Process client(bench.client_argv());
      ASSERT_TRUE(server.wait_for_output(PHASE_TEXT[phase], 20, phases_before + 1)) << server.out();
      sleep(1);
      client.signal(signal_number);
      EXPECT_EQ(client.wait_exit(10), signal_number == SIGINT ? 0 : 128 + SIGKILL);
      // The interrupt ends the client's open line.
      if (signal_number == SIGINT) {
        EXPECT_EQ(client.out().back(), '\n') << client.out();
      }
      ASSERT_TRUE(server.wait_for_output(bench.listening(), 20, ++served)) << server.out();
      EXPECT_LE(lines_of(server.out().substr(before)), LINES_PER_FAILED_CONNECTION)
          << server.out().substr(before, 2000);
    }
  }
  // The next real client's run completes.
  Process client(bench.client_argv());
  EXPECT_EQ(client.wait_exit(40), 0) << client.out();
  // (A UDP client that dropped some datagrams itself says so in a note.)
  EXPECT_TRUE(std::regex_search(client.out(), std::regex(" Rx\\.\n(  [^\n]+\n){0,3}Done\\.\n\n")))
      << client.out();
}

TEST(PeerFailure, TcpServerOutlivesClientsInterruptedOrKilledInEachPhase) {
  expect_server_outlives_clients_stopped_in_each_phase(false);
}

TEST(PeerFailure, UdpServerOutlivesClientsInterruptedOrKilledInEachPhase) {
  expect_server_outlives_clients_stopped_in_each_phase(true);
}

void expect_client_ends_when_server_killed_in_each_phase(bool udp) {
  for (int phase : {0, 1}) {
    Bench bench(udp);
    if (!bench.ok()) GTEST_SKIP() << bench.why_not();
    SCOPED_TRACE(PHASE_TEXT[phase]);
    Process server(bench.server_argv());
    ASSERT_TRUE(server.wait_for_output(bench.listening(), 10));
    Process client(bench.client_argv());
    ASSERT_TRUE(server.wait_for_output(PHASE_TEXT[phase], 20)) << server.out();
    sleep(1);
    server.signal(SIGKILL);
    // A UDP client's datagrams do not fail: it notices at the count
    // exchange, after its six seconds.
    EXPECT_EQ(client.wait_exit(udp ? 15 : 5), 3) << client.out();
    const std::string out = client.out();
    EXPECT_LE(lines_of(out), LINES_PER_FAILED_CONNECTION) << out.substr(0, 2000);
    EXPECT_NE(out.find(phase == 0 ? " Tx, cut short.\n" : " Rx, cut short.\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.substr(out.size() - 7), "Done.\n\n");
  }
}

TEST(PeerFailure, TcpClientEndsAtOnceWhenTheServerIsKilledInEachPhase) {
  expect_client_ends_when_server_killed_in_each_phase(false);
}

TEST(PeerFailure, UdpClientEndsAtOnceWhenTheServerIsKilledInEachPhase) {
  expect_client_ends_when_server_killed_in_each_phase(true);
}

// Each bind error line is followed by its own note: the two workers fail
// at the same moment, and neither's note lands under the other's line.
TEST(PeerFailure, ServerWithNothingToServeExitsOne) {
  const int number = free_port_pair();
  const std::string port = std::to_string(number);
  Process first({throva_binary(), "-s", "-h", "127.0.0.1", "-p", port});
  ASSERT_TRUE(first.wait_for_output("TCP server listening.\n", 10));
  ASSERT_TRUE(first.wait_for_output("UDP server listening.\n", 10));
  Process second({throva_binary(), "-s", "-h", "127.0.0.1", "-p", port});
  EXPECT_EQ(second.wait_exit(10), 1);
  const std::string out = second.out();
  const std::string taken =
      " is taken on 127.0.0.1: another server here? give this one other "
      "ports with -p\n";
  const std::string next = std::to_string(number + 1);
  for (const std::string& lines : {"bind(): error code 98\n  TCP port " + port + taken,
                                   "bind(DGRAM): error code 98\n  UDP port " + next + taken,
                                   "bind(STREAM): error code 98\n  TCP port " + next + taken})
    EXPECT_NE(out.find(lines), std::string::npos) << out;
  EXPECT_EQ(out.find("listening"), std::string::npos) << out;
  EXPECT_TRUE(first.still_running_after(0.2));
}

// With one benchmark's port taken the server serves the other one.
TEST(PeerFailure, ServerWithOneBusyPortServesTheOtherBenchmark) {
  for (bool tcp_busy : {true, false}) {
    SCOPED_TRACE(tcp_busy ? "TCP port taken" : "UDP port taken");
    const int port = free_port_pair();
    Fd taken = tcp_busy ? tcp_listen("127.0.0.1", port) : udp_bind("127.0.0.1", port + 1);
    ASSERT_TRUE(taken.valid());
    Process server({throva_binary(), "-s", "-h", "127.0.0.1", "-p", std::to_string(port)});
    const std::string serving = tcp_busy ? "UDP server listening.\n" : "TCP server listening.\n";
    ASSERT_TRUE(server.wait_for_output(serving, 10)) << server.out();
    EXPECT_TRUE(server.still_running_after(1.0));
    EXPECT_NE(
        server.out().find(tcp_busy ? "bind(): error code 98\n" : "bind(DGRAM): error code 98\n"),
        std::string::npos)
        << server.out();
    EXPECT_EQ(count_of(server.out(), "listening"), 1) << server.out();
    Fd client = tcp_connect("127.0.0.1", tcp_busy ? port + 1 : port, 5);
    ASSERT_TRUE(send_message(client, CMD_END, 0));
    EXPECT_TRUE(closed_within(client, 10));
    EXPECT_TRUE(server.wait_for_output(serving, 10, 2)) << server.out();
  }
}

// No datagram carries more than 65507 bytes over IPv4: the client says so
// and sends none, and its run did not complete. (Its datagram socket takes
// 127.0.0.2 so that it can share this host with the server; no datagram
// flows.)
TEST(PeerFailure, UdpSizeNoDatagramCarriesEndsTheRun) {
  const std::string port = std::to_string(free_port_pair());
  Process server({throva_binary(), "-s", "-u", "-h", "127.0.0.1", "-p", port});
  ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10));
  RunResult r = run_throva({"-u", "-b", "64k", "-h", "127.0.0.2", "-p", port, "127.0.0.1"}, 20);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("\nUDP connection established.\nPacket size 64k bytes: no datagram carries "
                       "more than 65507 bytes over IPv4, none sent.\nDone.\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("sendto()"), std::string::npos) << r.out;
  ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10, 2));
  EXPECT_EQ(server.out().find("sendto()"), std::string::npos) << server.out();
}

// The control server accepts no client before its datagram socket is
// bound, so a send phase asked for the instant it listens goes out.
TEST(PeerFailure, UdpServerAskedToSendTheMomentItListens) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const int port = free_port_pair();
    Process server({throva_binary(), "-s", "-u", "-h", "127.0.0.1", "-p", std::to_string(port)});
    Fd control = tcp_connect("127.0.0.1", port + 1, 10, "127.0.0.2");
    ASSERT_TRUE(control.valid());
    ASSERT_TRUE(send_message(control, CMD_CLIENT_RECEIVES, 1000));
    uint32_t command = 0, count = 0;
    ASSERT_TRUE(recv_message(control, &command, &count, 20)) << server.out();
    EXPECT_EQ(command, CMD_DATAGRAM_COUNT);
    EXPECT_GT(count, 0u);
    ASSERT_TRUE(send_message(control, CMD_END, 0));
    ASSERT_TRUE(server.wait_for_output("\nDone.\n", 10)) << server.out();
    EXPECT_EQ(server.out().find("sendto()"), std::string::npos) << server.out();
  }
}

// A firewall in the server's namespace refuses every datagram the server
// sends: the server's count and rate hold none of them (not its attempts),
// so the client sees nothing sent and nothing lost, and the failures are
// told in two lines. 1k datagrams go out segmented, 8k ones (above the
// veth's MTU) as separate messages.
TEST(PeerFailure, RefusedSendsAreNotCountedAsSent) {
  Bench bench(true);
  if (!bench.ok()) GTEST_SKIP() << bench.why_not();
  if (!shell("command -v nft")) GTEST_SKIP() << "needs nft (nftables)";
  const std::string udp_port = std::to_string(std::stoi(bench.port) + 1);
  ASSERT_TRUE(bench.hosts.run_in_server(
      "nft add table ip throva_test && "
      "nft add chain ip throva_test out \"{ type filter hook output priority 0; }\" && "
      "nft add rule ip throva_test out udp dport " +
      udp_port + " drop"));
  std::vector<std::string> server_argv = bench.server_argv();
  server_argv.push_back("-K");
  Process server(server_argv);
  ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10));
  int served = 1;
  for (const std::string size : {"1k", "8k"}) {
    SCOPED_TRACE(size);
    Process client(bench.client_argv(size));
    ASSERT_EQ(client.wait_exit(40), 0) << client.out();
    ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10, ++served));
    std::smatch m;
    const std::string out = server.out();
    ASSERT_TRUE(
        std::regex_search(out, m,
                          std::regex("Sending to client, packet size  " + size +
                                     " \\.\\.\\. sendto\\(\\): error code 1\n"
                                     "sendto\\(\\) failed for ([0-9]+) datagrams\\.\n 0\\.00 "
                                     "KByte/s\nDone\\.\nUDP server listening\\.\n$")))
        << out;
    EXPECT_GT(std::stod(m[1]), 1000);
    const std::string client_out = client.out();
    // Notes may follow about the other direction (a busy host's exact loss).
    EXPECT_TRUE(std::regex_search(
        client_out, std::regex(" 0 Byte/s \\(0%\\) Rx\\.\n(  [^\n]*\n){0,3}Done\\.\n")))
        << client_out;
  }
  bench.hosts.run_in_server("nft delete table ip throva_test");
}

}  // namespace
