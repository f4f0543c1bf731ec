// The UDP client as a process: against a real server in a second network
// namespace (a client and a server cannot share one host's UDP port), and
// on loopback where its own start-up fails or it has no thread to spare.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "pids_cgroup.h"
#include "process.h"
#include "sandbox.h"

namespace {

const char RATE[] = " [0-9]+\\.[0-9]{2} MByte/s";

// The note of a receiving side whose own socket buffer dropped datagrams
// (an estimate of their number where they came coalesced), with its share
// in percent ("<0.01%" for a very few).
const char DROP_NOTE[] =
    "  <?([0-9.]+)% of arrivals \\((about )?[0-9,]+\\) were dropped by this host's own full "
    "receive buffer\\.";

struct Losses {
  bool found = false;
  int tx = -1, rx = -1;
  double rx_dropped_here = -1;  // the client's note after the line, if any
};

// The loss figures of the one result line for `label`, and the drop note
// among the notes that may follow it (a busy host may drop some datagrams
// itself; a loss the whole number hides is given exactly).
Losses result_line(const std::string& out, const std::string& label) {
  const std::regex line("Packet size " + label + " bytes: " + RATE + " \\(([0-9]+)%\\) Tx, " +
                        RATE + " \\(([0-9]+)%\\) Rx\\.\n((  [^\n]*\n){0,3})Done\\.\n\n$");
  std::smatch m;
  Losses losses;
  if (!std::regex_search(out, m, line)) return losses;
  losses.found = true;
  losses.tx = std::stoi(m[1]);
  losses.rx = std::stoi(m[2]);
  const std::string notes = m[3];
  std::smatch drop;
  if (std::regex_search(notes, drop, std::regex(DROP_NOTE)))
    losses.rx_dropped_here = std::stod(drop[1]);
  return losses;
}

// The share in the server's note after its Receiving line, or -1.
double server_dropped_here(const std::string& out) {
  std::smatch m;
  const std::regex note("\nReceiving from client, packet size [ 0-9k]+ \\.\\.\\. " +
                        std::string(RATE) + "\n" + DROP_NOTE + "\nSending to client");
  return std::regex_search(out, m, note) ? std::stod(m[1]) : -1;
}

struct TwoHosts {
  TwoHosts() : port(std::to_string(free_port_pair())) {}
  std::unique_ptr<Process> start_server() {
    auto server =
        std::make_unique<Process>(hosts.in_server({throva_binary(), "-s", "-u", "-M", "-p", port}));
    server->wait_for_output("UDP server listening.\n", 10);
    return server;
  }
  std::unique_ptr<Process> start_client(const std::string& size) {
    return std::make_unique<Process>(
        hosts.in_client({throva_binary(), "-u", "-M", "-b", size, "-p", port, SERVER_IP}));
  }
  NamespacePair hosts;
  std::string port;
};

TEST(UdpEndToEnd, ResultLinesOnBothHosts) {
  TwoHosts two;
  if (!two.hosts.ok()) GTEST_SKIP() << two.hosts.why_not();
  auto server = two.start_server();
  auto client = two.start_client("8k");
  ASSERT_EQ(client->wait_exit(40), 0) << client->out();
  const Losses losses = result_line(client->out(), " 8k");
  EXPECT_TRUE(losses.found) << client->out();
  EXPECT_NE(client->out().find("\nUDP connection established.\nPacket size  8k bytes: "),
            std::string::npos);
  ASSERT_TRUE(server->wait_for_output("UDP server listening.\n", 10, 2));
  EXPECT_TRUE(std::regex_search(
      server->out(), std::regex("UDP connection established \\.\\.\\. \n"
                                "Receiving from client, packet size  8k \\.\\.\\. " +
                                std::string(RATE) +
                                "(\n  [^\n]+)?\nSending to client, packet size  8k \\.\\.\\. " +
                                RATE + "\nDone\\.\nUDP server listening\\.\n$")))
      << server->out();
  server->signal(SIGINT);
  EXPECT_EQ(server->wait_exit(10), 0);
}

// Over the veth pair's 1500-byte MTU, 1k datagrams go out segmented, many
// per call, and 2k ones fall back to separate datagrams without a word;
// the receivers count them exactly either way.
TEST(UdpEndToEnd, SegmentedAndFallbackSizesOverTheVethPair) {
  TwoHosts two;
  if (!two.hosts.ok()) GTEST_SKIP() << two.hosts.why_not();
  auto server = two.start_server();
  for (const std::string size : {"1k", "2k"}) {
    SCOPED_TRACE(size);
    auto client = two.start_client(size);
    ASSERT_EQ(client->wait_exit(40), 0) << client->out();
    const Losses losses = result_line(client->out(), " " + size);
    ASSERT_TRUE(losses.found) << client->out();
    // Datagrams flow both ways on each path. Generous: a receiver that
    // other tests keep from its CPU drops many (the exact count is the
    // unit tests' business).
    EXPECT_LT(losses.tx, 90);
    EXPECT_LT(losses.rx, 90);
    EXPECT_EQ(client->out().find("sendto()"), std::string::npos) << client->out();
  }
  ASSERT_TRUE(server->wait_for_output("UDP server listening.\n", 10, 3));
  EXPECT_EQ(server->out().find("sendto()"), std::string::npos) << server->out();
}

// On one host the two ends can share UDP port numbers on two loopback
// addresses: the client's control connection comes from the address its
// datagram socket is bound to (-h), so the server's datagrams reach it.
TEST(UdpEndToEnd, OneHostWithTheClientOnItsOwnLoopbackAddress) {
  const std::string port = std::to_string(free_port_pair());
  Process server({throva_binary(), "-s", "-u", "-M", "-h", "127.0.0.1", "-p", port});
  ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10));
  RunResult r =
      run_throva({"-u", "-M", "-b", "8k", "-h", "127.0.0.2", "-p", port, "127.0.0.1"}, 40);
  ASSERT_EQ(r.status, 0) << r.out;
  const Losses losses = result_line(r.out, " 8k");
  ASSERT_TRUE(losses.found) << r.out;
  // The server's datagrams reach the client (not its other address), and
  // the client's the server; a busy host drops some.
  EXPECT_LT(losses.tx, 90);
  EXPECT_LT(losses.rx, 90);
}

