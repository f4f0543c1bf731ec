// What a TCP phase counts, against fake peers that send known bytes with
// known pauses: every byte the peer sent in the phase counts, whatever read
// brought it in (a burst right behind the announcement or the request, a
// burst and then a close or a reset, one marked block alone), a slow
// reader sets the sender's figure, and a client queued behind another gets
// one line per phase it measured. Each figure is held to the bytes over the
// pause, in the unit the total calls for.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "process.h"

namespace {

// A figure as printed: " 120.00 KByte/s".
struct Figure {
  double bytes_per_second = -1;
  std::string unit;
};

Figure read_figure(const std::string& number, const std::string& unit) {
  const double scale = unit == "Byte" ? 1 : unit == "KByte" ? 1024 : unit == "MByte" ? 1 << 20 : 1 << 30;
  return {std::stod(number) * scale, unit};
}

// The unit a total is shown in, automatically.
std::string unit_for(long total) {
  return total <= 61439 ? "Byte" : total <= 62914559 ? "KByte" : "MByte";
}

std::string block(int size, char marker) {
  std::string b(size, 'x');
  b[0] = marker;
  return b;
}

std::string blocks(int size, int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += block(size, MORE_BLOCKS);
  return all;
}

// How a fake server ends the client's receive phase after its burst.
enum class Then { Marked, Close, Reset };

// One case of the client's side: the fake server takes the client's send
// phase as a reader (at full speed, or `paced` 4096 bytes each 10 ms) and
// answers the request with `burst`, a pause and then `then`.
struct ClientCase {
  const char* name;
  int size;
  std::string burst;
  double pause_s;
  Then then;
  bool paced;
  // What the client's line must show: the direction's bytes and the time
  // they took (for Rx from the request; for a paced Tx, the bytes the
  // reader took in a second, as it measured them).
  const char* direction;
  long bytes;
  double seconds;
  bool cut_short;
};

// Reads the client's blocks one at a time, 10 ms apart, until the marked
// one, within 30 s; `rate` is what it took per second (a loaded host
// sleeps longer than asked).
bool read_paced(const Fd& s, int size, double* rate) {
  std::string b(size, '\0');
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i < 3000; ++i) {
    if (!recv_exact(s, &b[0], size, 10)) return false;
    if (b[0] != MORE_BLOCKS) {
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      *rate = static_cast<double>(i) * size / took.count();
      return true;
    }
    usleep(10000);
  }
  return false;
}

// Plays the server for one case; returns the client's standard output.
// A listener on loopback at a free port (another test may take the one
// picked first), with a small receive buffer where `small_window`.
Fd fake_listener(bool small_window, int* port) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    *port = free_port_pair();
    Fd listener(socket(AF_INET, SOCK_STREAM, 0));
    if (small_window) {  // so that what the kernel takes in is what the reader read
      int bytes = 16384;
      setsockopt(listener.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    int on = 1;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(*port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        listen(listener.get(), 2) == 0)
      return listener;
  }
  return Fd();
}

std::string run_client_case(const ClientCase& c, double* paced_rate) {
  int port = 0;
  const Fd listener = fake_listener(c.paced, &port);
  if (!listener.valid()) return "fake server: no listener";
  Process client({throva_binary(), "-t", "-b", std::to_string(c.size), "-p", std::to_string(port),
                  "127.0.0.1"});
  Fd s = tcp_accept(listener, 10);
  uint32_t command = 0, value = 0;
  long plain = 0;
  if (!s.valid() || !recv_message(s, &command, &value, 10) || command != CMD_CLIENT_SENDS ||
      !(c.paced ? read_paced(s, c.size, paced_rate) : recv_blocks(s, c.size, &plain, 30)) ||
      !recv_message(s, &command, &value, 20) || command != CMD_CLIENT_RECEIVES)
    return "fake server: no request\n" + client.out();
  send_all(s, c.burst.data(), c.burst.size());
  usleep(static_cast<useconds_t>(c.pause_s * 1e6));
  if (c.then == Then::Marked) {
    const std::string marked = block(c.size, LAST_BLOCK);
    send_all(s, marked.data(), marked.size());
    recv_message(s, &command, &value, 10);  // CMD_END
  } else if (c.then == Then::Reset) {
    reset_connection(&s);
  } else {
    s.reset();
  }
  client.wait_exit(20);
  return client.out();
}

void expect_figure(const std::string& out, const std::regex& pattern, long bytes, double seconds,
                   bool cut_short) {
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, pattern)) << out;
  const Figure f = read_figure(m[1], m[2]);
  EXPECT_EQ(f.unit, unit_for(bytes)) << out;
  if (seconds > 0) {
    const double expected = static_cast<double>(bytes) / seconds;
    EXPECT_NEAR(f.bytes_per_second, expected, 0.15 * expected) << out;
  } else {
    EXPECT_GE(f.bytes_per_second, static_cast<double>(bytes)) << out;  // in a second at most
  }
  EXPECT_EQ(m[3].matched && m[3].length() > 0, cut_short) << out;
}

