// A server under longer use: many clients in a row without growth, a TCP
// and a UDP client at the same time, and the interrupt at any moment.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "peer.h"
#include "process.h"
#include "sandbox.h"

namespace {

// Counts the entries the kernel lists for the process, one for each open descriptor. Gives -1 when
// the directory can't be opened.
int open_fds(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count - 2;  // . and ..
}

// Reads the status file line by line up to the one that starts with "VmRSS:". Cutting off those
// six characters leaves blanks, a number and a unit; stol skips the blanks and stops at the unit,
// so "VmRSS:   5120 kB" gives 5120. A file that doesn't open yields no lines and so -1.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The && chain stops at the first step that fails, so true means the whole exchange went through,
// up to the server closing the connection within the limit.
bool short_tcp_exchange(int port) {
  Fd c = tcp_connect("127.0.0.1", port, 5);
  return send_message(c, CMD_CLIENT_SENDS, 1024) && send_blocks(c, 1024, 2) &&
         send_message(c, CMD_END, 0) && closed_within(c, 10);
}

// Runs only the control side, over TCP on the port above the given one; no datagram is sent. Each
// reply has to arrive before the next message goes out, but what it holds is not checked.
bool short_udp_exchange(int port) {
  Fd c = tcp_connect("127.0.0.1", port + 1, 5);
  uint32_t command = 0, value = 0;
  return send_message(c, CMD_CLIENT_SENDS, 1024) && recv_message(c, &command, &value, 5) &&
         send_message(c, CMD_DATAGRAM_COUNT, 1024) && recv_message(c, &command, &value, 5) &&
         send_message(c, CMD_END, 0) && closed_within(c, 10);
}

TEST(Soak, TwoHundredClientsInARowWithoutGrowth) {
  const int port = free_port_pair();
  Process server({throva_binary(), "-s", "-h", "127.0.0.1", "-p", std::to_string(port)});
  ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10));
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
  int fds_early = 0;
  long rss_early = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(i % 2 == 0 ? short_tcp_exchange(port) : short_udp_exchange(port)) << "client " << i;
    if (i == 19) {
      fds_early = open_fds(server.pid());
      rss_early = resident_kib(server.pid());
    }
  }
  EXPECT_EQ(open_fds(server.pid()), fds_early);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // AddressSanitizer keeps freed memory aside (its quarantine), so under it
  // the resident size grows with what is allocated at all; its leak check
  // at exit stands in for this one. ThreadSanitizer's runtime grows with the
  // history it keeps of every thread's accesses (the server's queue thread
  // and its receiver's among them), not with the program's own memory.
  EXPECT_LT(resident_kib(server.pid()) - rss_early, 1024) << "KiB";
#else
  (void)rss_early;
#endif
  EXPECT_TRUE(server.wait_for_output("\nDone.\n", 10, 200));
}

TEST(Soak, TcpAndUdpClientsAtTheSameTime) {
  NamespacePair hosts;
  if (!hosts.ok()) GTEST_SKIP() << hosts.why_not();
  const std::string port = std::to_string(free_port_pair());
  Process server(hosts.in_server({throva_binary(), "-s", "-p", port}));
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
  ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10));
  Process tcp(hosts.in_client({throva_binary(), "-t", "-b", "8k", "-p", port, SERVER_IP}));
  Process udp(hosts.in_client({throva_binary(), "-u", "-b", "8k", "-p", port, SERVER_IP}));
  EXPECT_EQ(tcp.wait_exit(60), 0);
  EXPECT_EQ(udp.wait_exit(60), 0);
  // Each phase keeps its own time: both runs complete.
  EXPECT_TRUE(
      std::regex_search(tcp.out(), std::regex("Packet size  8k bytes: .* Tx, .* Rx\\.\nDone\\.\n")))
      << tcp.out();
  EXPECT_TRUE(std::regex_search(
      udp.out(),
      std::regex("Packet size  8k bytes: .*%\\) Tx, .*%\\) Rx\\.\n(  .*\n){0,3}Done\\.\n")))
      << udp.out();
  // And the server goes on serving.
  Process again(hosts.in_client({throva_binary(), "-t", "-b", "1k", "-p", port, SERVER_IP}));
  EXPECT_EQ(again.wait_exit(40), 0);
  EXPECT_NE(again.out().find("Packet size  1k bytes: "), std::string::npos);
}

TEST(Soak, InterruptEndsTheServerAtAnyMoment) {
  // Each callback brings the server to one state and returns. It stores its connection through the
  // pointer, so the connection outlasts the callback and is still there when the signal is sent.
  const std::pair<const char*, std::function<void(int, Fd*)>> moments[] = {
      {"idle", [](int, Fd*) {}},
      {"in a TCP receive phase",
       [](int port, Fd* c) {
         *c = tcp_connect("127.0.0.1", port, 5);
         send_message(*c, CMD_CLIENT_SENDS, 1024);
         // Fifty blocks' worth of zeros, 51,200 bytes, with no CMD_END after them.
         std::string plain(1024 * 50, '\0');
         send_all(*c, plain.data(), plain.size());
       }},
      {"in a TCP send phase",
       [](int port, Fd* c) {
         *c = tcp_connect("127.0.0.1", port, 5);
         send_message(*c, CMD_CLIENT_RECEIVES, 1024);
         // Gives the server 300 ms to get into its send phase; nothing is read here meanwhile.
         usleep(300000);
       }},
      {"in a UDP send phase",
       [](int port, Fd* c) {
         *c = tcp_connect("127.0.0.1", port + 1, 5);
         send_message(*c, CMD_CLIENT_RECEIVES, 1024);
         usleep(300000);
       }},
  };
  for (const auto& moment : moments) {
    SCOPED_TRACE(moment.first);
    // Every round needs a server of its own, since the signal ends it.
    const int port = free_port_pair();
    Process server({throva_binary(), "-s", "-h", "127.0.0.1", "-p", std::to_string(port)});
    ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10));
    ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
    Fd client;
    moment.second(port, &client);
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(5), 0);
  }
}

}  // namespace
