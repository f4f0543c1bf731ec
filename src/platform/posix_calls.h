// What the POSIX files of the seam share (platform_posix.cc, and the file
// of the system's own calls beside it: platform_linux.cc or
// platform_other_posix.cc): descriptors and addresses, the retry of an
// interrupted or refused call, and a call's result as an Outcome. Private
// to this folder; no state, safe from any thread.
#ifndef THROVA_PLATFORM_POSIX_CALLS_H
#define THROVA_PLATFORM_POSIX_CALLS_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace throva {

namespace posix {

// Descriptors are ints; the seam's handle is wider.
inline int fd(SocketHandle s) { return static_cast<int>(s); }

inline sockaddr_in make_address(uint32_t address, uint16_t port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  return sa;
}

// Retries a call that a signal interrupted before it moved anything.
template <typename Fn>
long retry_interrupted(Fn call) {
  long r;
  do {
    r = static_cast<long>(call());
  } while (r < 0 && errno == EINTR);
  return r;
}

// Takes the reports of earlier datagrams off a datagram socket (the
// kernel keeps them, charged to the socket's receive buffer, while the
// send queue's refusals are asked for) and says whether `error` is one of
// them: an ICMP message about a datagram sent before, which the next call
// on the socket returns in place of its own result. Port unreachable
// (ECONNREFUSED) is always such a report. errno is left as it was. Each
// system's file has its own.
bool is_earlier_report(int socket_fd, int error);

// A datagram socket hears of datagrams refused earlier (ICMP port
// unreachable; with the send queue's refusals asked for, any ICMP error,
// connected or not) from a later call, which then moves nothing. Such a
// report is no failure of this call's datagrams, so the call is made again
// (a few times at most: each attempt may bring the report of the one
// before).
template <typename Fn>
long retry_refused(int socket_fd, Fn call) {
  long r = retry_interrupted(call);
  for (int i = 0; i < 4 && r < 0 && is_earlier_report(socket_fd, errno); ++i)
    r = retry_interrupted(call);
  return r;
}

// A call's result in the seam's terms: a silence limit's time-out told
// from a failure, and 0 from a receive a closed peer.
inline Outcome outcome_of(long r, bool receiving) {
  if (r > 0 || (r == 0 && !receiving)) return outcome::moved(r);
  if (r == 0) return outcome::ended(Ending::PeerClosed);
  if (errno == EAGAIN || errno == EWOULDBLOCK) return outcome::ended(Ending::PeerSilent);
  return outcome::failed(errno);
}

// A datagram send's result: a refusal by this host's full send queue
// (ENOBUFS) told from a failure.
inline Outcome datagram_outcome(long r) {
  if (r < 0 && errno == ENOBUFS) return outcome::ended(Ending::NoRoom);
  return outcome_of(r, false);
}

// Where a received datagram came from, as its name says; 0.0.0.0:0 when
// that is not an IPv4 address.
inline DatagramSource source_of(const sockaddr_in& name, socklen_t length) {
  DatagramSource source;
  if (length >= sizeof name && name.sin_family == AF_INET) {
    source.address = name.sin_addr.s_addr;
    source.port = ntohs(name.sin_port);
  }
  return source;
}

// One send or receive on a stream socket, as send() and recv() with no
// flags: the block loops' calls, one a block at the smallest sizes. Each
// system's file has its own. Returns what the call returned, errno set.
long stream_send(int socket_fd, const char* data, size_t length);
long stream_receive(int socket_fd, char* buffer, size_t length);

// A datagram socket's connect (to AF_UNSPEC: its disconnect), while
// another thread may receive on it; each system's file has its own.
// Returns 0, or -1 with the code in errno.
int connect_datagram(SocketHandle s, const sockaddr* to, socklen_t length);

// Sleeps `nanoseconds` (under a second), a signal's interruption resumed.
void pause_for(int64_t nanoseconds);

}  // namespace posix

}  // namespace throva

#endif