TEST(UdpEndToEnd, DroppingEverySecondDatagramShowsAsHalfLost) {
  TwoHosts two;
  if (!two.hosts.ok()) GTEST_SKIP() << two.hosts.why_not();
  if (!shell("command -v nft")) GTEST_SKIP() << "needs nft (nftables)";
  // In the server's namespace: drop every second datagram that arrives for
  // the benchmark's UDP port; the table goes with the namespace.
  const std::string udp_port = std::to_string(std::stoi(two.port) + 1);
  ASSERT_TRUE(two.hosts.run_in_server(
      "nft add table ip throva_test && "
      "nft add chain ip throva_test in \"{ type filter hook input priority 0; }\" && "
      "nft add rule ip throva_test in udp dport " +
      udp_port + " numgen inc mod 2 == 0 drop"));
  auto server = two.start_server();
  auto client = two.start_client("1k");
  ASSERT_EQ(client->wait_exit(40), 0) << client->out();
  const Losses losses = result_line(client->out(), " 1k");
  ASSERT_TRUE(losses.found) << client->out();
  // Half the datagrams towards the server are dropped, so that direction
  // loses about 50 % plus half of whatever a busy host loses anyway; the
  // other direction loses only the latter, which the client's note on its
  // own socket's drops names (a receiver slowed by a sanitizer drops many).
  const std::string out = client->out();
  const double own_drops = losses.rx_dropped_here > 0 ? losses.rx_dropped_here : 0;
  EXPECT_GE(losses.tx, 45);
  EXPECT_LE(losses.tx, 90);
  EXPECT_LE(losses.rx - own_drops, losses.tx - 10) << out;
  two.hosts.run_in_server("nft delete table ip throva_test");
}

