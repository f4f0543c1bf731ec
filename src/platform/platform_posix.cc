// The POSIX side of the platform seam: BSD sockets, name lookup, signals,
// pthreads.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#ifdef __linux__
#include <ifaddrs.h>
#include <linux/errqueue.h>
#include <linux/if_link.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#else
#include <netinet/tcp.h>
#endif
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Descriptors are ints; the seam's handle is wider.
int fd(SocketHandle s) { return static_cast<int>(s); }

sockaddr_in make_address(uint32_t address, uint16_t port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  return sa;
}

// Retries a call that a signal interrupted before it moved anything.
template <typename Call>
long retry_interrupted(Call call) {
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
// (ECONNREFUSED) is always such a report.
bool is_earlier_report(int socket_fd, int error) {
  bool reported = error == ECONNREFUSED;
#ifdef __linux__
  // The caller reads the call's error from errno afterwards.
  const int call_error = errno;
  for (int i = 0; i < 64; ++i) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))];
    msghdr m;
    std::memset(&m, 0, sizeof m);
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (recvmsg(socket_fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
      sock_extended_err report;
      std::memcpy(&report, CMSG_DATA(c), sizeof report);
      if (report.ee_origin == SO_EE_ORIGIN_ICMP && static_cast<int>(report.ee_errno) == error) reported = true;
    }
  }
  errno = call_error;
#endif
  return reported;
}

// A datagram socket hears of datagrams refused earlier (ICMP port
// unreachable; with the send queue's refusals asked for, any ICMP error,
// connected or not) from a later call, which then moves nothing. Such a
// report is no failure of this call's datagrams, so the call is made again
// (a few times at most: each attempt may bring the report of the one
// before).
template <typename Call>
long retry_refused(int socket_fd, Call call) {
  long r = retry_interrupted(call);
  for (int i = 0; i < 4 && r < 0 && is_earlier_report(socket_fd, errno); ++i) r = retry_interrupted(call);
  return r;
}

// A call's result in the seam's terms: a silence limit's time-out told
// from a failure, and 0 from a receive a closed peer.
Outcome outcome_of(long r, bool receiving) {
  if (r > 0 || (r == 0 && !receiving)) return moved(r);
  if (r == 0) return ended(Ending::PeerClosed);
  if (errno == EAGAIN || errno == EWOULDBLOCK) return ended(Ending::PeerSilent);
  return failed(errno);
}

// A datagram send's result: a refusal by this host's full send queue
// (ENOBUFS) told from a failure.
Outcome datagram_outcome(long r) {
  if (r < 0 && errno == ENOBUFS) return ended(Ending::NoRoom);
  return outcome_of(r, false);
}

struct ThreadStart {
  void (*body)(void*);
  void* arg;
};

void* thread_entry(void* start) {
  ThreadStart copy = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  copy.body(copy.arg);
  return nullptr;
}

}  // namespace

