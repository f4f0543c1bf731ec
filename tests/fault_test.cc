// Peers that close, or reset, at every step of an exchange, for each role
// and protocol: nothing crashes or hangs, a server ends only that
// connection and serves the next client, a client ends by itself with a
// status that says whether its run completed, and neither side writes more
// than a few dozen lines for it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "peer.h"
#include "process.h"

namespace {

using Step = std::function<bool(const Fd&)>;

struct Case {
  const char* name;
  Step before_leaving;  // what the peer does first; false fails the case
};

// The most lines one failed connection may add to either side's output.
constexpr int LINES_PER_FAILED_CONNECTION = 30;

void leave(Fd* peer, bool reset) {
  if (reset) {
    reset_connection(peer);
  } else {
    peer->reset();
  }
}

bool drain_blocks(const Fd& fd, int size) {
  long plain = 0;
  return recv_blocks(fd, size, &plain, 20);
}

bool skip_message(const Fd& fd) {
  uint32_t command = 0, value = 0;
  return recv_message(fd, &command, &value, 20);
}

std::string half_block() { return std::string(500, '\0'); }

// A server started for one case; `listening` is its listening line. It
// ends the connection and serves the next client.
void expect_server_outcome(Process* server, const std::string& listening, int port_to_try) {
  ASSERT_TRUE(server->wait_for_output("\nDone.\n", 30)) << server->out();
  ASSERT_TRUE(server->wait_for_output(listening, 10, 2)) << server->out();
  EXPECT_LE(count_of(server->out(), "\n"), LINES_PER_FAILED_CONNECTION)
      << server->out().substr(0, 2000);
  Fd next = tcp_connect("127.0.0.1", port_to_try, 5, "127.0.0.2");
  ASSERT_TRUE(send_message(next, CMD_END, 0));
  EXPECT_TRUE(closed_within(next, 10));
  EXPECT_TRUE(server->wait_for_output(listening, 10, 3));
}

TEST(Faults, TcpServerPeerLeavesAtEveryStep) {
  const Case cases[] = {
      {"before the first control message", [](const Fd&) { return true; }},
      {"inside a block",
       [](const Fd& p) {
         return send_message(p, CMD_CLIENT_SENDS, 1000) && send_all(p, half_block().data(), 500);
       }},
      {"between phases",
       [](const Fd& p) {
         return send_message(p, CMD_CLIENT_SENDS, 1000) && send_blocks(p, 1000, 3) &&
                (usleep(200000), true);
       }},
      {"before CMD_END",
       [](const Fd& p) {
         return send_message(p, CMD_CLIENT_SENDS, 1000) && send_blocks(p, 1000, 3) &&
                send_message(p, CMD_CLIENT_RECEIVES, 1000) && drain_blocks(p, 1000);
       }},
      // Closing with unread blocks in the buffer resets the connection too:
      // the server's first failed send ends its phase.
      {"inside the server's send phase",
       [](const Fd& p) {
         char block[1000];
         return send_message(p, CMD_CLIENT_RECEIVES, 1000) &&
                recv_exact(p, block, sizeof block, 10);
       }},
  };
  for (const auto& c : cases) {
    for (bool reset : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reset ? ", reset" : ", close"));
      const int port = free_port_pair();
      Process server({throva_binary(), "-s", "-t", "-h", "127.0.0.1", "-p", std::to_string(port)});
      ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
      Fd peer = tcp_connect("127.0.0.1", port, 10, "127.0.0.2");
      ASSERT_TRUE(c.before_leaving(peer));
      leave(&peer, reset);
      expect_server_outcome(&server, "TCP server listening.\n", port);
    }
  }
}

TEST(Faults, UdpServerPeerLeavesAtEveryStep) {
  const Case cases[] = {
      {"before the first control message", [](const Fd&) { return true; }},
      {"after the echo",
       [](const Fd& p) { return send_message(p, CMD_CLIENT_SENDS, 1000) && skip_message(p); }},
      {"between directions",
       [](const Fd& p) {
         return send_message(p, CMD_CLIENT_SENDS, 1000) && skip_message(p) &&
                send_message(p, CMD_DATAGRAM_COUNT, 1000) && skip_message(p);
       }},
      // Its datagrams go on to the peer's address: nothing fails there.
      {"inside the server's send phase",
       [](const Fd& p) { return send_message(p, CMD_CLIENT_RECEIVES, 1000); }},
      {"before CMD_END",
       [](const Fd& p) { return send_message(p, CMD_CLIENT_RECEIVES, 1000) && skip_message(p); }},
  };
  for (const auto& c : cases) {
    for (bool reset : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reset ? ", reset" : ", close"));
      const int port = free_port_pair();
      Process server({throva_binary(), "-s", "-u", "-h", "127.0.0.1", "-p", std::to_string(port)});
      ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10));
      ASSERT_TRUE(udp_port_taken(port + 1, 10));
      Fd datagrams = udp_bind("127.0.0.2", port + 1);
      Fd peer = tcp_connect("127.0.0.1", port + 1, 10, "127.0.0.2");
      ASSERT_TRUE(c.before_leaving(peer));
      leave(&peer, reset);
      expect_server_outcome(&server, "UDP server listening.\n", port + 1);
    }
  }
}

