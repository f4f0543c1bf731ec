// How long a timed phase lasts, against the real program: each phase runs
// its own length whatever other connections on either port do (a phase
// that ended early, floods of phases that are asked for and reset), and a
// UDP client held up far past a phase's length says its figures are cut
// short and ends with status 3.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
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

std::vector<std::string> server_argv(const char* protocol, int port) {
  std::vector<std::string> argv{throva_binary(), "-s", "-h",
                                "127.0.0.1",     "-p", std::to_string(port)};
  if (protocol != nullptr) argv.insert(argv.begin() + 2, protocol);
  return argv;
}

// A TCP client that connects within 200 ms or gives up (a full backlog
// would hold a blocking connect for minutes), asks for a send phase of
// `size`, takes up to one block of it, and resets the connection.
void ask_and_reset(int port, int size) {
  Fd s(socket(AF_INET, SOCK_STREAM, 0));
  fcntl(s.get(), F_SETFL, O_NONBLOCK);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  pollfd p{s.get(), POLLOUT, 0};
  if (poll(&p, 1, 200) != 1 || (p.revents & POLLOUT) == 0) return;
  fcntl(s.get(), F_SETFL, 0);
  if (!send_message(s, CMD_CLIENT_RECEIVES, static_cast<uint32_t>(size))) return;
  std::string block(static_cast<size_t>(size), '\0');
  pollfd in{s.get(), POLLIN, 0};
  if (poll(&in, 1, 200) == 1) recv(s.get(), &block[0], block.size(), MSG_DONTWAIT);
  reset_connection(&s);
}

// A client resets its send phase one block in; a second client asks for a
// send phase 1, 3 or 5 s later. The first phase's end is its own: the
// second phase lasts its full six seconds, and its figure is not marked.
TEST(PhaseLength, APhaseThatEndedEarlyDoesNotEndTheNext) {
  struct Run {
    explicit Run(int delay) : delay_seconds(delay) {}
    int delay_seconds;
    int port = free_port_pair();
    std::unique_ptr<Process> server;
    double second_phase = 0;  // seconds from the request to the marked block
    bool whole = false;
  };
  Run runs[] = {Run(1), Run(3), Run(5)};
  for (Run& run : runs) {
    run.server = std::make_unique<Process>(server_argv("-t", run.port));
    ASSERT_TRUE(run.server->wait_for_output("TCP server listening.\n", 10));
  }
  // The three at once: each waits out its own delay.
  std::vector<std::thread> clients;
  for (Run& run : runs) {
    clients.emplace_back([&run] {
      Fd first = tcp_connect("127.0.0.1", run.port, 10);
      std::string block(1000, '\0');
      if (!send_message(first, CMD_CLIENT_RECEIVES, 1000) ||
          !recv_exact(first, &block[0], block.size(), 10))
        return;
      reset_connection(&first);
      usleep(static_cast<useconds_t>(run.delay_seconds) * 1000000);
      Fd second = tcp_connect("127.0.0.1", run.port, 10);
      const Clock::time_point asked = Clock::now();
      long plain = 0;
      if (!send_message(second, CMD_CLIENT_RECEIVES, 1000) ||
          !recv_blocks(second, 1000, &plain, 20))
        return;
      run.second_phase = seconds_since(asked);
      run.whole = plain > 0 && send_message(second, CMD_END, 0) && closed_within(second, 10);
    });
  }
  for (std::thread& t : clients) t.join();
  for (Run& run : runs) {
    SCOPED_TRACE("second client " + std::to_string(run.delay_seconds) + " s after the reset");
    EXPECT_TRUE(run.whole);
    EXPECT_GE(run.second_phase, 5.99);
    EXPECT_LT(run.second_phase, 7.0);
    ASSERT_TRUE(run.server->wait_for_output("TCP server listening.\n", 10, 3)) << run.server->out();
    // Only the reset phase is cut short.
    const std::string out = run.server->out();
    EXPECT_EQ(count_of(out, "cut short"), 1) << out;
    EXPECT_TRUE(std::regex_search(
        out,
        std::regex("TCP connection established \\.\\.\\. \nSending to client, packet size "
                   "1000 \\.\\.\\.  [0-9.]+ [KMG]?Byte/s\nDone\\.\nTCP server listening\\.\n$")))
        << out;
  }
}

// Connect-ask-reset on the TCP port, 50 a second, until `done`.
void reset_send_phases(int port, const std::atomic<bool>& done) {
  for (int i = 0; i < 2000 && !done; ++i) {
    ask_and_reset(port, 1000);
    usleep(20000);
  }
}

