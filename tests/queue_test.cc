// Clients that wait for a busy server, and what the server does while they
// wait: a queued client's figures are those of its own turn; an idle
// connection, and a phase that stands still, make way for a waiting
// client; a connect flood from one address does not keep out a client from
// another; an accept that keeps failing neither spins nor floods the output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "process.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A client started three seconds into another's run waits in the backlog;
// its line is then one of its own turn (the server's figures of a normal
// run: no Tx figure of the waiting, no mark), and both runs complete.
TEST(QueuedClient, MeasuresItsOwnTurn) {
  const int port = free_port_pair();
  const std::string p = std::to_string(port);
  Process server({throva_binary(), "-s", "-h", "127.0.0.1", "-p", p});
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
  ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10));
  ASSERT_TRUE(udp_port_taken(port + 1, 10));
  // The UDP clients bind their datagram sockets to addresses of their own.
  const struct {
    const char* protocol;
    std::vector<std::string> first, queued;
    const char* line;
  } cases[] = {
      {"TCP",
       {"-t", "-b", "32k"},
       {"-t", "-b", "8k"},
       "\nPacket size  8k bytes:  [0-9.]+ (MByte|GByte)/s Tx,  [0-9.]+ (MByte|GByte)/s "
       "Rx\\.\nDone\\.\n"},
      {"UDP",
       {"-u", "-b", "32k", "-h", "127.0.0.2"},
       {"-u", "-b", "8k", "-h", "127.0.0.3"},
       "\nPacket size  8k bytes:  [0-9.]+ (MByte|GByte)/s \\([0-9]+%\\) Tx,  [0-9.]+ "
       "(MByte|GByte)/s "
       "\\([0-9]+%\\) Rx\\.\n"},
  };
  std::vector<std::unique_ptr<Process>> firsts, queued;
  for (const auto& c : cases) {
    std::vector<std::string> argv{throva_binary(), "-p", p};
    argv.insert(argv.end(), c.first.begin(), c.first.end());
    argv.push_back("127.0.0.1");
    firsts.emplace_back(new Process(argv));
  }
  sleep(3);
  for (const auto& c : cases) {
    std::vector<std::string> argv{throva_binary(), "-p", p};
    argv.insert(argv.end(), c.queued.begin(), c.queued.end());
    argv.push_back("127.0.0.1");
    queued.emplace_back(new Process(argv));
  }
  for (size_t i = 0; i < queued.size(); ++i) {
    SCOPED_TRACE(cases[i].protocol);
    EXPECT_EQ(firsts[i]->wait_exit(60), 0) << firsts[i]->out();
    EXPECT_EQ(queued[i]->wait_exit(60), 0) << queued[i]->out();
    EXPECT_TRUE(std::regex_search(queued[i]->out(), std::regex(cases[i].line))) << queued[i]->out();
  }
}

// An idle connection holds a server only while nobody else waits: once a
// client waits in the backlog, the idle one is ended after five seconds
// and the waiting one is served. On both ports.
TEST(IdleConnection, MakesWayForAWaitingClient) {
  const int port = free_port_pair();
  Process server({throva_binary(), "-s", "-h", "127.0.0.1", "-p", std::to_string(port)});
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
  ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10));
  for (int which : {port, port + 1}) {
    SCOPED_TRACE(which);
    Fd idle = tcp_connect("127.0.0.1", which, 10);
    ASSERT_TRUE(idle.valid());
    sleep(1);
    const Clock::time_point start = Clock::now();
    Fd waiting = tcp_connect("127.0.0.1", which, 10);
    ASSERT_TRUE(waiting.valid());
    EXPECT_TRUE(closed_within(idle, 10));
    EXPECT_GE(seconds_since(start), 3.5);
    EXPECT_LE(seconds_since(start), 8.0);
    // The waiting client is served at once.
    ASSERT_TRUE(send_message(waiting, CMD_END, 0));
    EXPECT_TRUE(closed_within(waiting, 5));
  }
  // The server may say so just after the connection has closed.
  EXPECT_TRUE(server.wait_for_output(
      "\nIdle for 5 seconds while another client waits, connection ended.\nDone.\n", 10, 2))
      << server.out();
}

// Peers that hold each port in a phase and then move nothing: a TCP peer
// that announces its blocks and sends one (as one sending a block every
// 25 s would, never the marked one); a UDP peer that announces its
// datagrams, sends none and never asks for their count. Real clients
// queued behind them are served once the phase has stood still for five
// seconds (the UDP one once its six seconds have gone by too), and run
// whole.
TEST(QueuedClient, OutwaitsAPhaseThatStandsStill) {
  const int port = free_port_pair();
  const std::string p = std::to_string(port);
  Process server({throva_binary(), "-s", "-h", "127.0.0.1", "-p", p});
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
  ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10));
  ASSERT_TRUE(udp_port_taken(port + 1, 10));
  Fd tcp = tcp_connect("127.0.0.1", port, 10);
  Fd udp = tcp_connect("127.0.0.1", port + 1, 10);
  ASSERT_TRUE(send_message(tcp, CMD_CLIENT_SENDS, 1000));
  const std::string block(1000, '\0');
  ASSERT_TRUE(send_all(tcp, block.data(), block.size()));
  uint32_t command = 0, value = 0;
  ASSERT_TRUE(exchange(udp, CMD_CLIENT_SENDS, 1000, &command, &value));
  sleep(1);
  const Clock::time_point start = Clock::now();
  Process tcp_client({throva_binary(), "-t", "-b", "1k", "-p", p, "127.0.0.1"});
  Process udp_client({throva_binary(), "-u", "-b", "1k", "-h", "127.0.0.2", "-p", p, "127.0.0.1"});
  EXPECT_TRUE(closed_within(tcp, 15));
  EXPECT_TRUE(closed_within(udp, 20));
  EXPECT_EQ(tcp_client.wait_exit(40), 0) << tcp_client.out();
  EXPECT_EQ(udp_client.wait_exit(40), 0) << udp_client.out();
  EXPECT_LT(seconds_since(start), 45);
  EXPECT_TRUE(server.wait_for_output(
      "\nPhase quiet for 5 seconds while another client waits, connection ended.", 5, 2))
      << server.out();
}

