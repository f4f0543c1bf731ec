// The UDP server (datagram receiver and control server) as a process, on
// one host: the server binds 127.0.0.1 and a peer written here plays the
// client from 127.0.0.2, so the server's datagrams come back to the peer.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "peer.h"
#include "pids_cgroup.h"
#include "process.h"

namespace {

const char PEER_IP[] = "127.0.0.2";
const char LISTENING[] = "UDP server listening.\n";

struct UdpServer {
  explicit UdpServer(const std::string& cgroup = "")
      : port(free_port_pair()),
        process({throva_binary(), "-s", "-u", "-B", "-h", "127.0.0.1", "-p", std::to_string(port)},
                cgroup) {}
  bool listening(int times) {
    return process.wait_for_output(LISTENING, 10, times) && udp_port_taken(port + 1, 10);
  }
  Fd connect() { return tcp_connect("127.0.0.1", port + 1, 10, PEER_IP); }
  Fd datagrams() { return udp_bind(PEER_IP, port + 1); }
  int port;
  Process process;
};

// Sends CMD_CLIENT_RECEIVES and collects datagrams until the count reply.
struct SendPhase {
  bool replied = false;
  uint32_t count = 0;
  long received = 0;
  bool sizes_right = true, markers_zero = true;
  double seconds = 0;
};

SendPhase run_send_phase(const Fd& control, const Fd& datagrams, uint32_t size) {
  SendPhase phase;
  // From before the request: the server may mark its phase's start before
  // this thread is back from sending it.
  const auto start = std::chrono::steady_clock::now();
  if (!send_message(control, CMD_CLIENT_RECEIVES, size)) return phase;
  std::vector<char> buffer(65536);
  pollfd fds[2] = {{control.get(), POLLIN, 0}, {datagrams.get(), POLLIN, 0}};
  for (int i = 0; i < 100000000 && !phase.replied; ++i) {
    if (poll(fds, 2, 20000) <= 0) break;
    if (fds[1].revents & POLLIN) {
      const ssize_t n = recv(datagrams.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) {
        ++phase.received;
        phase.sizes_right = phase.sizes_right && n == static_cast<ssize_t>(size);
        phase.markers_zero = phase.markers_zero && buffer[0] == MORE_BLOCKS;
      }
    }
    if (fds[0].revents & POLLIN) {
      uint32_t command = 0;
      phase.replied =
          recv_message(control, &command, &phase.count, 5) && command == CMD_DATAGRAM_COUNT;
      if (!phase.replied) break;
    }
  }
  phase.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return phase;
}

TEST(UdpServer, EchoesAndCountsTheClientsDatagrams) {
  UdpServer server;
  ASSERT_TRUE(server.listening(1));
  Fd datagrams = server.datagrams();
  Fd control = server.connect();
  ASSERT_TRUE(datagrams.valid() && control.valid());

  const std::string announce = message_bytes(CMD_CLIENT_SENDS, 1000);
  ASSERT_TRUE(send_all(control, announce.data(), announce.size()));
  std::string echo(8, '\0');
  ASSERT_TRUE(recv_exact(control, &echo[0], 8, 10));
  EXPECT_EQ(echo, announce);

  ASSERT_EQ(send_datagrams(datagrams, "127.0.0.1", server.port + 1, 1000, 300), 300);
  usleep(200000);
  uint32_t command = 0, count = 0;
  ASSERT_TRUE(exchange(control, CMD_DATAGRAM_COUNT, 1000, &command, &count));
  EXPECT_EQ(command, CMD_DATAGRAM_COUNT);
  EXPECT_EQ(count, 300u);

  // A new announcement starts a new count.
  ASSERT_TRUE(exchange(control, CMD_CLIENT_SENDS, 1000, &command, &count));
  ASSERT_TRUE(exchange(control, CMD_DATAGRAM_COUNT, 1000, &command, &count));
  EXPECT_EQ(count, 0u);

  ASSERT_TRUE(send_message(control, CMD_END, 0));
  EXPECT_TRUE(closed_within(control, 10));
  ASSERT_TRUE(server.listening(2));
  const std::regex lines(
      "UDP connection established \\.\\.\\. \n"
      "Receiving from client, packet size 1000 \\.\\.\\.  [1-9][0-9]* Byte/s\n"
      "Receiving from client, packet size 1000 \\.\\.\\.  0 Byte/s\n"
      "Done\\.\nUDP server listening\\.\n$");
  EXPECT_TRUE(std::regex_search(server.process.out(), lines)) << server.process.out();
}

// Only the client's datagrams of the announced size are counted, from
// whatever port (a NAT may change it): a third address's, of the announced
// size or the largest, and the client's own of another size are not.
TEST(UdpServer, CountsOnlyTheClientsDatagramsOfTheAnnouncedSize) {
  UdpServer server;
  ASSERT_TRUE(server.listening(1));
  Fd datagrams = server.datagrams();
  Fd control = server.connect();
  ASSERT_TRUE(datagrams.valid() && control.valid());
  uint32_t command = 0, count = 0;
  ASSERT_TRUE(exchange(control, CMD_CLIENT_SENDS, 1000, &command, &count));
  const struct {
    const char* name;
    const char* from;
    int size, count;
    bool counted;
  } senders[] = {
      {"the client, from its port", PEER_IP, 1000, 300, true},
      {"the client, from another port", PEER_IP, 1000, 100, true},
      {"a third address, the announced size", "127.0.0.3", 1000, 300, false},
      {"a third address, the largest size", "127.0.0.3", 65507, 30, false},
      {"the client, another size", PEER_IP, 999, 100, false},
  };
  uint32_t expected = 0;
  for (const auto& s : senders) {
    SCOPED_TRACE(s.name);
    // The client's first sender is its own UDP port; the others, new ports.
    Fd other = &s == &senders[0] ? Fd() : udp_bind(s.from, 0);
    const Fd& from = &s == &senders[0] ? datagrams : other;
    ASSERT_TRUE(from.valid());
    EXPECT_EQ(send_datagrams(from, "127.0.0.1", server.port + 1, s.size, s.count), s.count);
    if (s.counted) expected += static_cast<uint32_t>(s.count);
  }
  usleep(200000);
  ASSERT_TRUE(exchange(control, CMD_DATAGRAM_COUNT, 1000, &command, &count));
  EXPECT_EQ(count, expected);
  ASSERT_TRUE(send_message(control, CMD_END, 0));
  EXPECT_TRUE(closed_within(control, 10));
}

TEST(UdpServer, SendsDatagramsToTheClientForOnePhase) {
  UdpServer server;
  ASSERT_TRUE(server.listening(1));
  Fd datagrams = server.datagrams();
  Fd control = server.connect();
  ASSERT_TRUE(datagrams.valid() && control.valid());
  SendPhase phase = run_send_phase(control, datagrams, 1000);
  ASSERT_TRUE(phase.replied);
  EXPECT_GT(phase.received, 0);
  EXPECT_GE(phase.count, static_cast<uint32_t>(phase.received));
  EXPECT_TRUE(phase.sizes_right);
  EXPECT_TRUE(phase.markers_zero);
  EXPECT_GT(phase.seconds, 4.0);
  EXPECT_LT(phase.seconds, 12.0);
  ASSERT_TRUE(send_message(control, CMD_END, 0));
  ASSERT_TRUE(server.listening(2));
  EXPECT_TRUE(std::regex_search(
      server.process.out(),
      std::regex("\nSending to client, packet size 1000 \\.\\.\\.  [0-9]+ Byte/s\nDone\\.\n")))
      << server.process.out();
}

// The datagrams waiting on `fd`, taken without waiting (at most 100000).
long waiting_datagrams(const Fd& fd) {
  char buffer[2048];
  long n = 0;
  while (n < 100000 && recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++n;
  return n;
}

// The server sends its datagrams to the port that carried most of the
// client's in the phase just before, as through a NAT, and to the client's
// UDP port where none came: after an announcement with none, or on a new
// connection that announced nothing, whatever port an earlier phase saw.
// Neither another host's datagrams in the phase move it, nor the client's
// address's of another size (a neighbour behind its NAT), nor a few of the
// client's from another port at the end.
TEST(UdpServer, SendsBackToThePortTheClientsDatagramsCameFrom) {
  UdpServer server;
  ASSERT_TRUE(server.listening(1));
  Fd datagrams = server.datagrams();
  Fd elsewhere = udp_bind(PEER_IP, 0);     // the port a NAT would give
  Fd stranger = udp_bind("127.0.0.3", 0);  // another host
  ASSERT_TRUE(datagrams.valid() && elsewhere.valid() && stranger.valid());
  const auto to_server = [&](const Fd& from) {
    return send_datagrams(from, "127.0.0.1", server.port + 1, 1000, 20) == 20;
  };
  // A send phase, and whether its datagrams came to the client's UDP port
  // and to the other one; the stranger gets none.
  struct Arrivals {
    bool at_udp_port, elsewhere;
  };
  const auto send_phase = [&](const Fd& control) {
    const SendPhase phase = run_send_phase(control, datagrams, 1000);
    EXPECT_TRUE(phase.replied);
    EXPECT_EQ(waiting_datagrams(stranger), 0);
    return Arrivals{phase.received + waiting_datagrams(datagrams) > 0,
                    waiting_datagrams(elsewhere) > 0};
  };
  uint32_t command = 0, value = 0;
  {
    Fd control = server.connect();
    ASSERT_TRUE(exchange(control, CMD_CLIENT_SENDS, 1000, &command, &value));
    ASSERT_TRUE(to_server(elsewhere) && to_server(stranger));
    Fd neighbour = udp_bind(PEER_IP, 0);
    ASSERT_TRUE(neighbour.valid());
    EXPECT_EQ(send_datagrams(datagrams, "127.0.0.1", server.port + 1, 1000, 5), 5);
    EXPECT_EQ(send_datagrams(neighbour, "127.0.0.1", server.port + 1, 1, 50), 50);
    usleep(200000);
    ASSERT_TRUE(exchange(control, CMD_DATAGRAM_COUNT, 1000, &command, &value));
    EXPECT_EQ(value, 25u);  // the client's from both ports; not the stranger's nor the tiny ones
    const Arrivals from_another_port = send_phase(control);
    EXPECT_FALSE(from_another_port.at_udp_port);
    EXPECT_TRUE(from_another_port.elsewhere);
    EXPECT_EQ(waiting_datagrams(neighbour), 0);

    ASSERT_TRUE(exchange(control, CMD_CLIENT_SENDS, 1000, &command, &value));
    ASSERT_TRUE(exchange(control, CMD_DATAGRAM_COUNT, 1000, &command, &value));
    const Arrivals announced_with_none = send_phase(control);
    EXPECT_TRUE(announced_with_none.at_udp_port);
    EXPECT_FALSE(announced_with_none.elsewhere);
    // Late datagrams of this connection's, from the other port.
    ASSERT_TRUE(to_server(elsewhere));
    usleep(200000);
    ASSERT_TRUE(send_message(control, CMD_END, 0));
    ASSERT_TRUE(server.listening(2));
  }
  Fd control = server.connect();
  const Arrivals new_connection = send_phase(control);
  EXPECT_TRUE(new_connection.at_udp_port);
  EXPECT_FALSE(new_connection.elsewhere);
}

TEST(UdpServer, BadSizesEndTheConnectionAndTheNextClientIsServed) {
  UdpServer server;
  ASSERT_TRUE(server.listening(1));
  int served = 1;
  // Above 65507 bytes no datagram can be sent over IPv4: such a phase is
  // refused like any other impossible size.
  for (auto size : {std::pair<uint32_t, uint32_t>{1, 0},
                    {2, 0},
                    {2, 70000},
                    {1, 65537},
                    {2, 65508},
                    {2, 65536},
                    {1, 65535}}) {
    Fd control = server.connect();
    ASSERT_TRUE(send_message(control, size.first, size.second));
    EXPECT_TRUE(closed_within(control, 10));
    ASSERT_TRUE(server.listening(++served));
    EXPECT_NE(server.process.out().find("Invalid packet size " + std::to_string(size.second) +
                                        ", connection ended.\nDone.\n"),
              std::string::npos);
  }
}

TEST(UdpServer, SecondInstanceOnThePortFailsToBind) {
  UdpServer server;
  ASSERT_TRUE(server.listening(1));
  Process second(
      {throva_binary(), "-s", "-u", "-h", "127.0.0.1", "-p", std::to_string(server.port)});
  EXPECT_TRUE(second.wait_for_output("bind(DGRAM): error code 98\n", 10)) << second.out();
  // With nothing left to serve it exits 1, after both error lines.
  EXPECT_EQ(second.wait_exit(10), 1);
  EXPECT_NE(second.out().find("bind(STREAM): error code 98\n"), std::string::npos) << second.out();
  EXPECT_EQ(second.out().find("listening"), std::string::npos) << second.out();
}

// A send phase takes no thread of its own: with no thread to spare, the
// server sends for the phase's length and replies its count.
TEST(UdpServer, ASendPhaseNeedsNoThread) {
  PidsCgroup cgroup;
  if (!cgroup.ok()) GTEST_SKIP() << cgroup.why_not();
  UdpServer server(cgroup.path());
  ASSERT_TRUE(server.listening(1));
  usleep(200000);
  const int threads = cgroup.current();
  cgroup.set_max(threads);  // no thread more
  Fd control = server.connect();
  Fd datagrams = server.datagrams();
  const SendPhase phase = run_send_phase(control, datagrams, 1000);
  ASSERT_TRUE(phase.replied);
  EXPECT_GT(phase.received, 0);
  EXPECT_GE(phase.seconds, 6.0);
  ASSERT_TRUE(send_message(control, CMD_END, 0));
  EXPECT_TRUE(closed_within(control, 10));
  ASSERT_TRUE(server.listening(2));
  EXPECT_EQ(server.process.out().find("Cannot"), std::string::npos) << server.process.out();
  EXPECT_EQ(cgroup.current(), threads);
}

// A count request with no receive phase open on its connection is answered
// with 0 and prints no rate, whatever an earlier client left in the tally;
// the connection goes on.
TEST(UdpServer, ACountWithNoPhaseOpenIsZero) {
  UdpServer server;
  ASSERT_TRUE(server.listening(1));
  Fd datagrams = server.datagrams();
  ASSERT_TRUE(datagrams.valid());
  {
    // A client that announces, sends and leaves without asking.
    Fd control = server.connect();
    uint32_t command = 0, value = 0;
    ASSERT_TRUE(exchange(control, CMD_CLIENT_SENDS, 1000, &command, &value));
    ASSERT_EQ(send_datagrams(datagrams, "127.0.0.1", server.port + 1, 1000, 300), 300);
    usleep(200000);
  }
  ASSERT_TRUE(server.listening(2));

  Fd control = server.connect();
  uint32_t command = 0, count = 1;
  ASSERT_TRUE(exchange(control, CMD_DATAGRAM_COUNT, 1000, &command, &count));
  EXPECT_EQ(command, CMD_DATAGRAM_COUNT);
  EXPECT_EQ(count, 0u);
  // After a phase's count, a second request finds no phase open either.
  ASSERT_TRUE(exchange(control, CMD_CLIENT_SENDS, 1000, &command, &count));
  ASSERT_EQ(send_datagrams(datagrams, "127.0.0.1", server.port + 1, 1000, 20), 20);
  usleep(200000);
  ASSERT_TRUE(exchange(control, CMD_DATAGRAM_COUNT, 1000, &command, &count));
  EXPECT_EQ(count, 20u);
  ASSERT_TRUE(exchange(control, CMD_DATAGRAM_COUNT, 1000, &command, &count));
  EXPECT_EQ(count, 0u);
  ASSERT_TRUE(send_message(control, CMD_END, 0));
  EXPECT_TRUE(closed_within(control, 10));
  ASSERT_TRUE(server.listening(3));
  // The first client's phase ends unfinished; the second's one phase has
  // its one rate, and the requests without a phase print nothing.
  EXPECT_TRUE(std::regex_search(
      server.process.out(),
      std::regex("UDP connection established \\.\\.\\. \nReceiving from client, packet size 1000 "
                 "\\.\\.\\.  [1-9][0-9]* Byte/s, cut short\nDone\\.\nUDP server listening\\.\n"
                 "UDP connection established \\.\\.\\. \nReceiving from client, packet size 1000 "
                 "\\.\\.\\.  [1-9][0-9]* Byte/s\nDone\\.\nUDP server listening\\.\n$")))
      << server.process.out();
}

}  // namespace
