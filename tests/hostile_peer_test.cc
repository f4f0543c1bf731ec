// What a hostile or careless peer can still do to a server, and what an
// operator does to one, against the real program: floods of phases on one
// connection, control messages split anywhere (both servers, and the UDP
// client's replies), a restart right after serving, and the termination
// signal, also as process 1 of a PID namespace.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// What one connection may add to a server's output.
constexpr int MOST_LINES = 40;
constexpr size_t LONGEST_LINE = 300;

size_t longest_line(const std::string& text) {
  size_t longest = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) longest = std::max(longest, line.size());
  return longest;
}

std::vector<std::string> server_argv(const char* protocol, int port) {
  std::vector<std::string> argv{throva_binary(),     "-s", "-B", "-h", "127.0.0.1", "-p",
                                std::to_string(port)};
  if (protocol != nullptr) argv.insert(argv.begin() + 2, protocol);
  return argv;
}

// Whether a server of both benchmarks listens on both ports, its datagram
// port bound too.
bool both_benchmarks_listen(Process& server, int port) {
  return server.wait_for_output("TCP server listening.\n", 10) &&
         server.wait_for_output("UDP server listening.\n", 10) && udp_port_taken(port + 1, 10);
}

// Thousands of phases in a row on one connection, each a few bytes: the
// server runs 64 of them, shows the first ones, and ends the connection
// with one line; the output stays a few dozen short lines, and the next
// client is served. TCP: a receive phase of one-byte blocks; UDP: an
// announcement and its count request, or count requests alone, which
// print nothing and so hush nothing.
TEST(HostilePeer, PhaseFloodsAddAFewDozenLinesOnEitherPort) {
  const int port = free_port_pair();
  Process server(server_argv(nullptr, port));
  ASSERT_TRUE(both_benchmarks_listen(server, port));
  struct Case {
    const char* name;
    bool udp;
    std::string phase;  // the bytes of one phase
    int phases;
    bool hushed;  // later phases are said not to be shown
  } cases[] = {
      {"TCP receive phases", false, message_bytes(CMD_CLIENT_SENDS, 1) + std::string(1, LAST_BLOCK),
       3000, true},
      {"UDP announcements", true,
       message_bytes(CMD_CLIENT_SENDS, 1000) + message_bytes(CMD_DATAGRAM_COUNT, 1000), 3000, true},
      {"UDP count requests", true, message_bytes(CMD_DATAGRAM_COUNT, 1000), 2000, false},
  };
  int tcp_served = 1, udp_served = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server.out().size();
    Fd client =
        tcp_connect("127.0.0.1", c.udp ? port + 1 : port, 10, c.udp ? "127.0.0.2" : nullptr);
    ASSERT_TRUE(client.valid());
    std::string flood;
    for (int i = 0; i < c.phases; ++i) flood += c.phase;
    send_all(client, flood.data(), flood.size());  // the server may end it before all is read
    EXPECT_TRUE(closed_within(client, 20));
    const char* listening = c.udp ? "UDP server listening.\n" : "TCP server listening.\n";
    ASSERT_TRUE(server.wait_for_output(listening, 10, c.udp ? ++udp_served : ++tcp_served));
    const std::string added = server.out().substr(before);
    EXPECT_LE(count_of(added, "\n"), MOST_LINES) << added;
    EXPECT_LE(longest_line(added), LONGEST_LINE) << added;
    EXPECT_NE(added.find("\nMore than 64 phases asked for, connection ended.\nDone.\n"),
              std::string::npos)
        << added;
    EXPECT_EQ(added.find("Later phases of this connection are not shown.") != std::string::npos,
              c.hushed)
        << added;
  }
  // Both workers serve the next client.
  for (int p : {port, port + 1}) {
    Fd next = tcp_connect("127.0.0.1", p, 10);
    ASSERT_TRUE(send_message(next, CMD_END, 0));
    EXPECT_TRUE(closed_within(next, 10));
  }
  EXPECT_TRUE(server.wait_for_output("TCP server listening.\n", 10, tcp_served + 1));
  EXPECT_TRUE(server.wait_for_output("UDP server listening.\n", 10, udp_served + 1));
}