// During a run that loses 30 % of the client's datagrams on the way, over
// a 100 Mbit/s link (11.92 MiB/s), a third address on each host floods its
// datagram port: 5,000 one-KiB datagrams a second and 50 of 65,507 bytes.
// Neither end counts them: the loss shows, and no rate goes past the link.
TEST(UdpEndToEnd, StraysFromAThirdAddressAreNotCounted) {
  TwoHosts two;
  if (!two.hosts.ok()) GTEST_SKIP() << two.hosts.why_not();
  if (!two.hosts.shape("100mbit")) GTEST_SKIP() << "needs tc tbf";
  if (!shell("command -v python3 && command -v nft")) GTEST_SKIP() << "needs python3 and nft";
  const std::string udp_port = std::to_string(std::stoi(two.port) + 1);
  ASSERT_TRUE(two.hosts.run_in_server(
      "ip addr add 198.18.0.3/32 dev lo && nft add table ip throva_test && "
      "nft add chain ip throva_test in \"{ type filter hook input priority 0; }\" && "
      "nft add rule ip throva_test in ip saddr " +
      std::string(CLIENT_IP) + " udp dport " + udp_port + " numgen random mod 10 lt 3 drop"));
  ASSERT_TRUE(two.hosts.run_in_client("ip addr add 198.18.0.4/32 dev lo"));
  const auto flood = [&](const char* from, const char* to) {
    return std::vector<std::string>{"python3", "-c",
                                    "import socket, time\n"
                                    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                    "s.bind(('" +
                                        std::string(from) +
                                        "', 0))\n"
                                        "to = ('" +
                                        std::string(to) + "', " + udp_port +
                                        ")\n"
                                        "small, big = bytes(1024), bytes(65507)\n"
                                        "stop = time.time() + 40\n"
                                        "for r in range(100000):\n"
                                        "  if time.time() > stop: break\n"
                                        "  t = time.time()\n"
                                        "  for d in [small] * 50 + ([big] if r % 2 == 0 else []):\n"
                                        "    try: s.sendto(d, to)\n"
                                        "    except OSError: pass\n"
                                        "  time.sleep(max(0, 0.01 - (time.time() - t)))\n"};
  };
  auto server = two.start_server();
  Process into_server(two.hosts.in_server(flood("198.18.0.3", SERVER_IP)));
  Process into_client(two.hosts.in_client(flood("198.18.0.4", CLIENT_IP)));
  usleep(300000);
  auto client = two.start_client("1k");
  ASSERT_EQ(client->wait_exit(60), 0) << client->out();
  std::smatch m;
  const std::string out = client->out();
  ASSERT_TRUE(std::regex_search(
      out, m,
      std::regex(
          "Packet size  1k bytes:  ([0-9.]+) MByte/s \\(([0-9]+)%\\) Tx,  ([0-9.]+) MByte/s")))
      << out;
  const double link = 100e6 / 8 / 1048576;  // 11.92 MiB/s
  EXPECT_LE(std::stod(m[1]), link * 1.03) << out;
  EXPECT_GE(std::stoi(m[2]), 20) << out;  // the 30 % the path lost
  EXPECT_LE(std::stoi(m[2]), 60) << out;
  EXPECT_LE(std::stod(m[3]), link * 1.03) << out;
}

// The receiving process stopped for a moment in its phase (the server
// while the client sends, then the client while the server sends): its
// full socket buffer drops what arrives meanwhile, and each side says so
// in a note after its result, with a share about the loss the client
// prints for that direction, since the veth pair itself loses nothing.
TEST(UdpEndToEnd, ReceivingSideStoppedNamesTheDropsOfItsOwnBuffer) {
  TwoHosts two;
  if (!two.hosts.ok()) GTEST_SKIP() << two.hosts.why_not();
  auto server = two.start_server();
  auto client = two.start_client("1k");
  const auto stop_for_a_moment = [](Process& receiving) {
    usleep(1500000);
    receiving.signal(SIGSTOP);
    usleep(1500000);
    receiving.signal(SIGCONT);
  };
  ASSERT_TRUE(server->wait_for_output("Receiving from client", 10)) << server->out();
  stop_for_a_moment(*server);
  ASSERT_TRUE(server->wait_for_output("Sending to client", 30)) << server->out();
  stop_for_a_moment(*client);
  ASSERT_EQ(client->wait_exit(40), 0) << client->out();
  ASSERT_TRUE(server->wait_for_output("UDP server listening.\n", 10, 2));

  const Losses losses = result_line(client->out(), " 1k");
  ASSERT_TRUE(losses.found) << client->out();
  // A quarter of each phase went into a full buffer.
  EXPECT_GE(losses.tx, 10) << client->out();
  EXPECT_GE(losses.rx, 10) << client->out();
  // Loss figures are truncated to a whole percent; the shares are not.
  const double server_share = server_dropped_here(server->out());
  EXPECT_NEAR(server_share, losses.tx + 0.5, 3.5) << server->out() << client->out();
  EXPECT_NEAR(losses.rx_dropped_here, losses.rx + 0.5, 3.5) << client->out();
  server->signal(SIGINT);
  EXPECT_EQ(server->wait_exit(10), 0);
}

