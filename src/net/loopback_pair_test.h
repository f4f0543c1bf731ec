// LoopbackPair: a connected pair of loopback TCP sockets for unit tests,
// closed when it goes out of scope. Test support only; not thread-safe.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/sockets.h"

namespace throva {

struct LoopbackPair {
  int left = -1, right = -1;
  LoopbackPair() {
    Outcome why;
    const int listener =
        static_cast<int>(open_listener(0, htonl(INADDR_LOOPBACK), Call::Socket, Call::Bind, &why));
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    left = static_cast<int>(
        connect_to_server(htonl(INADDR_LOOPBACK), ntohs(sa.sin_port), 0, 60000, &why));
    right = accept(listener, nullptr, nullptr);
    close(listener);
  }
  ~LoopbackPair() {
    if (left >= 0) close(left);
    if (right >= 0) close(right);
  }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  void close_right() {
    close(right);
    right = -1;
  }
  // Closes the right end with a reset instead of an orderly close.
  void reset_right() {
    linger l{1, 0};
    setsockopt(right, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close_right();
  }
};

}  // namespace throva