// A fake server for the clients: listens, accepts one connection, plays
// `before_leaving`, then leaves; the client must end by itself with "Done.",
// within the line bound, with status 0 only when its run had completed
// (and then 3 too where it saw the server leave before its end).
void expect_client_ends(const std::vector<std::string>& options, int control_port_offset,
                        const Step& before_leaving, bool reset, int port, bool completed) {
  Fd listener = tcp_listen("127.0.0.1", port + control_port_offset);
  ASSERT_TRUE(listener.valid());
  std::vector<std::string> argv{throva_binary()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-p", std::to_string(port), "127.0.0.1"});
  Process client(argv);
  Fd peer = tcp_accept(listener, 10);
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(before_leaving(peer));
  leave(&peer, reset);
  const int status = client.wait_exit(40);
  const std::string out = client.out();
  if (completed) {
    // Every figure is out, but the server leaves before the client's end
    // of the run: where the client still sees that in time, it says so and
    // its run did not complete. A reset also throws away what the client
    // has not read yet: the run's last bytes may go with it, and the
    // client then says so.
    const bool said = out.find("Server ended the connection before the end of the run.\nDone.\n") !=
                          std::string::npos ||
                      (reset && out.find("cut short") != std::string::npos);
    EXPECT_TRUE(status == 0 || (status == 3 && said)) << status << "\n" << out.substr(0, 2000);
  } else {
    EXPECT_EQ(status, completed ? 0 : 3) << out.substr(0, 2000);
  }
  EXPECT_LE(count_of(out, "\n"), LINES_PER_FAILED_CONNECTION) << out.substr(0, 2000);
  ASSERT_GE(out.size(), 7u);
  EXPECT_EQ(out.substr(out.size() - 7), "Done.\n\n");
}

struct ClientCase {
  const char* name;
  Step before_leaving;
  bool completed;  // whether the run was over when the server left
};

TEST(Faults, TcpClientServerLeavesAtEveryStep) {
  const ClientCase steps[] = {
      {"before the first control message", [](const Fd&) { return true; }, false},
      {"inside a block of the client's phase",
       [](const Fd& p) {
         char some[1500];
         return skip_message(p) && recv_exact(p, some, sizeof some, 10);
       },
       false},
      {"between phases", [](const Fd& p) { return skip_message(p) && drain_blocks(p, 1024); },
       false},
      {"inside a block of the server's phase",
       [](const Fd& p) {
         return skip_message(p) && drain_blocks(p, 1024) && skip_message(p) &&
                send_all(p, half_block().data(), 500);
       },
       false},
      {"before CMD_END",
       [](const Fd& p) {
         return skip_message(p) && drain_blocks(p, 1024) && skip_message(p) &&
                send_blocks(p, 1024, 5);
       },
       true},
  };
  for (const auto& step : steps) {
    for (bool reset : {false, true}) {
      SCOPED_TRACE(std::string(step.name) + (reset ? ", reset" : ", close"));
      expect_client_ends({"-t", "-b", "1k"}, 0, step.before_leaving, reset, free_port_pair(),
                         step.completed);
    }
  }
}

TEST(Faults, UdpClientServerLeavesAtEveryStep) {
  const ClientCase steps[] = {
      {"before the first control message", [](const Fd&) { return true; }, false},
      {"before the echo", [](const Fd& p) { return skip_message(p); }, false},
      {"during the client's datagrams",
       [](const Fd& p) {
         uint32_t command = 0, value = 0;
         return recv_message(p, &command, &value, 10) && send_message(p, command, value);
       },
       false},
      {"before the server's count",
       [](const Fd& p) {
         uint32_t command = 0, value = 0;
         return recv_message(p, &command, &value, 10) && send_message(p, command, value) &&
                skip_message(p) && send_message(p, CMD_DATAGRAM_COUNT, 0) && skip_message(p);
       },
       false},
      {"before CMD_END",
       [](const Fd& p) {
         uint32_t command = 0, value = 0;
         return recv_message(p, &command, &value, 10) && send_message(p, command, value) &&
                skip_message(p) && send_message(p, CMD_DATAGRAM_COUNT, 0) && skip_message(p) &&
                send_message(p, CMD_DATAGRAM_COUNT, 0);
       },
       true},
  };
  for (const auto& step : steps) {
    for (bool reset : {false, true}) {
      SCOPED_TRACE(std::string(step.name) + (reset ? ", reset" : ", close"));
      expect_client_ends({"-u", "-h", "127.0.0.2", "-b", "1k"}, 1, step.before_leaving, reset,
                         free_port_pair(), step.completed);
    }
  }
}

}  // namespace