// A server stopped from the last part of one client's sending phase
// until after its end: its full buffer drops what came meanwhile, after
// the last datagram it took in that phase. That client's Receiving line
// names those drops, about its Tx loss, and the next client's, sent into
// a running server, is told none of them.
TEST(UdpEndToEnd, DropsAfterAPhasesLastDatagramAreItsOwn) {
  TwoHosts two;
  if (!two.hosts.ok()) GTEST_SKIP() << two.hosts.why_not();
  auto server = two.start_server();
  auto first = two.start_client("1k");
  ASSERT_TRUE(server->wait_for_output("Receiving from client", 10)) << server->out();
  usleep(4500000);
  server->signal(SIGSTOP);
  usleep(3000000);  // past the phase's end: the client waits for its count
  server->signal(SIGCONT);
  ASSERT_EQ(first->wait_exit(40), 0) << first->out();
  ASSERT_TRUE(server->wait_for_output("UDP server listening.\n", 10, 2));
  auto second = two.start_client("1k");
  ASSERT_EQ(second->wait_exit(40), 0) << second->out();
  ASSERT_TRUE(server->wait_for_output("UDP server listening.\n", 10, 3));
  server->signal(SIGINT);
  EXPECT_EQ(server->wait_exit(10), 0);

  const std::string out = server->out();
  const size_t second_run = out.find("\nDone.\n");
  ASSERT_NE(second_run, std::string::npos) << out;
  const Losses losses = result_line(first->out(), " 1k");
  ASSERT_TRUE(losses.found) << first->out();
  EXPECT_GE(losses.tx, 10) << first->out();  // the last 1.5 s of six
  EXPECT_NEAR(server_dropped_here(out.substr(0, second_run)), losses.tx + 0.5, 3.5)
      << out << first->out();
  // A busy receiver may drop a few of its own, never the first's many.
  const Losses next = result_line(second->out(), " 1k");
  ASSERT_TRUE(next.found) << second->out();
  const double next_share = server_dropped_here(out.substr(second_run));
  EXPECT_LT(next_share, next.tx + 1.5) << out << second->out();
}

// Reassemblies left from before a phase and given up in it are not the
// phase's: the client's address leaves the first fragment of a datagram of
// every IP number waiting at the server (an earlier phase whose later
// fragments a queue refused leaves such), then a fragment of another
// protocol enough times over that the client's real fragments, finding
// one of those stale queues, have it given up and started afresh
// (ReasmFails) and still make their datagram whole. The server's
// namespace counts a given-up reassembly for nearly every datagram of the
// client's, none of them lost; the server names no reassembly drops.
TEST(UdpEndToEnd, StaleReassembliesOfAnEarlierPhaseAreNotThisOnes) {
  TwoHosts two;
  if (!two.hosts.ok()) GTEST_SKIP() << two.hosts.why_not();
  if (!shell("command -v python3")) GTEST_SKIP() << "needs python3";
  // Room for 65,000 waiting queues, which live 30 s.
  ASSERT_TRUE(two.hosts.run_in_server("sysctl -qw net.ipv4.ipfrag_high_thresh=268435456"));
  Process stale(two.hosts.in_client(
      {"python3", "-c",
       "import socket, struct\n"
       "s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)\n"
       "src, dst = socket.inet_aton('" +
           std::string(CLIENT_IP) + "'), socket.inet_aton('" + SERVER_IP +
           "')\n"
           "def fragment(number, protocol):\n"
           "    header = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 36, number, 0x2000, 64, protocol, "
           "0, src, dst)\n"
           "    s.sendto(header + bytes(16), ('" +
           SERVER_IP +
           "', 0))\n"
           "for number in range(1, 65536): fragment(number, 17)\n"
           "for number in range(1, 200): fragment(number, 253)\n"}));
  ASSERT_EQ(stale.wait_exit(60), 0) << stale.err();
  // Paced, so that the server's buffer keeps up and drops nothing.
  if (!two.hosts.shape("100mbit")) GTEST_SKIP() << "needs tc tbf";
  auto server = two.start_server();
  const auto reassembly = [&server](const char* name) {
    std::ifstream snmp("/proc/" + std::to_string(server->pid()) + "/net/snmp");
    std::string names, values;
    while (std::getline(snmp, names) && std::getline(snmp, values)) {
      if (names.rfind("Ip:", 0) != 0) continue;
      std::istringstream n(names), v(values);
      std::string field, value;
      while (n >> field && v >> value)
        if (field == name) return std::stod(value);
    }
    return -1.0;
  };
  const double given_up = reassembly("ReasmFails") - reassembly("ReasmTimeout");
  auto client = two.start_client("8k");
  ASSERT_EQ(client->wait_exit(40), 0) << client->out();
  ASSERT_TRUE(server->wait_for_output("UDP server listening.\n", 10, 2));
  const double given_up_in_run = reassembly("ReasmFails") - reassembly("ReasmTimeout") - given_up;
  server->signal(SIGINT);
  EXPECT_EQ(server->wait_exit(10), 0);
  const std::string out = server->out();
  // The client's 8k datagrams found the stale queues (their numbers run
  // on, a few hundred of them at least).
  EXPECT_GE(given_up_in_run, 100) << out << client->out();
  // (A loaded machine's server may still drop a few in its socket's
  // buffer, and say so: those are not reassembly drops.)
  ASSERT_TRUE(result_line(client->out(), " 8k").found) << client->out();
  EXPECT_EQ(out.find("reassembly"), std::string::npos) << out << client->out();
  std::printf("reassemblies given up in the run: %.0f\n", given_up_in_run);
}

