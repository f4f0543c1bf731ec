// Fuzz target: a server's command loop, TCP or UDP (chosen by the first
// byte), fed the rest of the input as the bytes a client sends over a
// connected socket pair. Phases are shortened to nothing so that inputs
// asking for a send phase stay fast; the peer side drains whatever the
// server sends.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <thread>

#include "net/block_buffer.h"
#include "platform/platform.h"
#include "report/server_report.h"
#include "tcp/tcp_server.h"
#include "udp/udp_control_server.h"

namespace throva {
namespace {

// Writes `data` and drains the other direction until the server closes.
void play_client(int fd, const uint8_t* data, size_t size) {
  char scratch[65536];
  size_t written = 0;
  bool writing = size > 0;
  if (!writing) shutdown(fd, SHUT_WR);
  for (;;) {
    pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 10000) <= 0) return;
    if (p.revents & POLLIN) {
      if (recv(fd, scratch, sizeof scratch, 0) <= 0) return;
    }
    if (writing && (p.revents & POLLOUT)) {
      const ssize_t n = send(fd, data + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == size) {
        writing = false;
        shutdown(fd, SHUT_WR);
      }
    }
    if (p.revents & (POLLERR | POLLHUP) && !(p.revents & POLLIN)) return;
  }
}

// One input, as the entry point below is handed it.
int fuzz_one_input(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    std::freopen("/dev/null", "w", stdout);  // the servers' report lines
    ignore_broken_pipe();
    return true;
  }();
  (void)ready;
  static BlockBuffer buffer = make_block_buffer();
  static CarryOver carry(CARRY_OVER_SIZE);
  // Phases of no length: each ends as soon as it starts.
  static BenchmarkSettings settings = [] {
    BenchmarkSettings s;
    s.timing.phase_ms = 0;
    return s;
  }();
  // No datagram socket: the server's sends fail and are counted.
  static DatagramReceiver receiver(settings);
  static ServerReport tcp_out(settings, Protocol::Tcp);
  static ServerReport udp_out(settings, Protocol::Udp);
  if (size == 0) return 0;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  std::thread client(play_client, fds[1], data + 1, size - 1);
  // Each input is a connection of its own, with its own budget of lines.
  ServerReport& out = data[0] & 1 ? udp_out : tcp_out;
  out.connected();
  if (data[0] & 1) {
    serve_udp_connection(fds[0], buffer.get(), 0x0100007F, settings, receiver, out);
  } else {
    serve_tcp_connection(fds[0], buffer.get(), &carry, settings, out);
  }
  out.done();
  close(fds[0]);
  client.join();
  close(fds[1]);
  return 0;
}

}  // namespace
}  // namespace throva

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return throva::fuzz_one_input(data, size);
}
