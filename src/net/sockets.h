// Setting up sockets: buffer sizes, listeners, the wait for the next control
// connection, and connecting to a server. Each helper reports its own
// failure once (an error line on standard output) and closes what it
// opened. They touch only the sockets handed to them: safe from any thread.
#ifndef THROVA_NET_SOCKETS_H
#define THROVA_NET_SOCKETS_H

#include <cstdint>

#include "platform/platform.h"

constexpr int SOCKET_BUFFER_SIZE = 131072;
constexpr int LISTEN_BACKLOG = 2;
constexpr int ACCEPT_WAIT_SECONDS = 3600;

// How long a connected peer may stay silent (no byte moves either way while
// we wait on it) before its connection is ended as if it had closed. No
// exchange of the benchmark is silent that long: the longest pause is a
// six-second datagram phase. A variable only so that tests can shorten it;
// set it before any connection is made.
extern int peer_silence_seconds;

// Closes the socket it holds when it goes out of scope.
class SocketOwner {
 public:
  explicit SocketOwner(SocketHandle s = INVALID_SOCKET_HANDLE) : socket_(s) {}
  ~SocketOwner() { close_socket(socket_); }
  SocketOwner(const SocketOwner&) = delete;
  SocketOwner& operator=(const SocketOwner&) = delete;

  SocketHandle get() const { return socket_; }
  bool valid() const { return socket_ != INVALID_SOCKET_HANDLE; }
  void reset(SocketHandle s = INVALID_SOCKET_HANDLE) {
    close_socket(socket_);
    socket_ = s;
  }

 private:
  SocketHandle socket_;
};

// Sets SOCKET_BUFFER_SIZE as the receive, then the send buffer size.
// Failures are ignored.
void set_socket_buffers(SocketHandle s);

// A listening stream socket on address:port (low 16 bits of the port), or
// INVALID_SOCKET_HANDLE after reporting with `socket_label`, `bind_label`
// or "listen()". It binds a port whose last connections wait in TIME-WAIT
// (platform's reuse_listening_address), not one another listener holds.
SocketHandle open_listener(int32_t port, uint32_t address, const char* socket_label,
                           const char* bind_label);

// Prints `listening_line`, then waits for and accepts the next connection,
// printing the line again after every hour without one and after a failed
// accept. Returns the connection (buffers sized) and the peer's address, or
// INVALID_SOCKET_HANDLE when the wait itself fails ("select()" reported).
// The connection gets the peer silence limit.
SocketHandle accept_next(SocketHandle listener, const char* listening_line,
                         uint32_t* peer_address);

// A stream socket connected to address:port, with the peer silence limit,
// or INVALID_SOCKET_HANDLE after reporting "socket()", "bind()" or
// "connect()". A nonzero `local_address` is bound first (any port), so
// that the connection comes from that address.
SocketHandle connect_to_server(uint32_t address, int32_t port, uint32_t local_address = 0);

#endif