// A link paced by a token bucket on each end (its queue holds more than a
// socket's send buffer, so the sender waits rather than the queue
// dropping) at a rate any receiver keeps up with: nothing is lost, and
// neither side has drops of its own to tell.
TEST(UdpEndToEnd, PacedRunNamesNoDrops) {
  TwoHosts two;
  if (!two.hosts.ok()) GTEST_SKIP() << two.hosts.why_not();
  if (!shell("command -v tc")) GTEST_SKIP() << "needs tc (iproute2)";
  // The namespace's one veth device; its qdisc goes with the namespace.
  const std::string pace =
      "tc qdisc add dev $(ip -o link show type veth | cut -d: -f2 | cut -d@ -f1 | tr -d \" \") "
      "root tbf rate 10mbit burst 32kb limit 4mb";
  if (!two.hosts.run_in_server(pace) || !two.hosts.run_in_client(pace))
    GTEST_SKIP() << "cannot shape the veth pair (tc tbf)";
  auto server = two.start_server();
  auto client = two.start_client("1k");
  ASSERT_EQ(client->wait_exit(40), 0) << client->out();
  ASSERT_TRUE(server->wait_for_output("UDP server listening.\n", 10, 2));
  const Losses losses = result_line(client->out(), " 1k");
  ASSERT_TRUE(losses.found) << client->out();
  EXPECT_EQ(losses.tx, 0);
  EXPECT_EQ(losses.rx, 0);
  EXPECT_EQ(client->out().find("dropped"), std::string::npos) << client->out();
  EXPECT_EQ(server->out().find("dropped"), std::string::npos) << server->out();
  server->signal(SIGINT);
  EXPECT_EQ(server->wait_exit(10), 0);
}

// A client behind a NAT and a server, each with its own run on a path
// paced as PacedRunNamesNoDrops paces the plain one.
struct NatRun {
  explicit NatRun(const std::string& masquerade)
      : path(masquerade), port(std::to_string(free_port_pair())) {}
  std::string why_not() {
    if (!path.ok()) return path.why_not();
    return path.pace("10mbit") ? "" : "cannot pace the path (tc tbf)";
  }
  void start() {
    server =
        std::make_unique<Process>(path.in_server({throva_binary(), "-s", "-u", "-M", "-p", port}));
    server->wait_for_output("UDP server listening.\n", 10);
    client = std::make_unique<Process>(
        path.in_client({throva_binary(), "-u", "-M", "-b", "1k", "-p", port, NAT_SERVER_IP}));
  }
  std::string udp_port() const { return std::to_string(std::stoi(port) + 1); }
  NatPath path;
  std::string port;
  std::unique_ptr<Process> server, client;
};

// Through a NAT that keeps the client's port where it can and through one
// that gives each flow a port of its own, the server's datagrams go back
// to the port the client's came from: both directions lose what the plain
// paced path loses, nothing. (Sent to the client's UDP port, every one of
// them would be lost behind the second.)
TEST(UdpThroughNat, BothDirectionsAsOnAPlainPath) {
  std::vector<std::unique_ptr<NatRun>> runs;
  for (const std::string masquerade : {"", "fully-random"}) {
    runs.push_back(std::make_unique<NatRun>(masquerade));
    const std::string why_not = runs.back()->why_not();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    // The server counts the client's datagrams that arrive from a port
    // other than their own: the NAT's doing.
    const std::string p = runs.back()->udp_port();
    ASSERT_TRUE(runs.back()->path.run_in_server(
        "nft add table ip throva_seen && "
        "nft add chain ip throva_seen in \"{ type filter hook input priority 0; }\" && "
        "nft add rule ip throva_seen in udp dport " +
        p + " udp sport != " + p + " counter"));
  }
  // The two paths run at once: each waits for two six-second phases.
  for (auto& run : runs) run->start();
  for (size_t i = 0; i < runs.size(); ++i) {
    NatRun& run = *runs[i];
    SCOPED_TRACE(i == 0 ? "masquerade" : "masquerade fully-random");
    ASSERT_EQ(run.client->wait_exit(40), 0) << run.client->out();
    const Losses losses = result_line(run.client->out(), " 1k");
    ASSERT_TRUE(losses.found) << run.client->out();
    EXPECT_EQ(losses.tx, 0);
    EXPECT_EQ(losses.rx, 0);
    const RunResult seen =
        run_command(run.path.in_server({"nft", "list", "table", "ip", "throva_seen"}), 10);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(seen.out, m, std::regex("counter packets ([0-9]+)"))) << seen.out;
    if (i == 1) {
      EXPECT_GT(std::stol(m[1]), 0) << "the NAT kept the client's port";
    }
    run.server->signal(SIGINT);
    EXPECT_EQ(run.server->wait_exit(10), 0);
  }
}