// Sends `bytes` in two pieces, the first `split` bytes long, 50 ms apart.
bool send_split(const Fd& fd, const std::string& bytes, size_t split) {
  if (!send_all(fd, bytes.data(), split)) return false;
  usleep(50000);
  return send_all(fd, bytes.data() + split, bytes.size() - split);
}

// TCP is a stream: a control message may arrive in pieces. Split at every
// byte, each message is obeyed, on both servers.
TEST(HostilePeer, ServersObeyMessagesSplitAtEveryByte) {
  const int port = free_port_pair();
  Process server(server_argv(nullptr, port));
  ASSERT_TRUE(both_benchmarks_listen(server, port));

  Fd tcp = tcp_connect("127.0.0.1", port, 10);
  ASSERT_TRUE(tcp.valid());
  for (size_t split = 1; split < 8; ++split) {
    SCOPED_TRACE("TCP, first piece " + std::to_string(split) + " bytes");
    ASSERT_TRUE(send_split(tcp, message_bytes(CMD_CLIENT_SENDS, 1000), split));
    ASSERT_TRUE(send_blocks(tcp, 1000, 1));
  }
  ASSERT_TRUE(send_split(tcp, message_bytes(CMD_END, 0), 3));
  EXPECT_TRUE(closed_within(tcp, 10));
  // The TCP worker's last text is out before the UDP connection opens its
  // line: the two benchmarks' workers write to the same output.
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10, 2)) << server.out();

  Fd udp = tcp_connect("127.0.0.1", port + 1, 10, "127.0.0.2");
  ASSERT_TRUE(udp.valid());
  for (size_t split = 1; split < 8; ++split) {
    SCOPED_TRACE("UDP, first piece " + std::to_string(split) + " bytes");
    uint32_t command = 0, value = 0;
    ASSERT_TRUE(send_split(udp, message_bytes(CMD_CLIENT_SENDS, 1000), split));
    ASSERT_TRUE(recv_message(udp, &command, &value, 10));
    EXPECT_EQ(command, CMD_CLIENT_SENDS);
    EXPECT_EQ(value, 1000u);
    ASSERT_TRUE(send_split(udp, message_bytes(CMD_DATAGRAM_COUNT, 1000), split));
    ASSERT_TRUE(recv_message(udp, &command, &value, 10));
    EXPECT_EQ(command, CMD_DATAGRAM_COUNT);
  }
  ASSERT_TRUE(send_split(udp, message_bytes(CMD_END, 0), 5));
  EXPECT_TRUE(closed_within(udp, 10));

  ASSERT_TRUE(server.wait_for_output("\nDone.\n", 10, 2)) << server.out();
  const std::string out = server.out();
  const std::string received = "Receiving from client, packet size 1000 \\.\\.\\.  [0-9]+ Byte/s\n";
  std::string seven;
  for (int i = 0; i < 7; ++i) seven += received;
  EXPECT_TRUE(std::regex_search(
      out, std::regex("TCP connection established \\.\\.\\. \n" + seven + "Done\\.\n")))
      << out;
  EXPECT_TRUE(std::regex_search(
      out, std::regex("UDP connection established \\.\\.\\. \n" + seven + "Done\\.\n")))
      << out;
}

// A UDP control server written here that splits each of its replies (the
// echo and both counts) after `split` bytes, for one client run.
void serve_split_replies(const Fd& listener, size_t split) {
  Fd control = tcp_accept(listener, 20);
  for (int i = 0; i < 10 && control.valid(); ++i) {
    uint32_t command = 0, value = 0;
    if (!recv_message(control, &command, &value, 20) || command == CMD_END) return;
    const bool echo = command == CMD_CLIENT_SENDS;
    const uint32_t reply = echo ? CMD_CLIENT_SENDS : CMD_DATAGRAM_COUNT;
    if (!send_split(control, message_bytes(reply, echo ? value : 0), split)) return;
  }
}

