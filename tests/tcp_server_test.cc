// The TCP server as a process, driven by a peer written here that plays
// the client and speaks the wire protocol byte by byte.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "peer.h"
#include "pids_cgroup.h"
#include "process.h"

namespace {

const char LISTENING[] = "TCP server listening.\n";

struct TcpServer {
  explicit TcpServer(const std::string& cgroup = "")
      : port(free_port_pair()),
        process({throva_binary(), "-s", "-t", "-B", "-p", std::to_string(port), "-h", "127.0.0.1"},
                cgroup) {}
  bool listening(int times) { return process.wait_for_output(LISTENING, 10, times); }
  Fd connect() { return tcp_connect("127.0.0.1", port, 10); }
  int port;
  Process process;
};

// Runs one short exchange and checks that the server ends the connection
// and goes back to listening, having printed `expected` for it.
void expect_connection_ended(TcpServer* server, int served, Fd* client,
                             const std::string& expected) {
  EXPECT_TRUE(closed_within(*client, 10));
  client->reset();
  ASSERT_TRUE(server->listening(served + 1)) << server->process.out();
  const std::string out = server->process.out();
  EXPECT_EQ(out.substr(out.size() - expected.size() - sizeof LISTENING + 1), expected + LISTENING);
}

TEST(TcpServer, EndsConnectionsOnEndUnknownAndBadSizes) {
  TcpServer server;
  ASSERT_TRUE(server.listening(1));
  const std::string established = "TCP connection established ... ";
  struct Case {
    std::string name;
    std::string bytes;
    std::string printed;
  } cases[] = {
      {"end", message_bytes(CMD_END, 0), "\nDone.\n"},
      {"command 7", message_bytes(7, 1024), "\nDone.\n"},
      {"size 0", message_bytes(CMD_CLIENT_SENDS, 0),
       "\nInvalid packet size 0, connection ended.\nDone.\n"},
      {"size 70000", message_bytes(CMD_CLIENT_RECEIVES, 70000),
       "\nInvalid packet size 70000, connection ended.\nDone.\n"},
  };
  int served = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fd client = server.connect();
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(send_all(client, c.bytes.data(), c.bytes.size()));
    expect_connection_ended(&server, served++, &client, established + c.printed);
  }
  server.process.signal(SIGINT);
  EXPECT_EQ(server.process.wait_exit(10), 0);
}

TEST(TcpServer, SecondClientWaitsInTheBacklog) {
  TcpServer server;
  ASSERT_TRUE(server.listening(1));
  Fd first = server.connect();
  Fd second = server.connect();  // accepted by the kernel, served later
  ASSERT_TRUE(first.valid() && second.valid());
  ASSERT_TRUE(server.process.wait_for_output("established", 10));
  EXPECT_TRUE(send_message(second, CMD_END, 0));
  usleep(300000);
  EXPECT_EQ(count_of(server.process.out(), "established"), 1);
  EXPECT_TRUE(send_message(first, CMD_END, 0));
  EXPECT_TRUE(closed_within(first, 10));
  EXPECT_TRUE(closed_within(second, 10));
  EXPECT_TRUE(server.listening(3));
}

TEST(TcpServer, ReceivesAndSendsOnePhaseEach) {
  TcpServer server;
  ASSERT_TRUE(server.listening(1));
  Fd client = server.connect();
  ASSERT_TRUE(send_message(client, CMD_CLIENT_SENDS, 1000));
  ASSERT_TRUE(send_blocks(client, 1000, 50));
  ASSERT_TRUE(server.process.wait_for_output("Byte/s", 10));

  ASSERT_TRUE(send_message(client, CMD_CLIENT_RECEIVES, 1000));
  const auto start = std::chrono::steady_clock::now();
  long plain = 0;
  ASSERT_TRUE(recv_blocks(client, 1000, &plain, 20));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(plain, 0);
  EXPECT_GT(seconds, 4.0);  // a six-second phase ran
  EXPECT_LT(seconds, 12.0);

  ASSERT_TRUE(send_message(client, CMD_END, 0));
  EXPECT_TRUE(closed_within(client, 10));
  ASSERT_TRUE(server.listening(2));
  const std::regex lines(
      "TCP connection established \\.\\.\\. \n"
      "Receiving from client, packet size 1000 \\.\\.\\.  [0-9]+ Byte/s\n"
      "Sending to client, packet size 1000 \\.\\.\\.  [0-9]+ Byte/s\n"
      "Done\\.\n"
      "TCP server listening\\.\n$");
  EXPECT_TRUE(std::regex_search(server.process.out(), lines)) << server.process.out();
}

