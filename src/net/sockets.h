// Setting up sockets: buffer sizes, listeners, the wait for the next control
// connection, and connecting to a server. A helper that fails closes what it
// opened and says which step failed, with the code, in an Outcome (its
// `call` names the step); it prints nothing. They touch only the
// sockets handed to them: safe from any thread.
#ifndef THROVA_NET_SOCKETS_H
#define THROVA_NET_SOCKETS_H

#include <cstdint>

#include "platform/outcome.h"
#include "platform/platform.h"

namespace throva {

constexpr int SOCKET_BUFFER_SIZE = 131072;
// The system's queue of connections not yet accepted: the server's own
// queue (net/client_queue) takes them at once, fair by address; this only
// holds a burst until it does.
constexpr int LISTEN_BACKLOG = 128;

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
// INVALID_SOCKET_HANDLE with *why naming `socket_call`, `bind_call` or
// "listen()". It binds a port whose last connections wait in TIME-WAIT
// (platform's reuse_listening_address), not one another listener holds.
SocketHandle open_listener(int32_t port, uint32_t address, Call socket_call, Call bind_call,
                           Outcome* why);

// Waits up to `wait_ms` for the next connection and accepts it, with
// its buffers sized and `silence_ms` as its silence limit. Moved with
// the connection and the peer's address; Short when none came in time, or
// when the accept failed (then with its code and "accept()" as its call;
// the caller waits again); Failed ("select()") when the wait itself failed.
Outcome accept_next(SocketHandle listener, int64_t wait_ms, int64_t silence_ms,
                    SocketHandle* connection, uint32_t* peer_address);

// A stream socket connected to address:port, with `silence_ms` as its
// silence limit, or INVALID_SOCKET_HANDLE with *why naming "socket()",
// "bind()" or "connect()". A nonzero `local_address` is bound first (any
// port), so that the connection comes from that address.
SocketHandle connect_to_server(uint32_t address, int32_t port, uint32_t local_address,
                               int64_t silence_ms, Outcome* why);

}  // namespace throva

#endif