// The UDP client reads the server's replies whole, however they are split:
// its run completes.
TEST(HostilePeer, UdpClientReadsRepliesSplitAtEveryByte) {
  struct Run {
    ~Run() {
      if (server.joinable()) server.join();
    }
    int port = 0;
    Fd listener;
    std::thread server;
    std::unique_ptr<Process> client;
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (size_t split = 1; split < 8; ++split) {
    auto run = std::make_unique<Run>();
    run->port = free_port_pair();
    run->listener = tcp_listen("127.0.0.1", run->port + 1);
    ASSERT_TRUE(run->listener.valid());
    run->server = std::thread(serve_split_replies, std::cref(run->listener), split);
    run->client = std::make_unique<Process>(std::vector<std::string>{
        throva_binary(), "-u", "-b", "1k", "-p", std::to_string(run->port), "127.0.0.1"});
    runs.push_back(std::move(run));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("first piece " + std::to_string(i + 1) + " bytes");
    EXPECT_EQ(runs[i]->client->wait_exit(60), 0) << runs[i]->client->out();
    EXPECT_TRUE(std::regex_search(runs[i]->client->out(),
                                  std::regex("Packet size  1k bytes: .* Tx, .* Rx\\.\nDone\\.\n")))
        << runs[i]->client->out();
  }
}

// Whether /proc/net/tcp holds a connection in TIME-WAIT on local `port`.
bool time_wait_on(int port) {
  char local[16];
  std::snprintf(local, sizeof local, ":%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state;
    fields >> slot >> local_address >> remote_address >> state;
    if (state == "06" && local_address.size() > 5 &&
        local_address.compare(local_address.size() - 5, 5, local) == 0)
      return true;
  }
  return false;
}

// A server stopped right after serving, its end of the last connections
// waiting in TIME-WAIT (it closed them first), starts again at once on
// both ports. (A second live instance is still refused: PeerFailure and
// UdpServer test that.)
TEST(HostilePeer, ServerRestartsAtOnceAfterServing) {
  const int port = free_port_pair();
  auto server = std::make_unique<Process>(server_argv(nullptr, port));
  ASSERT_TRUE(server->wait_for_output("TCP server listening.\n", 10));
  ASSERT_TRUE(server->wait_for_output("UDP server listening.\n", 10));
  for (int p : {port, port + 1}) {
    Fd client = tcp_connect("127.0.0.1", p, 10);
    ASSERT_TRUE(send_message(client, CMD_END, 0));
    EXPECT_TRUE(closed_within(client, 10));  // the server closes first
  }
  ASSERT_TRUE(server->wait_for_output("\nDone.\n", 10, 2));
  EXPECT_TRUE(time_wait_on(port));
  EXPECT_TRUE(time_wait_on(port + 1));
  server->signal(SIGINT);
  EXPECT_EQ(server->wait_exit(10), 0);

  server = std::make_unique<Process>(server_argv(nullptr, port));
  EXPECT_TRUE(server->wait_for_output("TCP server listening.\n", 10)) << server->out();
  EXPECT_TRUE(server->wait_for_output("UDP server listening.\n", 10)) << server->out();
  EXPECT_EQ(server->out().find("error code"), std::string::npos) << server->out();
  Fd client = tcp_connect("127.0.0.1", port, 10);
  ASSERT_TRUE(send_message(client, CMD_END, 0));
  EXPECT_TRUE(closed_within(client, 10));
}

// SIGTERM (kill, service managers, container engines) ends either role at
// once with status 0, as SIGINT does; SIGHUP keeps its default.
TEST(HostilePeer, TerminationSignalEndsEitherRoleAtOnce) {
  struct Case {
    const char* name;
    int signal_number;
    bool in_phase;  // a server in a send phase and a client in its own
    int status;
  } cases[] = {
      {"SIGTERM, idle", SIGTERM, false, 0},
      {"SIGTERM, in a phase", SIGTERM, true, 0},
      {"SIGHUP, idle", SIGHUP, false, 128 + SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = free_port_pair();
    Process server(server_argv("-t", port));
    ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
    if (c.in_phase) {
      // A peer asks the server to send, and the server is stopped in that
      // phase; then a real client is stopped in its first phase.
      Fd peer = tcp_connect("127.0.0.1", port, 10);
      ASSERT_TRUE(send_message(peer, CMD_CLIENT_RECEIVES, 1000));
      ASSERT_TRUE(server.wait_for_output("Sending to client", 10));
      server.signal(c.signal_number);
      EXPECT_EQ(server.wait_exit(5), c.status) << server.out();
      // Its open line ("Sending to client ... ") is ended, so a shell's
      // prompt starts on a line of its own.
      EXPECT_EQ(server.out().back(), '\n') << server.out();
      const int client_port = free_port_pair();
      Process client_server(server_argv("-t", client_port));
      ASSERT_TRUE(client_server.wait_for_output("TCP server listening.\n", 10));
      Process client(
          {throva_binary(), "-t", "-b", "1k", "-p", std::to_string(client_port), "127.0.0.1"});
      ASSERT_TRUE(client_server.wait_for_output("Receiving from client", 10));
      client.signal(c.signal_number);
      EXPECT_EQ(client.wait_exit(5), c.status) << client.out();
      EXPECT_EQ(client.out().back(), '\n') << client.out();  // after "Packet size  1k bytes: "
    } else {
      server.signal(c.signal_number);
      EXPECT_EQ(server.wait_exit(5), c.status) << server.out();
    }
  }
}

// Process 1 of a PID namespace (a container's) gets only the signals it
// handles: SIGTERM stops it all the same.
TEST(HostilePeer, TerminationSignalStopsProcessOneOfANamespace) {
  if (geteuid() != 0 ||
      !shell("command -v unshare && unshare --pid --fork --kill-child --mount-proc true"))
    GTEST_SKIP() << "needs root and unshare --pid --fork --kill-child --mount-proc";
  const int port = free_port_pair();
  // unshare kills its child when it ends (it is killed itself when the
  // test fails), and the guard below ends the child in any case.
  std::vector<std::string> argv{"unshare", "--pid", "--fork", "--kill-child", "--mount-proc"};
  const std::vector<std::string> serve = server_argv("-t", port);
  argv.insert(argv.end(), serve.begin(), serve.end());
  Process outer(argv);
  ASSERT_TRUE(outer.wait_for_output("TCP server listening.\n", 10));
  // The server is unshare's one child, process 1 inside.
  pid_t inner = 0;
  std::ifstream children("/proc/" + std::to_string(outer.pid()) + "/task/" +
                         std::to_string(outer.pid()) + "/children");
  ASSERT_TRUE(children >> inner) << "no child of unshare";
  struct EndChild {
    pid_t pid;
    ~EndChild() {
      std::ifstream command("/proc/" + std::to_string(pid) + "/cmdline");
      std::string text;
      std::getline(command, text);
      if (text.find("throva") != std::string::npos) kill(pid, SIGKILL);
    }
  } end_child{inner};
  std::ifstream status("/proc/" + std::to_string(inner) + "/status");
  std::string line, nspid;
  while (std::getline(status, line))
    if (line.rfind("NSpid:", 0) == 0) nspid = line;
  EXPECT_TRUE(std::regex_search(nspid, std::regex("\\s1$"))) << nspid;
  ASSERT_EQ(kill(inner, SIGTERM), 0);
  EXPECT_EQ(outer.wait_exit(5), 0) << outer.out();  // unshare passes the status on
}

}  // namespace
