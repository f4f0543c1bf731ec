// Peers that close, or reset, at every step of an exchange, for each role
// and protocol: nothing crashes or hangs, each side ends the way its failure
// table says, and a server goes on serving unless a failed transfer call
// was the last of the connection.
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
  bool survives_close;  // whether the server serves the next client after a close
  bool survives_reset;  // ...and after a reset
};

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

// A server started for one case; `listening` is its listening line.
void expect_server_outcome(Process* server, const std::string& listening, int port_to_try,
                           bool survives) {
  ASSERT_TRUE(server->wait_for_output("\nDone.\n", 30)) << server->out();
  if (survives) {
    ASSERT_TRUE(server->wait_for_output(listening, 10, 2)) << server->out();
    Fd next = tcp_connect("127.0.0.1", port_to_try, 5, "127.0.0.2");
    ASSERT_TRUE(send_message(next, 0, 0));
    EXPECT_TRUE(closed_within(next, 10));
    EXPECT_TRUE(server->wait_for_output(listening, 10, 3));
  } else {
    EXPECT_TRUE(server->still_running_after(0.5));  // the process goes on
    EXPECT_EQ(count_of(server->out(), listening), 1) << server->out();
    EXPECT_FALSE(tcp_connect("127.0.0.1", port_to_try, 0.2).valid());
  }
}

TEST(Faults, TcpServerPeerLeavesAtEveryStep) {
  const Case cases[] = {
      {"before the first control message", [](const Fd&) { return true; }, true, true},
      // A reset inside the receive phase fails the server's last receive.
      {"inside a block",
       [](const Fd& p) { return send_message(p, 1, 1000) && send_all(p, half_block().data(), 500); },
       true, false},
      {"between phases",
       [](const Fd& p) { return send_message(p, 1, 1000) && send_blocks(p, 1000, 3) && (usleep(200000), true); },
       true, true},
      {"before CMD_END",
       [](const Fd& p) {
         return send_message(p, 1, 1000) && send_blocks(p, 1000, 3) && send_message(p, 2, 1000) &&
                drain_blocks(p, 1000);
       },
       true, true},
      // Closing with unread blocks in the buffer resets the connection too,
      // so the server's sends fail to the end of its phase.
      {"inside the server's send phase",
       [](const Fd& p) {
         char block[1000];
         return send_message(p, 2, 1000) && recv_exact(p, block, sizeof block, 10);
       },
       false, false},
  };
  for (const auto& c : cases) {
    for (bool reset : {false, true}) {
      const bool survives = reset ? c.survives_reset : c.survives_close;
      SCOPED_TRACE(std::string(c.name) + (reset ? ", reset" : ", close"));
      const int port = free_port_pair();
      Process server({throva_binary(), "-s", "-t", "-h", "127.0.0.1", "-p", std::to_string(port)});
      ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
      Fd peer = tcp_connect("127.0.0.1", port, 10, "127.0.0.2");
      ASSERT_TRUE(c.before_leaving(peer));
      leave(&peer, reset);
      expect_server_outcome(&server, "TCP server listening.\n", port, survives);
    }
  }
}

TEST(Faults, UdpServerPeerLeavesAtEveryStep) {
  const Case cases[] = {
      {"before the first control message", [](const Fd&) { return true; }, true, true},
      {"after the echo", [](const Fd& p) { return send_message(p, 1, 1000) && skip_message(p); }, true, true},
      {"between directions",
       [](const Fd& p) {
         return send_message(p, 1, 1000) && skip_message(p) && send_message(p, 3, 1000) && skip_message(p);
       },
       true, true},
      // Its datagrams go on to the peer's address: nothing fails there.
      {"inside the server's send phase", [](const Fd& p) { return send_message(p, 2, 1000); }, true, true},
      {"before CMD_END",
       [](const Fd& p) { return send_message(p, 2, 1000) && skip_message(p); }, true, true},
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
      expect_server_outcome(&server, "UDP server listening.\n", port + 1,
                            reset ? c.survives_reset : c.survives_close);
    }
  }
}

// A fake server for the clients: listens, accepts one connection, plays
// `before_leaving`, then leaves; the client must end by itself with "Done."
void expect_client_ends(const std::vector<std::string>& options, int control_port_offset,
                        const Step& before_leaving, bool reset, int port) {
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
  EXPECT_EQ(client.wait_exit(40), 0) << client.out().substr(0, 2000);
  const std::string out = client.out();
  ASSERT_GE(out.size(), 7u);
  EXPECT_EQ(out.substr(out.size() - 7), "Done.\n\n");
}

TEST(Faults, TcpClientServerLeavesAtEveryStep) {
  const std::pair<const char*, Step> steps[] = {
      {"before the first control message", [](const Fd&) { return true; }},
      {"inside a block of the client's phase",
       [](const Fd& p) {
         char some[1500];
         return skip_message(p) && recv_exact(p, some, sizeof some, 10);
       }},
      {"between phases", [](const Fd& p) { return skip_message(p) && drain_blocks(p, 1024); }},
      {"inside a block of the server's phase",
       [](const Fd& p) {
         return skip_message(p) && drain_blocks(p, 1024) && skip_message(p) &&
                send_all(p, half_block().data(), 500);
       }},
      {"before CMD_END",
       [](const Fd& p) {
         return skip_message(p) && drain_blocks(p, 1024) && skip_message(p) && send_blocks(p, 1024, 5);
       }},
  };
  for (const auto& step : steps) {
    for (bool reset : {false, true}) {
      SCOPED_TRACE(std::string(step.first) + (reset ? ", reset" : ", close"));
      expect_client_ends({"-t", "-b", "1k"}, 0, step.second, reset, free_port_pair());
    }
  }
}

TEST(Faults, UdpClientServerLeavesAtEveryStep) {
  const std::pair<const char*, Step> steps[] = {
      {"before the first control message", [](const Fd&) { return true; }},
      {"before the echo", [](const Fd& p) { return skip_message(p); }},
      {"during the client's datagrams",
       [](const Fd& p) {
         uint32_t command = 0, value = 0;
         return recv_message(p, &command, &value, 10) && send_message(p, command, value);
       }},
      {"before the server's count",
       [](const Fd& p) {
         uint32_t command = 0, value = 0;
         return recv_message(p, &command, &value, 10) && send_message(p, command, value) &&
                skip_message(p) && send_message(p, 3, 0) && skip_message(p);
       }},
      {"before CMD_END",
       [](const Fd& p) {
         uint32_t command = 0, value = 0;
         return recv_message(p, &command, &value, 10) && send_message(p, command, value) &&
                skip_message(p) && send_message(p, 3, 0) && skip_message(p) && send_message(p, 3, 0);
       }},
  };
  for (const auto& step : steps) {
    for (bool reset : {false, true}) {
      SCOPED_TRACE(std::string(step.first) + (reset ? ", reset" : ", close"));
      expect_client_ends({"-u", "-h", "127.0.0.2", "-b", "1k"}, 1, step.second, reset,
                         free_port_pair());
    }
  }
}

}  // namespace
