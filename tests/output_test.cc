// Standard output as the real program meets it at its worst: descriptors
// 0-2 closed at the start, and a server's output into a pipe nobody reads
// or onto a terminal that is stopped or not read.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "process.h"

namespace {

// build/throva started with `closed` descriptors closed and, with `out`,
// standard output on that descriptor; killed by its PID and reaped at the
// end of its scope.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<int>& closed, int out = -1) {
    std::vector<std::string> argv{throva_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(&a[0]);
    pointers.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (out >= 0) dup2(out, STDOUT_FILENO);
      for (const int fd : closed) close(fd);
      execv(pointers[0], pointers.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ <= 0 || exited_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // The exit status within `seconds`, or -1 (the child is then killed).
  int wait_exit(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }
  // What descriptor `fd` of the child is open on.
  std::string target(int fd) const {
    char path[64], target[256];
    std::snprintf(path, sizeof path, "/proc/%d/fd/%d", static_cast<int>(pid_), fd);
    const ssize_t n = readlink(path, target, sizeof target - 1);
    return n < 0 ? "(closed)" : std::string(target, static_cast<size_t>(n));
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Descriptors 0-2 closed at the start are /dev/null while the program
// runs: the control socket is never standard output, so a client's first
// bytes on it are its first control message, not its text; a server's
// sockets are none of them either.
TEST(Output, ClosedStandardDescriptorsAreOpenedOnNull) {
  const struct {
    const char* name;
    bool server;
    std::vector<int> closed;
  } cases[] = {
      {"client, output closed", false, {1}},
      {"client, all three closed", false, {0, 1, 2}},
      {"server, output closed", true, {1}},
      {"server, all three closed", true, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = free_port_pair();
    Fd listener = tcp_listen("127.0.0.1", port);
    ASSERT_TRUE(listener.valid() || c.server);
    if (c.server) listener = Fd();
    const std::vector<std::string> args =
        c.server
            ? std::vector<std::string>{"-s", "-h", "127.0.0.1", "-p", std::to_string(port)}
            : std::vector<std::string>{"-t", "-b", "1k", "-p", std::to_string(port), "127.0.0.1"};
    Child child(args, c.closed);
    if (c.server) {
      // Served: its sockets are open by then.
      Fd connection = tcp_connect("127.0.0.1", port, 10);
      ASSERT_TRUE(connection.valid());
      ASSERT_TRUE(send_message(connection, CMD_END, 0));
      EXPECT_TRUE(closed_within(connection, 10));
    } else {
      Fd connection = tcp_accept(listener, 10);
      ASSERT_TRUE(connection.valid());
      uint32_t command = 99, value = 0;
      EXPECT_TRUE(recv_message(connection, &command, &value, 10));
      EXPECT_EQ(command, CMD_CLIENT_SENDS);  // the client's announcement of its blocks
      EXPECT_EQ(value, 1024u);
    }
    for (const int fd : c.closed) EXPECT_EQ(child.target(fd), "/dev/null") << "descriptor " << fd;
  }
}

// A server whose output nobody reads goes on serving both benchmarks: the
// lines it cannot write are dropped, and once its output is read again one
// line says how many.
TEST(Output, UnreadOutputNeverStopsAServer) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Two pages, full after a hundred connections (with one, poll finds a
  // pipe holding any byte full).
  fcntl(ends[1], F_SETPIPE_SZ, 8192);
  const int port = free_port_pair();
  Child server({"-s", "-h", "127.0.0.1", "-p", std::to_string(port)}, {}, ends[1]);
  close(ends[1]);
  ASSERT_TRUE(udp_port_taken(port + 1, 10));
  // Each served connection adds three lines; 300 of them fill the pipe
  // many times over.
  int served = 0;
  for (int i = 0; i < 300; ++i) {
    Fd client = tcp_connect("127.0.0.1", port, 10);
    if (!client.valid() || !send_message(client, CMD_END, 0) || !closed_within(client, 10)) break;
    ++served;
  }
  EXPECT_EQ(served, 300);
  // Both ports still answer.
  Fd udp = tcp_connect("127.0.0.1", port + 1, 10);
  uint32_t command = 0, value = 0;
  EXPECT_TRUE(exchange(udp, CMD_CLIENT_SENDS, 1000, &command, &value));
  EXPECT_EQ(value, 1000u);
  EXPECT_TRUE(send_message(udp, CMD_END, 0));
  EXPECT_TRUE(closed_within(udp, 10));

  // Read what is there; the next connection's lines then go out, after the
  // count of those that did not.
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  std::string out;
  char piece[4096];
  for (ssize_t n; (n = read(ends[0], piece, sizeof piece)) > 0;)
    out.append(piece, static_cast<size_t>(n));
  const size_t read_before = out.size();
  Fd next = tcp_connect("127.0.0.1", port, 10);
  ASSERT_TRUE(send_message(next, CMD_END, 0));
  EXPECT_TRUE(closed_within(next, 10));
  for (int i = 0; i < 200 && out.find("TCP server listening.\n", read_before) == std::string::npos;
       ++i) {
    usleep(10000);
    for (ssize_t n; (n = read(ends[0], piece, sizeof piece)) > 0;)
      out.append(piece, static_cast<size_t>(n));
  }
  close(ends[0]);
  // The notice goes out as soon as the pipe has room: a slow server may
  // write it while the first read above is still draining the pipe.
  const std::string after = out.substr(read_before);
  const size_t notice = out.find(" lines not written: standard output was not read.\n");
  ASSERT_NE(notice, std::string::npos) << after;
  const long dropped = std::stol(out.substr(out.rfind('\n', notice) + 1));
  EXPECT_GT(dropped, 100) << after;
  EXPECT_LE(dropped, 3 * 301 + 4) << after;  // and the UDP connection's four
  EXPECT_NE(out.find("TCP connection established ... \nDone.\nTCP server listening.\n", notice),
            std::string::npos)
      << after;
  // What went out before the pipe filled is whole lines of the usual text.
  EXPECT_EQ(out.rfind("\nTHROVA - Network Throughput Benchmark", 0), 0u) << out.substr(0, 200);
}

// What has come out of a terminal's master side within `seconds`, read
// until `text` shows or nothing more comes.
std::string drain(int master, double seconds, const std::string& text = "") {
  std::string out;
  char piece[4096];
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd in{master, POLLIN, 0};
    if (poll(&in, 1, 200) != 1) {
      if (text.empty()) break;
      continue;
    }
    const ssize_t n = read(master, piece, sizeof piece);
    if (n <= 0) break;
    out.append(piece, static_cast<size_t>(n));
    if (!text.empty() && out.find(text) != std::string::npos) break;
  }
  return out;
}

// A server on a terminal whose output stalls: one nobody reads (an ssh
// session whose network went away: the terminal fills), and one stopped
// with Ctrl-S. Its clients are still served, a real client's run too; a
// stopped terminal resumed with Ctrl-Q says how many lines went; and the
// interrupt, with a line open on a terminal stopped (at last) by Ctrl-S,
// ends it at once.
TEST(Output, AStalledTerminalNeverStopsAServer) {
  setenv("TERM", "xterm", 1);  // the live readout is drawn too
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped with Ctrl-S" : "never read");
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 100;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    if (stopped) {
      ASSERT_EQ(write(master, "\x13", 1), 1);  // Ctrl-S, as typed
      drain(master, 0.3);
    }
    const int port = free_port_pair();
    Child server({"-s", "-t", "-h", "127.0.0.1", "-p", std::to_string(port)}, {}, slave);
    close(slave);
    // Each connection adds three lines, some 60 bytes: 1500 of them fill
    // a terminal's buffers several times over.
    int served = 0;
    for (int i = 0; i < 1500; ++i) {
      Fd client = tcp_connect("127.0.0.1", port, 10);
      if (!client.valid() || !send_message(client, CMD_END, 0) || !closed_within(client, 10)) break;
      ++served;
    }
    EXPECT_EQ(served, 1500);
    RunResult run = run_throva({"-t", "-b", "1k", "-p", std::to_string(port), "127.0.0.1"}, 40);
    EXPECT_EQ(run.status, 0) << run.out;
    if (stopped) {
      // Ctrl-Q: what the terminal held comes out, and the next connection's
      // lines after the count of those that did not.
      ASSERT_EQ(write(master, "\x11", 1), 1);
      usleep(300000);
      Fd next = tcp_connect("127.0.0.1", port, 10);
      ASSERT_TRUE(send_message(next, CMD_END, 0));
      EXPECT_TRUE(closed_within(next, 10));
      const std::string notice = " lines not written: standard output was not read.\r\n";
      std::string out = drain(master, 5, notice);
      out += drain(master, 5, "TCP server listening.\r\n");
      const size_t at = out.find(notice);
      ASSERT_NE(at, std::string::npos) << out;
      size_t digits = at;
      while (digits > 0 && std::isdigit(static_cast<unsigned char>(out[digits - 1]))) --digits;
      ASSERT_LT(digits, at) << out;
      EXPECT_GT(std::stol(out.substr(digits, at - digits)), 1000) << out;
      EXPECT_NE(out.find("TCP connection established ... \r\nDone.\r\nTCP server listening.\r\n", at),
                std::string::npos)
          << out;
    }
    // A connection that stays: its line is open as the interrupt comes,
    // and the terminal is stopped, so not a byte more can go.
    Fd open_line = tcp_connect("127.0.0.1", port, 10);
    ASSERT_TRUE(open_line.valid());
    ASSERT_EQ(write(master, "\x13", 1), 1);
    usleep(300000);
    const auto start = std::chrono::steady_clock::now();
    kill(server.pid(), SIGINT);
    EXPECT_EQ(server.wait_exit(5), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2);
    close(master);
  }
}

// A server of both benchmarks with a client on each at once: the two
// workers' texts never share a line.
TEST(Output, TwoWorkersNeverShareALine) {
  const int port = free_port_pair();
  Process server({throva_binary(), "-s", "-h", "127.0.0.1", "-p", std::to_string(port)});
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
  ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10));
  Fd udp = tcp_connect("127.0.0.1", port + 1, 10);
  ASSERT_TRUE(server.wait_for_output("UDP connection established ... ", 10));
  Fd tcp = tcp_connect("127.0.0.1", port, 10);
  ASSERT_TRUE(server.wait_for_output("TCP connection established ... ", 10));
  ASSERT_TRUE(send_message(udp, CMD_END, 0) && send_message(tcp, CMD_END, 0));
  EXPECT_TRUE(closed_within(udp, 10) && closed_within(tcp, 10));
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10, 2));
  ASSERT_TRUE(server.wait_for_output("UDP server listening.\n", 10, 2));
  const std::string out = server.out();
  EXPECT_NE(out.find("UDP connection established ... \nTCP connection established ... \n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("... UDP"), std::string::npos) << out;
  EXPECT_EQ(out.find("... TCP"), std::string::npos) << out;
  int done_lines = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) done_lines += line == "Done." ? 1 : 0;
  EXPECT_EQ(done_lines, 2) << out;
}

}  // namespace
