/*
 * Wraps blocking IPv4 sockets in helpers that report failure by an invalid Fd, a false or a short
 * count. The timed calls turn their seconds into one steady-clock deadline and poll against it
 * before each read or accept, so several partial reads share a single allowance. Control messages
 * and marked blocks are both layered on send_all and recv_exact, which hide how TCP splits the
 * stream.
 */
#include "peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in address(const char* ip, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip, &sa.sin_addr);
  return sa;
}

// Clamped at 0 because poll takes a negative timeout as "wait for ever"; a deadline already past
// thus becomes a single check without waiting.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

Clock::time_point deadline_after(double seconds) {
  return Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

// True also when the peer has closed or the socket has an error, so the recv that follows is what
// tells data from an end.
bool readable(int fd, Clock::time_point deadline) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, remaining_ms(deadline)) > 0;
}

}  // namespace

void Fd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

Fd tcp_listen(const char* ip, int port) {
  Fd s(socket(AF_INET, SOCK_STREAM, 0));
  const int on = 1;
  // Lets the bind succeed while old connections on this port are still in TIME_WAIT.
  setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa = address(ip, port);
  if (bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s.get(), 4) != 0)
    return Fd();
  return s;
}

Fd tcp_accept(const Fd& listener, double seconds) {
  if (!readable(listener.get(), deadline_after(seconds))) return Fd();
  return Fd(accept(listener.get(), nullptr, nullptr));
}

Fd tcp_connect(const char* ip, int port, double seconds, const char* local_ip) {
  const auto deadline = deadline_after(seconds);
  for (;;) {
    // Each attempt takes a new socket, since the state of one whose connect failed is unspecified;
    // the failed one is closed as the loop iteration ends.
    Fd s(socket(AF_INET, SOCK_STREAM, 0));
    if (local_ip != nullptr) {
      // Port 0 leaves the choice of local port to the kernel.
      sockaddr_in local = address(local_ip, 0);
      bind(s.get(), reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in sa = address(ip, port);
    if (connect(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return s;
    if (Clock::now() > deadline) return Fd();
    usleep(50000);
  }
}

Fd udp_bind(const char* ip, int port) {
  Fd s(socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in sa = address(ip, port);
  if (bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return Fd();
  return s;
}

bool udp_port_taken(int port, double seconds) {
  char local_port[8];
  // The table prints ports as four upper-case hex digits after the address: port 5001 is sought as
  // ":1389 ".
  std::snprintf(local_port, sizeof local_port, ":%04X ", port);
  const auto deadline = deadline_after(seconds);
  for (;;) {
    // Opened anew on each pass to get a fresh snapshot. The deadline is checked after the scan, so
    // even zero seconds gives one look.
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
      // "  sl  local_address rem_address ...": the local address comes first.
      std::istringstream fields(line);
      std::string slot, local;
      fields >> slot >> local;
      if ((local + " ").find(local_port) != std::string::npos) return true;
    }
    if (Clock::now() > deadline) return false;
    usleep(10000);
  }
}

int send_datagrams(const Fd& fd, const char* ip, int port, int size, int count) {
  const sockaddr_in to = address(ip, port);
  std::vector<char> datagram(static_cast<size_t>(size), 'd');
  datagram[0] = MORE_BLOCKS;
  int sent = 0;
  for (int i = 0; i < count; ++i) {
    if (sendto(fd.get(), datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to) == size)
      ++sent;
    // Sleeps after the second, fourth, sixth and so on: five datagrams take two pauses.
    if (i % 2 == 1) usleep(1000);
  }
  return sent;
}

bool send_all(const Fd& fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would
    // otherwise end the whole test process.
    const ssize_t n = send(fd.get(), p, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// On failure, bytes that had already arrived stay in `data` and are gone from the stream.
bool recv_exact(const Fd& fd, void* data, size_t length, double seconds) {
  const auto deadline = deadline_after(seconds);
  char* p = static_cast<char*>(data);
  while (length > 0) {
    if (!readable(fd.get(), deadline)) return false;
    const ssize_t n = recv(fd.get(), p, length, 0);
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool closed_within(const Fd& fd, double seconds) {
  const auto deadline = deadline_after(seconds);
  char scratch[65536];
  for (;;) {
    if (!readable(fd.get(), deadline)) return false;
    // Pending data is read and discarded until recv gives 0 (orderly close) or -1 (such as a
    // reset); both count as closed.
    if (recv(fd.get(), scratch, sizeof scratch, 0) <= 0) return true;
  }
}

void reset_connection(Fd* fd) {
  // Lingering switched on with a zero time makes close drop unsent data and send a reset.
  linger l{1, 0};
  setsockopt(fd->get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  fd->reset();
}

std::string message_bytes(uint32_t command, uint32_t value) {
  const uint32_t words[2] = {htonl(command), htonl(value)};
  // The length is explicit because the words hold zero bytes: command 2 with value 1000 is 00 00
  // 00 02 00 00 03 E8.
  return std::string(reinterpret_cast<const char*>(words), 8);
}

bool send_message(const Fd& fd, uint32_t command, uint32_t value) {
  const std::string bytes = message_bytes(command, value);
  return send_all(fd, bytes.data(), bytes.size());
}

bool recv_message(const Fd& fd, uint32_t* command, uint32_t* value, double seconds) {
  uint32_t words[2];
  if (!recv_exact(fd, words, sizeof words, seconds)) return false;
  *command = ntohl(words[0]);
  *value = ntohl(words[1]);
  return true;
}

bool exchange(const Fd& fd, uint32_t command, uint32_t value, uint32_t* reply_command,
              uint32_t* reply_value) {
  return send_message(fd, command, value) && recv_message(fd, reply_command, reply_value, 10);
}

bool recv_blocks(const Fd& fd, int size, long* plain_blocks, double seconds) {
  std::vector<char> block(static_cast<size_t>(size));
  *plain_blocks = 0;
  const auto deadline = deadline_after(seconds);
  for (;;) {
    // Passes on only the time left, so a steady flow of blocks cannot stretch the total past
    // `seconds`.
    if (!recv_exact(fd, block.data(), block.size(), remaining_ms(deadline) / 1000.0)) return false;
    if (block[0] != MORE_BLOCKS) return true;
    ++*plain_blocks;
  }
}

// Puts count + 1 blocks on the wire; recv_blocks at the other end would report `count`, as the
// last one is not tallied.
bool send_blocks(const Fd& fd, int size, long count) {
  std::vector<char> block(static_cast<size_t>(size), 'x');
  block[0] = MORE_BLOCKS;
  for (long i = 0; i < count; ++i)
    if (!send_all(fd, block.data(), block.size())) return false;
  block[0] = LAST_BLOCK;
  return send_all(fd, block.data(), block.size());
}