// One connection on the UDP port that asks for 60 send phases of one byte
// back to back, reading nothing, and stays until `done`.
void back_to_back_send_phases(int port, const std::atomic<bool>& done) {
  Fd control = tcp_connect("127.0.0.1", port + 1, 10, "127.0.0.3");
  std::string requests;
  for (int i = 0; i < 60; ++i) requests += message_bytes(CMD_CLIENT_RECEIVES, 1);
  send_all(control, requests.data(), requests.size());
  for (int i = 0; i < 600 && !done; ++i) usleep(100000);
}

// An honest client's run on one port while another client asks for send
// phases on the other port: the run's four phases last their full length
// (two of them are the server's), and it ends with status 0, its figures
// unmarked.
TEST(PhaseLength, SendPhasesOnOnePortLeaveTheOtherPortsRunWhole) {
  struct Case {
    const char* name;
    void (*flood)(int port, const std::atomic<bool>& done);
    std::vector<std::string> client;
  } cases[] = {
      {"connect-ask-reset on the TCP port, UDP client",
       reset_send_phases,
       {"-u", "-h", "127.0.0.2"}},
      {"back-to-back phases on the UDP port, TCP client", back_to_back_send_phases, {"-t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = free_port_pair();
    Process server(server_argv(nullptr, port));
    ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
    ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10));
    ASSERT_TRUE(udp_port_taken(port + 1, 10));
    std::atomic<bool> done{false};
    std::thread flood(c.flood, port, std::cref(done));
    std::vector<std::string> argv{throva_binary(), "-b", "1k", "-p", std::to_string(port)};
    argv.insert(argv.begin() + 1, c.client.begin(), c.client.end());
    argv.push_back("127.0.0.1");
    const Clock::time_point started = Clock::now();
    Process client(argv);
    const int status = client.wait_exit(40);
    const double ran = seconds_since(started);
    done = true;
    flood.join();
    EXPECT_EQ(status, 0) << client.out();
    EXPECT_GE(ran, 12.0) << client.out();
    EXPECT_LT(ran, 20.0) << client.out();
    EXPECT_EQ(client.out().find("cut short"), std::string::npos) << client.out();
  }
}

// A UDP client stopped in either of its phases for longer than the server
// waits on a silent client: its figures would count the stop. In its Rx
// phase, the phase is said to have run past its end and its figure is
// marked cut short; in its Tx phase, whose count the server (gone by then)
// never sends, it says the server ended the connection and gives the
// figure of what it sent. Either run ends with status 3. The two run at
// once.
TEST(PhaseLength, UdpClientStoppedInAPhaseSaysItWasCutShort) {
  struct Case {
    const char* name;
    const char* server_text;  // once on the server's output, the client is stopped
    std::string line;         // the client's result line and what follows it (a regex)
  } cases[] = {
      {"stopped in its Rx phase", "Sending to client",
       "Packet size  1k bytes: .* Tx, \nReceive phase still running 60 seconds after its end, "
       "connection ended\\. [0-9.]+ [KMG]?Byte/s Rx, cut short\\.\n(  .*\n){0,3}"},
      {"stopped in its Tx phase", "Receiving from client",
       "Packet size  1k bytes: \nServer ended the connection\\. [0-9.]*[1-9][0-9.]* [KMG]?Byte/s "
       "Tx, cut short\\.\n(send\\(\\): error code [0-9]+\n)?"},
  };
  struct Run {
    int port = free_port_pair();
    std::unique_ptr<Process> server, client;
  };
  Run runs[2];
  for (int i = 0; i < 2; ++i) {
    Run& run = runs[i];
    run.server = std::make_unique<Process>(server_argv("-u", run.port));
    ASSERT_TRUE(run.server->wait_for_output("UDP server listening.\n", 10));
    ASSERT_TRUE(udp_port_taken(run.port + 1, 10));
    run.client = std::make_unique<Process>(
        std::vector<std::string>{throva_binary(), "-u", "-h", "127.0.0.2", "-b", "1k", "-p",
                                 std::to_string(run.port), "127.0.0.1"});
  }
  // Each stopped a second after the server has begun the phase (so that
  // the Tx phase has sent something), the Tx phase's client first: its
  // phase comes six seconds before the other's.
  for (int i : {1, 0}) {
    ASSERT_TRUE(runs[i].server->wait_for_output(cases[i].server_text, 30)) << runs[i].server->out();
    sleep(1);
    runs[i].client->signal(SIGSTOP);
  }
  sleep(80);  // past the server's silence limit and a phase's cut-off
  for (Run& run : runs) run.client->signal(SIGCONT);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].name);
    Process& client = *runs[i].client;
    EXPECT_EQ(client.wait_exit(20), 3) << client.out();
    EXPECT_TRUE(std::regex_search(client.out(), std::regex(cases[i].line + "Done\\.\n\n$")))
        << client.out();
  }
}

}  // namespace
