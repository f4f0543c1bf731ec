// Clients that wait for a busy server, and what the server does while they
// wait: a queued client's figures are those of its own turn; an idle
// connection makes way for a client in the backlog; an accept that keeps
// failing neither spins nor floods the output.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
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