// A client may write its next request, and even a phase sent again, right
// behind a phase's marked block; here two phases and the end go out in one
// write. The server takes each from the bytes read ahead, counts each
// phase's blocks in its own Receiving figure and ends at the CMD_END.
TEST(TcpServer, TakesWhatFollowsAMarkedBlockAsTheNextMessage) {
  TcpServer server;
  ASSERT_TRUE(server.listening(1));
  Fd client = server.connect();
  std::string phase(3000, 'x');
  phase[0] = phase[1000] = 0;
  phase[2000] = 1;
  const std::string bytes =
      message_bytes(1, 1000) + phase + message_bytes(1, 1000) + phase + message_bytes(0, 0);
  ASSERT_TRUE(send_all(client, bytes.data(), bytes.size()));
  EXPECT_TRUE(closed_within(client, 10));
  ASSERT_TRUE(server.listening(2));
  const std::regex lines(
      "TCP connection established \\.\\.\\. \n"
      "Receiving from client, packet size 1000 \\.\\.\\.  [1-9][0-9]* Byte/s\n"
      "Receiving from client, packet size 1000 \\.\\.\\.  [1-9][0-9]* Byte/s\n"
      "Done\\.\n"
      "TCP server listening\\.\n$");
  EXPECT_TRUE(std::regex_search(server.process.out(), lines)) << server.process.out();
}

// A client that closes or resets in the middle of a receive phase ends
// only its own connection: the phase says it was cut short, and the server
// serves the next client.
TEST(TcpServer, CloseOrResetMidPhaseEndsOnlyThatConnection) {
  TcpServer server;
  ASSERT_TRUE(server.listening(1));
  int served = 1;
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "orderly close");
    Fd client = server.connect();
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(send_message(client, CMD_CLIENT_SENDS, 1000));
    ASSERT_TRUE(send_blocks(client, 1000, 10));                 // the eleventh block is marked...
    ASSERT_TRUE(send_message(client, CMD_CLIENT_SENDS, 1000));  // ...so start a second phase
    std::string half(500, '\0');
    ASSERT_TRUE(send_all(client, half.data(), half.size()));
    usleep(200000);
    if (reset) {
      reset_connection(&client);
    } else {
      client.reset();
    }
    ASSERT_TRUE(server.listening(++served)) << server.process.out();
  }
  const std::string out = server.process.out();
  const std::regex lines(
      "Receiving from client, packet size 1000 \\.\\.\\.  [0-9]+ Byte/s\n"
      "Receiving from client, packet size 1000 \\.\\.\\.  0 Byte/s, cut short\n"
      "Done\\.\n"
      "TCP server listening\\.\n"
      "TCP connection established \\.\\.\\. \n"
      "Receiving from client, packet size 1000 \\.\\.\\.  [0-9]+ Byte/s\n"
      "Receiving from client, packet size 1000 \\.\\.\\. recv\\(\\): error code 104\n"
      " 0 Byte/s, cut short\n"
      "Done\\.\n"
      "TCP server listening\\.\n$");
  EXPECT_TRUE(std::regex_search(out, lines)) << out;
  Fd next = server.connect();
  ASSERT_TRUE(send_message(next, CMD_END, 0));
  EXPECT_TRUE(closed_within(next, 10));
  EXPECT_TRUE(server.listening(served + 1));
}

// A send phase takes no thread of its own, and leaves none: with no
// thread to spare, 300 clients that ask for one and reset it leave the
// server's threads as they were, and an honest client's run after them
// completes.
TEST(TcpServer, SendPhasesNeedNoThreadAndLeaveNone) {
  PidsCgroup cgroup;
  if (!cgroup.ok()) GTEST_SKIP() << cgroup.why_not();
  TcpServer server(cgroup.path());
  ASSERT_TRUE(server.listening(1));
  usleep(200000);
  const int threads = cgroup.current();
  cgroup.set_max(threads);  // no thread more
  constexpr int RESETS = 300;
  for (int i = 0; i < RESETS; ++i) {
    Fd client = server.connect();
    std::string block(1000, '\0');
    ASSERT_TRUE(send_message(client, CMD_CLIENT_RECEIVES, 1000));
    ASSERT_TRUE(recv_exact(client, &block[0], block.size(), 10));
    reset_connection(&client);
    ASSERT_TRUE(server.listening(i + 2)) << server.process.out().substr(0, 2000);
  }
  EXPECT_EQ(cgroup.current(), threads);
  RunResult run =
      run_throva({"-t", "-b", "1k", "-p", std::to_string(server.port), "127.0.0.1"}, 40);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(server.process.out().find("Cannot"), std::string::npos);
  EXPECT_LE(cgroup.current(), threads);
}

}  // namespace