// A client whose datagrams never reach the server (the router drops them
// on their way out) leaves the server nothing to send back to but the
// client's UDP port, which the NAT lets in for no one: the client says that
// its Rx was not measured, not that the network lost all of it, and its
// status says the run did not complete.
TEST(UdpThroughNat, ClientWhoseDatagramsNeverArriveIsToldRxWasNotMeasured) {
  NatRun run("fully-random");
  const std::string why_not = run.why_not();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  // In the NAT's own table, which goes with the path.
  ASSERT_TRUE(run.path.run_in_router(
      "nft add chain ip throva_nat keep_out \"{ type filter hook forward priority 0; }\" && "
      "nft add rule ip throva_nat keep_out iifname " +
      run.path.router_client_device() + " udp dport " + run.udp_port() + " drop"));
  run.start();
  ASSERT_EQ(run.client->wait_exit(40), 3) << run.client->out();
  EXPECT_TRUE(std::regex_search(
      run.client->out(),
      std::regex("\nPacket size  1k bytes:  0\\.00 MByte/s \\(100%\\) Tx, Rx not measured: none of "
                 "ours reached the server\\.\nDone\\.\n\n$")))
      << run.client->out();
  // The server measured what it could, as ever.
  ASSERT_TRUE(run.server->wait_for_output("UDP server listening.\n", 10, 2));
  EXPECT_TRUE(std::regex_search(
      run.server->out(),
      std::regex("Receiving from client, packet size  1k \\.\\.\\.  0\\.00 MByte/s\n"
                 "Sending to client, packet size  1k \\.\\.\\. " +
                 std::string(RATE) + "\nDone\\.\n")))
      << run.server->out();
  run.server->signal(SIGINT);
  EXPECT_EQ(run.server->wait_exit(10), 0);
}

TEST(UdpClient, SpeaksTheWireProtocol) {
  const int port = free_port_pair();
  Fd listener = tcp_listen("127.0.0.1", port + 1);
  Fd datagrams = udp_bind("127.0.0.1", port + 1);  // where the client's datagrams land
  ASSERT_TRUE(listener.valid() && datagrams.valid());
  Process client({throva_binary(), "-u", "-h", "127.0.0.2", "-b", "1000", "-p",
                  std::to_string(port), "127.0.0.1"});
  Fd control = tcp_accept(listener, 10);
  ASSERT_TRUE(control.valid());
  std::string bytes(8, '\0');
  ASSERT_TRUE(recv_exact(control, &bytes[0], 8, 10));
  EXPECT_EQ(bytes, message_bytes(CMD_CLIENT_SENDS, 1000));
  ASSERT_TRUE(send_all(control, bytes.data(), 8));  // the echo

  ASSERT_TRUE(recv_exact(control, &bytes[0], 8, 20));  // after its six seconds
  EXPECT_EQ(bytes, message_bytes(CMD_DATAGRAM_COUNT, 1000));
  char first = 1;
  EXPECT_EQ(recv(datagrams.get(), &first, 1, MSG_DONTWAIT), 1);
  EXPECT_EQ(first, MORE_BLOCKS);                              // a datagram's marker byte
  ASSERT_TRUE(send_message(control, CMD_DATAGRAM_COUNT, 0));  // none arrived: 100 % lost

  ASSERT_TRUE(recv_exact(control, &bytes[0], 8, 10));
  EXPECT_EQ(bytes, message_bytes(CMD_CLIENT_RECEIVES, 1000));
  // The client resets its count before it sends the request, so datagrams
  // sent the moment the request arrives all count.
  ASSERT_EQ(send_datagrams(datagrams, "127.0.0.2", port + 1, 1000, 50), 50);
  usleep(200000);
  ASSERT_TRUE(send_message(control, CMD_DATAGRAM_COUNT, 50));  // all of them arrived
  ASSERT_TRUE(recv_exact(control, &bytes[0], 8, 10));
  EXPECT_EQ(bytes, message_bytes(CMD_END, 0));
  EXPECT_EQ(client.wait_exit(10), 0);
  EXPECT_TRUE(std::regex_search(
      client.out(), std::regex("\nUDP connection established\\.\n"
                               "Packet size 1000 bytes:  0 Byte/s \\(100%\\) Tx,  [0-9.]+ K?Byte/s "
                               "\\(0%\\) Rx\\.\nDone\\.\n\n$")))
      << client.out();
}

TEST(UdpClient, EndsWhenItsReceiverCannotBind) {
  const int port = free_port_pair();
  Fd taken = udp_bind("127.0.0.1", port + 1);
  ASSERT_TRUE(taken.valid());
  RunResult r = run_throva({"-u", "-h", "127.0.0.1", "-p", std::to_string(port), "127.0.0.1"}, 20);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.out.substr(r.out.find("bind(")),
      "bind(DGRAM): error code 98\n  UDP port " + std::to_string(port + 1) +
          " is taken on 127.0.0.1: a server here too? give each end its own address with -h\n");
}

