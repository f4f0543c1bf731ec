// Other hosts in a UDP client's run, played from the test's own process by
// sockets made in the client's namespace: a neighbour behind the client's
// NAT and a spoofer of the client's address send datagrams to the server's
// UDP port while the client runs, and a forger sends ICMP "fragmentation
// needed" messages about the server's datagrams. None of them takes or
// slows the server's stream to the client. Every namespace goes with its
// test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "process.h"
#include "sandbox.h"

namespace {

// The loss figures of a client's one result line at 1k, or -1 each.
struct Losses {
  int tx = -1, rx = -1;
};

Losses losses_of(const std::string& out) {
  std::smatch m;
  Losses losses;
  const std::regex line(
      "Packet size  1k bytes: +[0-9.]+ [KMG]?Byte/s \\(([0-9]+)%\\) Tx, +"
      "[0-9.]+ [KMG]?Byte/s \\(([0-9]+)%\\) Rx\\.\n");
  if (!std::regex_search(out, m, line)) return losses;
  losses.tx = std::stoi(m[1]);
  losses.rx = std::stoi(m[2]);
  return losses;
}

sockaddr_in address_of(const char* ip, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip, &sa.sin_addr);
  return sa;
}

// A host that sends to the server's UDP port from a port of its own until
// told to stop (40 s at most): a 1-byte datagram every half millisecond,
// and one of the client's size (1k) every 10 ms, fewer than the client
// sends; it counts what comes back to it.
struct Intruder {
  Intruder(const std::string& ns_path, const char* ip, const char* server_ip, int server_port)
      : socket(socket_in_namespace(ns_path, SOCK_DGRAM, 0)) {
    const sockaddr_in local = address_of(ip, 0);
    bound = socket.valid() &&
            bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    to = address_of(server_ip, server_port);
  }
  void start() {
    runner = std::thread([this] {
      const std::string tiny(1, '\0'), sized(1024, '\0');
      char buffer[2048];
      for (int i = 0; i < 80000 && !done; ++i) {
        const std::string& datagram = i % 20 == 0 ? sized : tiny;
        sendto(socket.get(), datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to);
        while (recv(socket.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++received;
        usleep(500);
      }
    });
  }
  void stop() {
    done = true;
    if (runner.joinable()) runner.join();
  }
  ~Intruder() { stop(); }

  Fd socket;
  bool bound = false;
  sockaddr_in to;
  std::atomic<bool> done{false};
  std::atomic<long> received{0};
  std::thread runner;
};

// The server's stream goes to the port that carried most of the client's
// datagrams of the phase, so neither a host behind the same NAT (whose
// datagrams reach the server from the NAT's address, as the client's do)
// nor one that forges the client's address from another port gets any of
// it, however often it sends: the client's Rx is measured as ever. The
// NAT's path is paced, so that nothing is lost on it; the plain one is
// not. The two run at once.
TEST(UdpIntruder, NeitherANeighbourBehindTheNatNorASpooferTakesTheStream) {
  NatPath nat("");
  if (!nat.ok()) GTEST_SKIP() << nat.why_not();
  if (!nat.pace("10mbit")) GTEST_SKIP() << "cannot pace the path (tc tbf)";
  NamespacePair plain;
  if (!plain.ok()) GTEST_SKIP() << plain.why_not();
  struct Run {
    const char* name;
    std::vector<std::string> server_argv, client_argv;
    std::unique_ptr<Intruder> intruder;
    std::unique_ptr<Process> server, client;
    bool paced;
  };
  const std::string nat_port = std::to_string(free_port_pair());
  const std::string plain_port = std::to_string(free_port_pair());
  Run runs[2];
  runs[0].name = "a neighbour behind the client's NAT";
  runs[0].server_argv = nat.in_server({throva_binary(), "-s", "-u", "-M", "-p", nat_port});
  runs[0].client_argv =
      nat.in_client({throva_binary(), "-u", "-M", "-b", "1k", "-p", nat_port, NAT_SERVER_IP});
  runs[0].intruder = std::make_unique<Intruder>(nat.client_path(), NAT_CLIENT_IP, NAT_SERVER_IP,
                                                std::stoi(nat_port) + 1);
  runs[0].paced = true;
  runs[1].name = "a spoofer of the client's address";
  runs[1].server_argv = plain.in_server({throva_binary(), "-s", "-u", "-M", "-p", plain_port});
  runs[1].client_argv =
      plain.in_client({throva_binary(), "-u", "-M", "-b", "1k", "-p", plain_port, SERVER_IP});
  runs[1].intruder = std::make_unique<Intruder>(plain.client_path(), CLIENT_IP, SERVER_IP,
                                                std::stoi(plain_port) + 1);
  runs[1].paced = false;
  for (Run& run : runs) {
    ASSERT_TRUE(run.intruder->bound) << run.name;
    run.server = std::make_unique<Process>(run.server_argv);
    ASSERT_TRUE(run.server->wait_for_output("UDP server listening.\n", 10)) << run.name;
  }
  // The intruders begin before the clients, and go on through both phases.
  for (Run& run : runs) run.intruder->start();
  for (Run& run : runs) run.client = std::make_unique<Process>(run.client_argv);
  for (Run& run : runs) {
    SCOPED_TRACE(run.name);
    EXPECT_EQ(run.client->wait_exit(40), 0) << run.client->out();
    run.intruder->stop();
    EXPECT_EQ(run.intruder->received, 0) << run.client->out() << run.server->out();
    const Losses losses = losses_of(run.client->out());
    ASSERT_GE(losses.rx, 0) << run.client->out();
    // Sent elsewhere, none would arrive (100%); on the plain path a busy
    // host's own receive buffer may drop many.
    if (run.paced) {
      EXPECT_EQ(losses.rx, 0) << run.client->out();
    } else {
      EXPECT_LT(losses.rx, 100) << run.client->out();
    }
    run.server->signal(SIGINT);
    EXPECT_EQ(run.server->wait_exit(10), 0);
  }
}

uint16_t internet_checksum(const unsigned char* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2)
    sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (length % 2 == 1) sum += static_cast<uint32_t>(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// An ICMP "fragmentation needed" message (type 3, code 4) saying that the
// next hop carries only `mtu` bytes, about a 1k datagram from
// server_ip:port to client_ip:port, as a router would send it.
std::string fragmentation_needed(const char* server_ip, const char* client_ip, int port, int mtu) {
  unsigned char m[8 + 20 + 8] = {3, 4};  // type, code; then the checksum and 2 bytes unused
  m[6] = static_cast<unsigned char>(mtu >> 8);
  m[7] = static_cast<unsigned char>(mtu & 0xFF);
  unsigned char* ip = m + 8;
  const int length = 20 + 8 + 1024;
  ip[0] = 0x45;  // IPv4, a 20-byte header
  ip[2] = static_cast<unsigned char>(length >> 8);
  ip[3] = static_cast<unsigned char>(length & 0xFF);
  ip[6] = 0x40;  // don't fragment
  ip[8] = 64;    // time to live
  ip[9] = IPPROTO_UDP;
  inet_pton(AF_INET, server_ip, ip + 12);
  inet_pton(AF_INET, client_ip, ip + 16);
  const uint16_t header_sum = internet_checksum(ip, 20);
  ip[10] = static_cast<unsigned char>(header_sum >> 8);
  ip[11] = static_cast<unsigned char>(header_sum & 0xFF);
  unsigned char* udp = ip + 20;
  udp[0] = udp[2] = static_cast<unsigned char>(port >> 8);
  udp[1] = udp[3] = static_cast<unsigned char>(port & 0xFF);
  udp[4] = static_cast<unsigned char>((8 + 1024) >> 8);
  udp[5] = static_cast<unsigned char>((8 + 1024) & 0xFF);
  const uint16_t sum = internet_checksum(m, sizeof m);
  m[2] = static_cast<unsigned char>(sum >> 8);
  m[3] = static_cast<unsigned char>(sum & 0xFF);
  return std::string(reinterpret_cast<const char*>(m), sizeof m);
}

// The largest packet the server's namespace would send to the client's
// address, as a fresh datagram socket connected there reads it (IP_MTU):
// the interface's, or what the system remembers of that path.
int server_path_mtu(const NamespacePair& hosts) {
  Fd probe(socket_in_namespace(hosts.server_path(), SOCK_DGRAM, 0));
  const sockaddr_in to = address_of(CLIENT_IP, 9);
  int mtu = -1;
  socklen_t length = sizeof mtu;
  if (!probe.valid() ||
      connect(probe.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
      getsockopt(probe.get(), IPPROTO_IP, IP_MTU, &mtu, &length) != 0)
    return -1;
  return mtu;
}

// The IP packets the client's namespace has put together from fragments
// (ReasmOKs), or -1.
long client_reassemblies(const NamespacePair& hosts) {
  const RunResult r = run_command(hosts.in_client({"cat", "/proc/net/snmp"}), 10);
  std::istringstream in(r.out);
  std::string names, values;
  while (std::getline(in, names)) {
    if (names.rfind("Ip: ", 0) != 0 || !std::getline(in, values)) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "ReasmOKs") return std::stol(value);
  }
  return -1;
}

// Forged "fragmentation needed" messages about the server's datagrams,
// three before a client's run and three while the server sends to it,
// each saying 576 bytes: whatever the system makes of them (it may
// remember the path's MTU as 576 for ten minutes), the server goes on
// sending at its interface's MTU, its 1k datagrams whole, with no failed
// send.
TEST(UdpIntruder, ForgedFragmentationNeededLeavesTheServersMtu) {
  NamespacePair hosts;
  if (!hosts.ok()) GTEST_SKIP() << hosts.why_not();
  const int interface_mtu = server_path_mtu(hosts);
  ASSERT_GT(interface_mtu, 1100);  // a 1k datagram fits it whole
  Fd forger(socket_in_namespace(hosts.client_path(), SOCK_RAW, IPPROTO_ICMP));
  ASSERT_TRUE(forger.valid());
  const int port = free_port_pair();
  const std::string forged = fragmentation_needed(SERVER_IP, CLIENT_IP, port + 1, 576);
  const sockaddr_in to_server = address_of(SERVER_IP, 0);
  const auto forge = [&] {
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(sendto(forger.get(), forged.data(), forged.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to_server), sizeof to_server),
                static_cast<ssize_t>(forged.size()));
  };
  Process server(hosts.in_server({throva_binary(), "-s", "-u", "-M", "-p", std::to_string(port)}));
  ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10));
  forge();
  usleep(200000);
  // Taken by the system (576), or ignored: either way the server's own.
  const int told = server_path_mtu(hosts);
  EXPECT_TRUE(told == 576 || told == interface_mtu) << told;

  const long reassembled_before = client_reassemblies(hosts);
  ASSERT_GE(reassembled_before, 0);
  Process client(hosts.in_client(
      {throva_binary(), "-u", "-M", "-b", "1k", "-p", std::to_string(port), SERVER_IP}));
  ASSERT_TRUE(server.wait_for_output("Sending to client", 20)) << server.out();
  sleep(1);
  forge();
  EXPECT_EQ(client.wait_exit(30), 0) << client.out();
  EXPECT_EQ(client_reassemblies(hosts), reassembled_before);
  const Losses losses = losses_of(client.out());
  EXPECT_GE(losses.rx, 0) << client.out();
  EXPECT_LT(losses.rx, 100) << client.out();
  ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10, 2));
  EXPECT_EQ(server.out().find("error code"), std::string::npos) << server.out();
  server.signal(SIGINT);
  EXPECT_EQ(server.wait_exit(10), 0);
}

}  // namespace