TEST(FakePeers, EveryByteOfAPhaseCounts) {
  const ClientCase client_cases[] = {
      {"burst after the request", 4096, blocks(4096, 14), 0.5, Then::Marked, false, "Rx",
       15 * 4096, 0.5, false},
      {"burst, then a close", 4096, blocks(4096, 14), 0.5, Then::Close, false, "Rx", 14 * 4096,
       0.5, true},
      {"burst, then a reset", 4096, blocks(4096, 14), 0.5, Then::Reset, false, "Rx", 14 * 4096,
       0.5, true},
      {"one marked block alone", 65536, block(65536, LAST_BLOCK), 0, Then::Close, false, "Rx",
       65536, 0, false},
      {"a slow reader", 4096, blocks(4096, 1), 0, Then::Marked, true, "Tx", 409600, 1, false},
  };
  // The clients' send phases take six seconds each: the cases run at once.
  std::vector<std::string> outs(sizeof client_cases / sizeof client_cases[0]);
  std::vector<double> paced_rates(outs.size(), 0);
  std::vector<std::thread> threads;
  // Joined however the test ends (a failed assertion returns early).
  struct JoinAll {
    std::vector<std::thread>& threads;
    ~JoinAll() {
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
  } join_all{threads};
  for (size_t i = 0; i < outs.size(); ++i)
    threads.emplace_back([&, i] { outs[i] = run_client_case(client_cases[i], &paced_rates[i]); });

  // The server's side meanwhile: a fake client's announcement with a burst
  // behind it in one write, a pause, then the marked block, a close or a
  // reset.
  const int port = free_port_pair();
  Process server({throva_binary(), "-s", "-t", "-p", std::to_string(port), "-h", "127.0.0.1"});
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
  const struct {
    const char* name;
    int size, count;
    Then then;
    long bytes;
  } server_cases[] = {
      {"burst after the announcement", 1000, 10, Then::Marked, 11000},
      {"burst, then a close", 4096, 14, Then::Close, 14 * 4096},
      {"burst, then a reset", 4096, 14, Then::Reset, 14 * 4096},
  };
  int served = 0;
  for (const auto& c : server_cases) {
    SCOPED_TRACE(c.name);
    Fd s = tcp_connect("127.0.0.1", port, 10);
    const std::string burst = message_bytes(CMD_CLIENT_SENDS, c.size) + blocks(c.size, c.count);
    ASSERT_TRUE(send_all(s, burst.data(), burst.size()));
    usleep(500000);
    if (c.then == Then::Marked) {
      const std::string end = block(c.size, LAST_BLOCK) + message_bytes(CMD_END, 0);
      ASSERT_TRUE(send_all(s, end.data(), end.size()));
      EXPECT_TRUE(closed_within(s, 10));
    } else if (c.then == Then::Reset) {
      reset_connection(&s);
    } else {
      s.reset();
    }
    ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10, ++served + 1));
    const std::string out = server.out();
    const std::string last = out.substr(out.rfind("TCP connection established"));
    expect_figure(last,
                  std::regex("Receiving from client, packet size +[0-9k]+ \\.\\.\\. "
                             "(?:recv\\(\\): error code 104\n)? ([0-9.]+) (Byte|KByte|MByte)/s"
                             "(, cut short)?\n"),
                  c.bytes, 0.5, c.then != Then::Marked);
  }

  // A client that waits its turn behind another: one Receiving line and one
  // Sending line for its one size, none for what waited in the backlog, and
  // in the client's line the figures of its own turn.
  {
    SCOPED_TRACE("a queued client");
    Fd holder = tcp_connect("127.0.0.1", port, 10);
    ASSERT_TRUE(send_message(holder, CMD_CLIENT_SENDS, 1000));
    Process queued({throva_binary(), "-t", "-b", "1k", "-p", std::to_string(port), "127.0.0.1"});
    const std::string one = blocks(1000, 1);
    // Past the queued client's whole send phase: it then measures again.
    for (int i = 0; i < 80; ++i) {  // 8 s of a slow phase
      ASSERT_TRUE(send_all(holder, one.data(), one.size()));
      usleep(100000);
    }
    const std::string end = block(1000, LAST_BLOCK) + message_bytes(CMD_END, 0);
    ASSERT_TRUE(send_all(holder, end.data(), end.size()));
    EXPECT_EQ(queued.wait_exit(60), 0) << queued.out();
    ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10, served + 3));
    const std::string out = server.out();
    const std::string last = out.substr(out.rfind("TCP connection established"));
    EXPECT_EQ(count_of(last, "Receiving from client, packet size  1k"), 1) << out;
    EXPECT_EQ(count_of(last, "Sending to client, packet size  1k"), 1) << out;
  }

  for (auto& t : threads) t.join();
  for (size_t i = 0; i < outs.size(); ++i) {
    const ClientCase& c = client_cases[i];
    SCOPED_TRACE(c.name);
    const std::string rx =
        std::string(c.direction) == "Rx"
            ? "Tx, (?:recv\\(\\): error code 104\n)? ([0-9.]+) (Byte|KByte|MByte)/s Rx(, cut short)?"
            : "bytes:  ([0-9.]+) (Byte|KByte|MByte)/s Tx(, cut short)?";
    const long bytes = c.paced ? std::lround(paced_rates[i]) : c.bytes;
    expect_figure(outs[i], std::regex(rx), bytes, c.seconds, c.cut_short);
  }
}

}  // namespace