bool write_stdout_if_room(const char* text, size_t length) {
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  int ready = 0;
  do {
    ready = poll(&out, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready != 1 || (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  // Room for a pipe's page or a socket's quarter buffer: a text this short
  // goes out whole without waiting.
  while (length > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

void open_closed_standard_descriptors() {
  for (int d = 0; d <= 2; ++d) {
    if (fcntl(d, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor, which is this one.
    const int opened = open("/dev/null", d == 0 ? O_RDONLY : O_WRONLY);
    if (opened != d && opened >= 0) close(opened);
  }
}

void line_buffer_output() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

TerminalKind stdout_terminal() {
  if (isatty(STDOUT_FILENO) != 1) return TerminalKind::None;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return TerminalKind::CarriageReturn;
  return std::strcmp(term, "dumb") == 0 ? TerminalKind::None : TerminalKind::Sequences;
}

int terminal_columns() {
  winsize size;
  std::memset(&size, 0, sizeof size);
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void write_stdout_now(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

int sock_init() { return 0; }

int last_socket_error() { return errno; }

SocketHandle open_stream_socket() { return socket(AF_INET, SOCK_STREAM, 0); }

SocketHandle open_datagram_socket() { return socket(AF_INET, SOCK_DGRAM, 0); }

void close_socket(SocketHandle s) {
  if (s != INVALID_SOCKET_HANDLE) close(fd(s));
}

int set_silence_limit(SocketHandle s, int seconds) {
  const timeval limit{seconds, 0};
  const bool ok = setsockopt(fd(s), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
                  setsockopt(fd(s), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
  return ok ? 0 : -1;
}

void shutdown_socket(SocketHandle s) { shutdown(fd(s), SHUT_RDWR); }

int set_receive_buffer(SocketHandle s, int bytes) {
  return setsockopt(fd(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0 : -1;
}

int set_send_buffer(SocketHandle s, int bytes) {
  return setsockopt(fd(s), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0 ? 0 : -1;
}

int pending_socket_error(SocketHandle s) {
  int code = 0;
  socklen_t length = sizeof code;
  return getsockopt(fd(s), SOL_SOCKET, SO_ERROR, &code, &length) == 0 ? code : 0;
}

int set_no_delay(SocketHandle s, bool on) {
  const int value = on ? 1 : 0;
  return setsockopt(fd(s), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0 ? 0 : -1;
}

int set_receive_low_mark(SocketHandle s, int bytes) {
  return setsockopt(fd(s), SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0 ? 0 : -1;
}

int reuse_listening_address(SocketHandle s) {
  const int on = 1;
  return setsockopt(fd(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : -1;
}

int bind_socket(SocketHandle s, uint32_t address, uint16_t port) {
  sockaddr_in sa = make_address(address, port);
  return bind(fd(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int listen_socket(SocketHandle s, int backlog) { return listen(fd(s), backlog) == 0 ? 0 : -1; }

int connect_socket(SocketHandle s, uint32_t address, uint16_t port) {
  sockaddr_in sa = make_address(address, port);
  if (connect(fd(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
  // A blocking socket with a send time-out says EINPROGRESS when that time
  // ran out before the handshake ended: the connect timed out.
  if (errno == EINPROGRESS) errno = ETIMEDOUT;
  return -1;
}

int wait_readable(SocketHandle s, int timeout_seconds) {
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd(s), &readable);
    timeval tv{timeout_seconds, 0};
    const int r = select(fd(s) + 1, &readable, nullptr, nullptr, &tv);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    return (r > 0 && FD_ISSET(fd(s), &readable)) ? 1 : 0;
  }
}

SocketHandle accept_socket(SocketHandle s, uint32_t* peer_address, uint16_t* peer_port) {
  sockaddr_in sa;
  socklen_t length = sizeof sa;
  std::memset(&sa, 0, sizeof sa);
  const SocketHandle c = accept(fd(s), reinterpret_cast<sockaddr*>(&sa), &length);
  if (c < 0) return INVALID_SOCKET_HANDLE;
  *peer_address = sa.sin_addr.s_addr;
  *peer_port = ntohs(sa.sin_port);
  return c;
}

Outcome send_some(SocketHandle s, const char* data, int length) {
  return outcome_of(
      retry_interrupted([&] { return send(fd(s), data, static_cast<size_t>(length), 0); }), false);
}

Outcome receive_some(SocketHandle s, char* buffer, int length) {
  return outcome_of(
      retry_interrupted([&] { return recv(fd(s), buffer, static_cast<size_t>(length), 0); }), true);
}

Outcome send_datagram(SocketHandle s, const char* data, int length, const DatagramTarget& target) {
  const sockaddr_in sa = make_address(target.address, target.port);
  // To the connected peer, no address is named.
  const sockaddr* to = target.connected ? nullptr : reinterpret_cast<const sockaddr*>(&sa);
  const socklen_t to_length = target.connected ? 0 : sizeof sa;
  return datagram_outcome(retry_refused(fd(s), [&] {
    return sendto(fd(s), data, static_cast<size_t>(length), 0, to, to_length);
  }));
}

namespace {

// A datagram socket's connect, while another thread receives on it. The
// system call itself on Linux: the thread sanitizer takes every connect()
// for the start of a socket's life, which a receive under way in another
// thread would race; for a datagram socket it only names the peer.
int connect_datagram(SocketHandle s, const sockaddr* to, socklen_t length) {
#ifdef __linux__
  return syscall(SYS_connect, fd(s), to, length) == 0 ? 0 : -1;
#else
  return connect(fd(s), to, length) == 0 ? 0 : -1;
#endif
}

}  // namespace

int connect_datagram_socket(SocketHandle s, uint32_t address, uint16_t port) {
  const sockaddr_in sa = make_address(address, port);
  return connect_datagram(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

int disconnect_datagram_socket(SocketHandle s) {
  sockaddr unspecified;
  std::memset(&unspecified, 0, sizeof unspecified);
  unspecified.sa_family = AF_UNSPEC;
  return connect_datagram(s, &unspecified, sizeof unspecified);
}

namespace {

// Where a received datagram came from, as its name says; 0.0.0.0:0 when
// that is not an IPv4 address.
DatagramSource source_of(const sockaddr_in& name, socklen_t length) {
  DatagramSource source;
  if (length >= sizeof name && name.sin_family == AF_INET) {
    source.address = name.sin_addr.s_addr;
    source.port = ntohs(name.sin_port);
  }
  return source;
}

}  // namespace

Outcome receive_datagram(SocketHandle s, char* buffer, int length, DatagramSource* from) {
  // The sender's address is asked for only when it is wanted. An empty
  // datagram is a datagram, not a closed peer.
  sockaddr_in name;
  std::memset(&name, 0, sizeof name);
  socklen_t name_length = sizeof name;
  const Outcome received =
      outcome_of(retry_refused(fd(s), [&] {
                   return recvfrom(fd(s), buffer, static_cast<size_t>(length), 0,
                                   from != nullptr ? reinterpret_cast<sockaddr*>(&name) : nullptr,
                                   from != nullptr ? &name_length : nullptr);
                 }),
                 false);
  if (from != nullptr) *from = received.moved() ? source_of(name, name_length) : DatagramSource();
  return received;
}

#ifdef __linux__

namespace {

// Whether the kernel segments datagrams (UDP_SEGMENT, Linux 4.18): a
// kernel without it would ignore the control message and send the whole
// batch as one datagram, so it is asked once, not assumed.
bool kernel_segments() {
  static const bool segments = [] {
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 0;
    socklen_t length = sizeof size;
    const bool known = probe >= 0 && getsockopt(probe, SOL_UDP, UDP_SEGMENT, &size, &length) == 0;
    if (probe >= 0) close(probe);
    return known;
  }();
  return segments;
}

// The destination of a message: none (`to` null) for the connected peer.
void address_message(msghdr* message, const sockaddr_in* to) {
  if (to == nullptr) return;
  message->msg_name = const_cast<sockaddr_in*>(to);
  message->msg_namelen = sizeof *to;
}

Outcome send_segmented(int socket_fd, const char* data, int size, int count, const sockaddr_in* to) {
  if (!kernel_segments()) return ended(Ending::Refused);
  // Every segment is the same bytes: the iovecs all name them.
  iovec pieces[LARGEST_DATAGRAM_BATCH];
  for (int i = 0; i < count; ++i) pieces[i] = {const_cast<char*>(data), static_cast<size_t>(size)};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr message{};
  address_message(&message, to);
  message.msg_iov = pieces;
  message.msg_iovlen = static_cast<size_t>(count);
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  const uint16_t segment = static_cast<uint16_t>(size);
  std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
  const long sent = retry_refused(socket_fd, [&] { return sendmsg(socket_fd, &message, 0); });
  // A segment does not fit the route's MTU (EMSGSIZE; EINVAL on older
  // kernels), or the device cannot checksum segments (EIO).
  if (sent < 0 && (errno == EMSGSIZE || errno == EINVAL || errno == EIO)) return ended(Ending::Refused);
  if (sent < 0) return datagram_outcome(sent);
  return moved(sent / size);
}

Outcome send_messages(int socket_fd, const char* data, int size, int count, const sockaddr_in* to) {
  iovec piece{const_cast<char*>(data), static_cast<size_t>(size)};
  mmsghdr messages[LARGEST_DATAGRAM_BATCH];
  std::memset(messages, 0, sizeof messages);
  for (int i = 0; i < count; ++i) {
    address_message(&messages[i].msg_hdr, to);
    messages[i].msg_hdr.msg_iov = &piece;
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  const long sent = retry_refused(socket_fd, [&] {
    return sendmmsg(socket_fd, messages, static_cast<unsigned>(count), 0);
  });
  return datagram_outcome(sent);
}

}  // namespace

Outcome send_datagram_batch(SocketHandle s, const char* data, int size, int count,
                            const DatagramTarget& target, bool segmented) {
  const sockaddr_in sa = make_address(target.address, target.port);
  const sockaddr_in* to = target.connected ? nullptr : &sa;
  if (segmented) return send_segmented(fd(s), data, size, count, to);
  return send_messages(fd(s), data, size, count, to);
}

int report_send_queue_refusals(SocketHandle s, bool on) {
  // Without IP_RECVERR the kernel takes a datagram its queueing discipline
  // dropped for sent. With it, the socket also keeps the ICMP reports it
  // hears of (they are charged to its receive buffer); turning it off
  // discards them, and reading the socket's error the one a later call
  // would have returned.
  const int value = on ? 1 : 0;
  if (setsockopt(fd(s), IPPROTO_IP, IP_RECVERR, &value, sizeof value) != 0) return -1;
  if (!on) {
    int pending = 0;
    socklen_t length = sizeof pending;
    getsockopt(fd(s), SOL_SOCKET, SO_ERROR, &pending, &length);
  }
  return 0;
}

int read_unsent_datagram_bytes(SocketHandle s, int64_t* bytes) {
  // On a datagram socket: the buffers of its datagrams not yet sent on.
  int unsent = 0;
  if (ioctl(fd(s), SIOCOUTQ, &unsent) != 0 || unsent < 0) return -1;
  *bytes = unsent;
  return 0;
}

int read_send_drops(SocketHandle s, uint32_t* drops) {
  sockaddr_in local;
  socklen_t length = sizeof local;
  if (getsockname(fd(s), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.sin_addr.s_addr == htonl(INADDR_ANY))
    return -1;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return -1;
  // The interface holding the source address, then its link's counters.
  const char* name = nullptr;
  for (const ifaddrs* a = interfaces; a != nullptr && name == nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in address;
    std::memcpy(&address, a->ifa_addr, sizeof address);
    if (address.sin_addr.s_addr == local.sin_addr.s_addr) name = a->ifa_name;
  }
  int found = -1;
  for (const ifaddrs* a = interfaces; a != nullptr && name != nullptr && found != 0; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || a->ifa_data == nullptr ||
        std::strcmp(a->ifa_name, name) != 0)
      continue;
    rtnl_link_stats stats;
    std::memcpy(&stats, a->ifa_data, sizeof stats);
    *drops = stats.tx_dropped;
    found = 0;
  }
  freeifaddrs(interfaces);
  return found;
}

int read_reassembly_drops(uint32_t* fragments) {
  // Two "Ip:" lines: the field names, then their values.
  FILE* snmp = std::fopen("/proc/net/snmp", "r");
  if (snmp == nullptr) return -1;
  char names[1024] = {}, values[1024] = {};
  bool found = false;
  while (!found && std::fgets(names, sizeof names, snmp) != nullptr)
    found = std::strncmp(names, "Ip: ", 4) == 0 && std::fgets(values, sizeof values, snmp) != nullptr;
  std::fclose(snmp);
  if (!found) return -1;
  unsigned long long fails = 0, timeouts = 0;
  int known = 0;
  char* name_at = nullptr;
  char* value_at = nullptr;
  char* name = strtok_r(names + 4, " \n", &name_at);
  char* value = strtok_r(values + 4, " \n", &value_at);
  for (; name != nullptr && value != nullptr;
       name = strtok_r(nullptr, " \n", &name_at), value = strtok_r(nullptr, " \n", &value_at)) {
    unsigned long long* field = std::strcmp(name, "ReasmFails") == 0     ? &fails
                                : std::strcmp(name, "ReasmTimeout") == 0 ? &timeouts
                                                                         : nullptr;
    if (field == nullptr) continue;
    *field = std::strtoull(value, nullptr, 10);
    ++known;
  }
  if (known != 2) return -1;
  *fragments = static_cast<uint32_t>(fails - timeouts);
  return 0;
}

int read_path_mtu(SocketHandle s) {
  int mtu = 0;
  socklen_t length = sizeof mtu;
  return getsockopt(fd(s), IPPROTO_IP, IP_MTU, &mtu, &length) == 0 && mtu > 0 ? mtu : -1;
}

int enable_datagram_coalescing(SocketHandle s) {
  const int on = 1;
  return setsockopt(fd(s), SOL_UDP, UDP_GRO, &on, sizeof on) == 0 ? 0 : -1;
}

int enable_datagram_drop_count(SocketHandle s) {
  const int on = 1;
  return setsockopt(fd(s), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0 ? 0 : -1;
}

Outcome receive_datagram_batch(SocketHandle s, char* buffer, int length, uint32_t* datagrams,
                               int64_t* bytes, uint32_t* drops, DatagramSource* sources) {
  // Only the sizes matter, so every arrival lands in the same buffer.
  iovec piece{buffer, static_cast<size_t>(length)};
  // Room for a segment size and a drop count.
  constexpr size_t CONTROL_SPACE = CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(uint32_t));
  alignas(cmsghdr) char controls[LARGEST_DATAGRAM_BATCH][CONTROL_SPACE];
  // The senders' addresses, only where they are wanted.
  sockaddr_in names[LARGEST_DATAGRAM_BATCH];
  mmsghdr messages[LARGEST_DATAGRAM_BATCH];
  std::memset(messages, 0, sizeof messages);
  for (int i = 0; i < LARGEST_DATAGRAM_BATCH; ++i) {
    messages[i].msg_hdr.msg_iov = &piece;
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_control = controls[i];
    messages[i].msg_hdr.msg_controllen = CONTROL_SPACE;
    if (sources != nullptr) {
      messages[i].msg_hdr.msg_name = &names[i];
      messages[i].msg_hdr.msg_namelen = sizeof names[i];
    }
  }
  const long received = retry_refused(
      fd(s), [&] { return recvmmsg(fd(s), messages, LARGEST_DATAGRAM_BATCH, MSG_WAITFORONE, nullptr); });
  if (received < 0) return failed(errno);
  for (long i = 0; i < received; ++i) {
    const msghdr& m = messages[i].msg_hdr;
    const int64_t payload = messages[i].msg_len;
    if (sources != nullptr)
      sources[i] = payload > 0 ? source_of(names[i], m.msg_namelen) : DatagramSource();
    if (payload == 0) continue;
    // A coalesced arrival says its segment size; all its segments but the
    // last have that size.
    int64_t segment = payload;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr*>(&m), c)) {
      if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
        int gso_size = 0;
        std::memcpy(&gso_size, CMSG_DATA(c), sizeof gso_size);
        if (gso_size > 0) segment = gso_size;
      } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
        std::memcpy(drops, CMSG_DATA(c), sizeof *drops);
      }
    }
    *datagrams += static_cast<uint32_t>((payload + segment - 1) / segment);
    *bytes += payload;
    if (sources != nullptr) {
      sources[i].payload = payload;
      sources[i].segment = static_cast<int32_t>(segment);
    }
  }
  return moved(received);
}

int read_tcp_path(SocketHandle s, TcpPathReading* reading) {
  tcp_info info;
  std::memset(&info, 0, sizeof info);
  socklen_t length = sizeof info;
  if (getsockopt(fd(s), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  // Kernels before 4.10 do not fill in where the sending time went.
  if (length < offsetof(tcp_info, tcpi_sndbuf_limited) + sizeof info.tcpi_sndbuf_limited) return -1;
  reading->rtt_us = info.tcpi_rtt;
  reading->min_rtt_us = info.tcpi_min_rtt;
  reading->busy_us = static_cast<int64_t>(info.tcpi_busy_time);
  reading->window_limited_us = static_cast<int64_t>(info.tcpi_rwnd_limited + info.tcpi_sndbuf_limited);
  reading->peer_window_limited_us = static_cast<int64_t>(info.tcpi_rwnd_limited);
  // Counted in milliseconds of the kernel's tick.
  reading->last_ack_age_us = int64_t{info.tcpi_last_ack_recv} * 1000;
  return 0;
}

int read_unacknowledged_bytes(SocketHandle s, int64_t* bytes) {
  // The send sequence's end less its oldest unacknowledged byte.
  int unacknowledged = 0;
  if (ioctl(fd(s), SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0) return -1;
  *bytes = unacknowledged;
  return 0;
}

#else  // other POSIX systems: one datagram per call (datagram_single.cc)

int read_tcp_path(SocketHandle, TcpPathReading*) { return -1; }

// These systems refuse a datagram their interface queue has no room for
// (ENOBUFS) without being asked.
int report_send_queue_refusals(SocketHandle, bool) { return 0; }

int read_unsent_datagram_bytes(SocketHandle, int64_t*) { return -1; }

int read_send_drops(SocketHandle, uint32_t*) { return -1; }

int read_path_mtu(SocketHandle) { return -1; }

int read_reassembly_drops(uint32_t*) { return -1; }

int read_unacknowledged_bytes(SocketHandle, int64_t*) { return -1; }

#endif

int read_waiting_bytes(SocketHandle s, int64_t* bytes) {
  int waiting = 0;
  if (ioctl(fd(s), FIONREAD, &waiting) != 0 || waiting < 0) return -1;
  *bytes = waiting;
  return 0;
}

uint32_t parse_dotted_address(const char* text) { return inet_addr(text); }

int lookup_ipv4(const char* name, uint32_t* address) {
  // The reentrant form of gethostbyname: IPv4 only, and its h_errno codes.
  hostent entry;
  hostent* found = nullptr;
  char scratch[8192];
  int code = 0;
  const int r = gethostbyname_r(name, &entry, scratch, sizeof scratch, &found, &code);
  if (r != 0 || found == nullptr) return code != 0 ? code : NO_RECOVERY;
  if (found->h_addrtype != AF_INET || found->h_addr_list[0] == nullptr) return NO_DATA;
  std::memcpy(address, found->h_addr_list[0], sizeof *address);
  return 0;
}

void ignore_broken_pipe() { signal(SIGPIPE, SIG_IGN); }

void install_interrupt_handler(void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void exit_now(int status) { _exit(status); }

int start_detached_thread(void (*body)(void*), void* arg, size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return -1;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, stack_bytes);
  ThreadStart* start = new ThreadStart{body, arg};
  // The interrupt and termination signals are the main thread's alone: a
  // new thread starts with them blocked (it inherits the mask), so that the
  // handler never runs in a worker or a helper thread that is ending.
  sigset_t interrupts, previous;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  pthread_t thread;
  const int r = pthread_create(&thread, &attr, thread_entry, start);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    delete start;
    return -1;
  }
  return 0;
}

void wait_for_send_room() {
  // A link of 10 Mbit/s carries about a hundred bytes in this time, one of
  // 10 Gbit/s a quarter of a megabyte: a full queue is refilled long before
  // it runs dry.
  timespec ts{0, 200000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void sleep_ms(long milliseconds) {
  timespec ts{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