// With the main thread and the receiver only (as many as an idle TCP
// server has), the client times its send direction and measures both.
TEST(UdpClient, RunsWholeWithItsMainThreadAndReceiverOnly) {
  PidsCgroup cgroup;
  if (!cgroup.ok()) GTEST_SKIP() << cgroup.why_not();
  cgroup.set_max(PidsCgroup::idle_tcp_server_threads());
  const int port = free_port_pair();
  Fd listener = tcp_listen("127.0.0.1", port + 1);
  ASSERT_TRUE(listener.valid());
  // The client's datagram socket takes 127.0.0.2; the fake server below
  // sends no datagrams and replies a count of 0.
  Process client({throva_binary(), "-u", "-h", "127.0.0.2", "-b", "8k", "-p", std::to_string(port),
                  "127.0.0.1"},
                 cgroup.path());
  Fd control = tcp_accept(listener, 10);
  ASSERT_TRUE(control.valid());
  uint32_t command = 0, value = 0;
  ASSERT_TRUE(recv_message(control, &command, &value, 10));
  EXPECT_EQ(command, CMD_CLIENT_SENDS);
  const auto echoed = std::chrono::steady_clock::now();
  ASSERT_TRUE(exchange(control, command, value, &command, &value));
  EXPECT_EQ(command, CMD_DATAGRAM_COUNT);  // the count request, after the timed direction
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - echoed).count(), 5.9);
  ASSERT_TRUE(exchange(control, CMD_DATAGRAM_COUNT, 0, &command, &value));
  EXPECT_EQ(command, CMD_CLIENT_RECEIVES);
  ASSERT_TRUE(exchange(control, CMD_DATAGRAM_COUNT, 0, &command, &value));
  EXPECT_EQ(command, CMD_END);
  EXPECT_EQ(client.wait_exit(10), 0) << client.out();
  EXPECT_TRUE(
      std::regex_search(client.out(), std::regex("\nUDP connection established\\.\n"
                                                 "Packet size  8k bytes: .* Tx, .* Rx\\.\n")))
      << client.out();
}

// A fake server whose replies are not what they should be. Only a reply
// whose command is CMD_DATAGRAM_COUNT is a count; any other ends the run
// with one line (status 3). A count above what the client sent is taken as
// all of them: no loss, and the rate of what was sent.
struct BadReplyCase {
  const char* what;
  std::string tx_reply, rx_reply;  // "" where the client must not ask
  int status;
  std::string tail;  // what the client's output ends with (a regex)
};

// A client against a fake server that plays one case. The client process
// is started from the test's own thread; only the fake's exchange, which
// waits for the client's six-second phase, runs in a thread of its own.
struct BadReplyRun {
  explicit BadReplyRun(const BadReplyCase& c)
      : fake(c),
        port(free_port_pair()),
        listener(tcp_listen("127.0.0.1", port + 1)),
        sink(udp_bind("127.0.0.1", port + 1)),  // the client's datagrams land here
        client({throva_binary(), "-u", "-M", "-h", "127.0.0.2", "-b", "1000", "-p",
                std::to_string(port), "127.0.0.1"}) {}
  // The fake's side: the echo, then the case's replies, then the end.
  void serve() {
    Fd control = tcp_accept(listener, 10);
    uint32_t command = 0, value = 0;
    bool ok = control.valid() && recv_message(control, &command, &value, 10) &&
              command == CMD_CLIENT_SENDS && send_message(control, command, value) &&  // the echo
              recv_message(control, &command, &value, 20) &&  // after six seconds
              command == CMD_DATAGRAM_COUNT &&
              send_all(control, fake.tx_reply.data(), fake.tx_reply.size());
    if (ok && !fake.rx_reply.empty())
      ok = recv_message(control, &command, &value, 10) && command == CMD_CLIENT_RECEIVES &&
           send_all(control, fake.rx_reply.data(), fake.rx_reply.size());
    exchange_ok = ok && recv_message(control, &command, &value, 10) && command == CMD_END;
  }
  const BadReplyCase& fake;
  int port;
  Fd listener, sink;
  Process client;
  bool exchange_ok = false;
};