// About fifty connection attempts a second from 127.0.0.2 to each port,
// each held open and idle: the server keeps a few of them waiting and
// turns the rest away, so a TCP client from 127.0.0.1 and a UDP client
// from 127.0.0.3 are served in their turn and run whole.
TEST(QueuedClient, IsServedThroughAConnectFloodFromAnotherAddress) {
  const int port = free_port_pair();
  const std::string p = std::to_string(port);
  Process server({throva_binary(), "-s", "-h", "127.0.0.1", "-p", p});
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
  ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10));
  ASSERT_TRUE(udp_port_taken(port + 1, 10));
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    // Each attempt is held for six seconds, connected or not (a connect
    // that does not wait, as a flood's); at most 40 s in all.
    std::vector<std::pair<Clock::time_point, Fd>> held;
    const Clock::time_point begun = Clock::now();
    while (!stop && seconds_since(begun) < 40) {
      for (int which : {port, port + 1}) {
        Fd c(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        from.sin_addr.s_addr = inet_addr("127.0.0.2");
        to.sin_addr.s_addr = inet_addr("127.0.0.1");
        to.sin_port = htons(static_cast<uint16_t>(which));
        bind(c.get(), reinterpret_cast<sockaddr*>(&from), sizeof from);
        connect(c.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
        held.emplace_back(Clock::now(), std::move(c));
      }
      while (!held.empty() && seconds_since(held.front().first) > 6) held.erase(held.begin());
      usleep(20000);
    }
  });
  sleep(3);  // the flood is on
  const Clock::time_point start = Clock::now();
  Process tcp_client({throva_binary(), "-t", "-b", "1k", "-p", p, "127.0.0.1"});
  Process udp_client({throva_binary(), "-u", "-b", "1k", "-h", "127.0.0.3", "-p", p, "127.0.0.1"});
  const int tcp_status = tcp_client.wait_exit(35);
  const int udp_status = udp_client.wait_exit(35);
  const double took = seconds_since(start);
  stop = true;
  flood.join();
  EXPECT_EQ(tcp_status, 0) << tcp_client.out();
  EXPECT_EQ(udp_status, 0) << udp_client.out();
  EXPECT_LT(took, 35);
  EXPECT_TRUE(std::regex_search(
      tcp_client.out(), std::regex("\nPacket size  1k bytes:  [0-9.]+ [KMG]?Byte/s Tx,  [0-9.]+ "
                                   "[KMG]?Byte/s Rx\\.\nDone\\.\n")))
      << tcp_client.out();
}

// CPU seconds a process has used (user and system), from /proc.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The lowest descriptor number that process `pid` has not open: the one
// its next socket takes.
int lowest_free_descriptor(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
  for (int fd = 0; fd < 1024; ++fd)
    if (access((dir + std::to_string(fd)).c_str(), F_OK) != 0) return fd;
  return -1;
}

// Out of descriptors, a server cannot accept the client that waits: it
// says so once, waits ever longer between tries, and does not say again
// that it listens. Once the server listens, its descriptor limit is put at
// the lowest number it has free, so none is left for the accept (whatever
// the test process hands down, and whatever a sanitizer's runtime opened
// while it started).
TEST(FailingAccept, BacksOffAndSaysItOnce) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
  const int port = free_port_pair();
  Process server({throva_binary(), "-s", "-t", "-h", "127.0.0.1", "-p", std::to_string(port)});
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
  const int limit = lowest_free_descriptor(server.pid());
  ASSERT_GT(limit, 2);
  const std::string nofile = "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit);
  Process prlimit({"/usr/bin/prlimit", "--pid", std::to_string(server.pid()), nofile});
  ASSERT_EQ(prlimit.wait_exit(10), 0) << prlimit.out();
  Fd client = tcp_connect("127.0.0.1", port, 10);
  ASSERT_TRUE(client.valid()) << server.out();
  ASSERT_TRUE(server.wait_for_output("accept(): error code 24\n", 10)) << server.out();
  const double cpu_before = cpu_seconds(server.pid());
  sleep(3);
  EXPECT_LT(cpu_seconds(server.pid()) - cpu_before, 0.3);
  const std::string out = server.out();
  EXPECT_EQ(count_of(out, "accept(): error code 24\n"), 1) << out;
  EXPECT_EQ(count_of(out, "TCP server listening.\n"), 1) << out;
  EXPECT_LT(out.size(), 300u) << out;
}

}  // namespace
