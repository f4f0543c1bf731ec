// Test support: a peer written in the tests that plays the other side of a
// THROVA connection over raw sockets. Every call has a time bound, so a
// misbehaving program under test fails the test instead of hanging it.
#ifndef THROVA_TESTS_PEER_H
#define THROVA_TESTS_PEER_H

#include <cstdint>
#include <string>

// The wire as the tests know it: the commands of the 8-byte control message
// (command, value; big-endian words) and a test block's first byte. Written
// down here, apart from the program's own header, so that a change to the
// program's codes fails these tests instead of following them.
constexpr uint32_t CMD_END = 0;              // the client is done
constexpr uint32_t CMD_CLIENT_SENDS = 1;     // to the server: blocks or datagrams of `value` bytes
constexpr uint32_t CMD_CLIENT_RECEIVES = 2;  // from the server: the same
constexpr uint32_t CMD_DATAGRAM_COUNT = 3;   // how many datagrams arrived (UDP)
constexpr char MORE_BLOCKS = 0;
constexpr char LAST_BLOCK = 1;

// An owned file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_;
};

// A TCP listener on ip:port, or invalid.
Fd tcp_listen(const char* ip, int port);
// The next connection within `seconds`, or invalid.
Fd tcp_accept(const Fd& listener, double seconds);
// Connects to ip:port, retrying while it is refused, for up to `seconds`.
// With `local_ip` the socket is bound to that address first.
Fd tcp_connect(const char* ip, int port, double seconds, const char* local_ip = nullptr);
// A datagram socket bound to ip:port, or invalid.
Fd udp_bind(const char* ip, int port);
// Waits until some socket is bound to UDP `port` (read from
// /proc/net/udp, so the probe never holds the port itself). A UDP server's
// control worker may listen a moment before its datagram receiver is
// bound; a test that goes straight to a send phase waits for both.
bool udp_port_taken(int port, double seconds);

// Sends `count` datagrams of `size` bytes (first byte 0) to ip:port from
// `fd`, paced (1 ms per two) so that a slow receiver drops none. Returns
// how many went out.
int send_datagrams(const Fd& fd, const char* ip, int port, int size, int count);

bool send_all(const Fd& fd, const void* data, size_t length);
// Reads exactly `length` bytes within `seconds`; false on close, error or
// time-out.
bool recv_exact(const Fd& fd, void* data, size_t length, double seconds);
// Whether the peer closes (or resets) the connection within `seconds`.
bool closed_within(const Fd& fd, double seconds);
// Closes with a reset instead of an orderly close.
void reset_connection(Fd* fd);

// The 8 wire bytes of a control message.
std::string message_bytes(uint32_t command, uint32_t value);
bool send_message(const Fd& fd, uint32_t command, uint32_t value);
bool recv_message(const Fd& fd, uint32_t* command, uint32_t* value, double seconds);
// Sends one message and reads the reply within 10 s; false if either fails.
bool exchange(const Fd& fd, uint32_t command, uint32_t value, uint32_t* reply_command,
              uint32_t* reply_value);

// Receives `size`-byte blocks until one has a first byte other than
// MORE_BLOCKS. Counts the blocks whose marker was MORE_BLOCKS. False if the
// stream ended first.
bool recv_blocks(const Fd& fd, int size, long* plain_blocks, double seconds);

// Sends `count` blocks marked MORE_BLOCKS and one marked LAST_BLOCK.
bool send_blocks(const Fd& fd, int size, long count);

#endif