TEST(UdpClient, TakesOnlyCountsAsCounts) {
  const std::string count_of_none = message_bytes(CMD_DATAGRAM_COUNT, 0);
  const BadReplyCase cases[] = {
      {"a count above all that was sent", message_bytes(CMD_DATAGRAM_COUNT, 0xFFFFFFFF),
       count_of_none, 0,
       "Packet size 1000 bytes:  ([0-9]+)\\.[0-9]{2} MByte/s \\(0%\\) Tx,  0\\.00 MByte/s \\(0%\\) "
       "Rx\\.\nDone\\.\n\n$"},
      {"the echo where the count belongs", message_bytes(CMD_CLIENT_SENDS, 1000), "", 3,
       "Packet size 1000 bytes:  the server replied command 1 instead of a count, run ended\\.\n"
       "Done\\.\n\n$"},
      {"garbage", std::string("\xde\xad\xbe\xef\x01\x02\x03\x04", 8), "", 3,
       "Packet size 1000 bytes:  the server replied command 3735928559 instead of a count, run "
       "ended\\.\nDone\\.\n\n$"},
      {"an echo of the request where the sent count belongs", count_of_none,
       message_bytes(CMD_CLIENT_RECEIVES, 1000), 3,
       "Packet size 1000 bytes:  0\\.00 MByte/s \\(100%\\) Tx,  the server replied command 2 "
       "instead of "
       "a count, run ended\\.\nDone\\.\n\n$"},
  };
  // The cases run at once: each waits for a six-second send phase.
  std::vector<std::unique_ptr<BadReplyRun>> runs;
  for (const auto& c : cases) runs.push_back(std::make_unique<BadReplyRun>(c));
  std::vector<std::thread> fakes;
  for (auto& run : runs) fakes.emplace_back([&run] { run->serve(); });
  for (auto& t : fakes) t.join();
  for (auto& run : runs) {
    const int status = run->client.wait_exit(10);
    const std::string out = run->client.out();
    EXPECT_TRUE(run->exchange_ok) << run->fake.what << "\n" << out;
    EXPECT_EQ(status, run->fake.status) << run->fake.what << "\n" << out;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(out, m, std::regex(run->fake.tail))) << run->fake.what << "\n"
                                                                       << out;
    // Taken as the count, 0xFFFFFFFF datagrams of 1000 bytes in six
    // seconds would read 682666 MByte/s; what loopback carries is far less.
    if (run->fake.status == 0 && m.size() > 1) {
      EXPECT_LT(std::stol(m[1]), 100000) << out;
    }
  }
}

// A server that ends the connection during the client's Tx phase leaves
// it no count: the client says why, gives the figure of what it sent (it
// cannot know what arrived), and says the direction was cut short; the run
// did not complete. The server closes, or resets.
TEST(UdpClient, SaysWhatItSentWhenTheServerEndsItsTxPhase) {
  struct Case {
    const char* what;
    bool reset;
    std::string why;  // what comes between the size's label and the figure (a regex)
  } cases[] = {
      {"closed", false, "\\nServer ended the connection\\."},
      {"reset", true, "(?:send|recv)\\(\\): error code 104\n"},
  };
  struct Run {
    explicit Run(const Case& c)
        : fake(c),
          port(free_port_pair()),
          listener(tcp_listen("127.0.0.1", port + 1)),
          sink(udp_bind("127.0.0.1", port + 1)),
          client({throva_binary(), "-u", "-M", "-h", "127.0.0.2", "-b", "1000", "-p",
                  std::to_string(port), "127.0.0.1"}) {}
    // The echo, a second of the client's phase, then the end.
    void serve() {
      Fd control = tcp_accept(listener, 10);
      uint32_t command = 0, value = 0;
      echoed = control.valid() && recv_message(control, &command, &value, 10) &&
               command == CMD_CLIENT_SENDS && send_message(control, command, value);
      sleep(1);
      if (fake.reset) reset_connection(&control);
    }
    const Case& fake;
    int port;
    Fd listener, sink;
    Process client;
    bool echoed = false;
  };
  // The cases run at once: each waits for a six-second send phase.
  std::vector<std::unique_ptr<Run>> runs;
  for (const Case& c : cases) runs.push_back(std::make_unique<Run>(c));
  std::vector<std::thread> fakes;
  for (auto& run : runs) fakes.emplace_back([&run] { run->serve(); });
  for (auto& t : fakes) t.join();
  for (auto& run : runs) {
    SCOPED_TRACE(run->fake.what);
    EXPECT_TRUE(run->echoed);
    EXPECT_EQ(run->client.wait_exit(20), 3);
    const std::string out = run->client.out();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex("\nPacket size 1000 bytes: " + run->fake.why +
                                             " ([0-9]+\\.[0-9]{2}) MByte/s Tx, cut short\\.\n")))
        << out;
    EXPECT_GT(std::stod(m[1]), 0.0) << out;
    EXPECT_EQ(out.substr(out.size() - 7), "Done.\n\n");
  }
}

}  // namespace
