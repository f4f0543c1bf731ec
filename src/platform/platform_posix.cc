// The POSIX side of the platform seam: BSD sockets, name lookup, signals,
// pthreads, the terminal. What only Linux has (datagram batches, the
// kernel's counters and TCP path readings) is in platform_linux.cc; the
// other POSIX systems' answers to it in platform_other_posix.cc.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix_calls.h"

namespace throva {

using posix::connect_datagram;
using posix::datagram_outcome;
using posix::fd;
using posix::make_address;
using posix::outcome_of;
using posix::retry_interrupted;
using posix::retry_refused;
using posix::source_of;

namespace {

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

namespace {

// Standard output's terminal opened once more, non-blocking (-1: none).
// Set at start-up before any thread, read-only after (the signal handler
// reads it too).
int terminal_out = -1;

// What of `length` bytes descriptor `d` takes without waiting.
size_t write_some(int d, const char* text, size_t length) {
  size_t at = 0;
  while (at < length) {
    const ssize_t written = ::write(d, text + at, length - at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    at += static_cast<size_t>(written);
  }
  return at;
}

// Whether standard output has room now: for a pipe a page, for a socket a
// quarter of its buffer, so a text of at most 4096 bytes goes out whole.
bool stdout_has_room() {
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  int ready = 0;
  do {
    ready = poll(&out, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready == 1 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

}  // namespace

void open_terminal_without_waiting() {
  if (isatty(STDOUT_FILENO) != 1) return;
  // Opening the terminal again, rather than setting O_NONBLOCK on the
  // shared descriptor, leaves the shell's descriptor as it was.
  constexpr int FLAGS = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int d = open("/proc/self/fd/1", FLAGS);
  if (d < 0) {
    const char* name = ttyname(STDOUT_FILENO);
    if (name != nullptr) d = open(name, FLAGS);
  }
  if (d >= 0 && isatty(d) != 1) {
    close(d);
    d = -1;
  }
  terminal_out = d;
}

size_t write_stdout_if_room(const char* text, size_t length) {
  if (terminal_out >= 0) return write_some(terminal_out, text, length);
  return stdout_has_room() ? write_some(STDOUT_FILENO, text, length) : 0;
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
  if (terminal_out >= 0) {
    write_some(terminal_out, text, length);
  } else if (stdout_has_room()) {
    write_some(STDOUT_FILENO, text, length);
  }
}

int sock_init() { return 0; }

int last_socket_error() { return errno; }

SocketHandle open_stream_socket() { return socket(AF_INET, SOCK_STREAM, 0); }

SocketHandle open_datagram_socket() { return socket(AF_INET, SOCK_DGRAM, 0); }

void close_socket(SocketHandle s) {
  if (s != INVALID_SOCKET_HANDLE) close(fd(s));
}

namespace {

// A time in milliseconds as select and the socket options take it.
timeval as_timeval(int64_t ms) {
  timeval tv;
  tv.tv_sec = static_cast<decltype(tv.tv_sec)>(ms / 1000);
  tv.tv_usec = static_cast<decltype(tv.tv_usec)>(ms % 1000 * 1000);
  return tv;
}

}  // namespace

int set_silence_limit_ms(SocketHandle s, int64_t ms) {
  // A zero limit would wait for ever.
  const timeval limit = as_timeval(ms > 0 ? ms : 1);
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

bool connection_shut(SocketHandle s) {
  // Linux and the BSDs say POLLHUP once neither direction is open.
  pollfd state{fd(s), POLLIN, 0};
  return poll(&state, 1, 0) == 1 && (state.revents & POLLHUP) != 0;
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

int wait_readable_ms(SocketHandle s, int64_t timeout_ms) {
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd(s), &readable);
    timeval tv = as_timeval(timeout_ms > 0 ? timeout_ms : 0);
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
  return outcome_of(retry_interrupted([&] {
                      return posix::stream_send(fd(s), data, static_cast<size_t>(length));
                    }),
                    false);
}

Outcome receive_some(SocketHandle s, char* buffer, int length) {
  return outcome_of(retry_interrupted([&] {
                      return posix::stream_receive(fd(s), buffer, static_cast<size_t>(length));
                    }),
                    true);
}

Outcome send_datagram(SocketHandle s, const char* data, int length, const DatagramTarget& target) {
  const sockaddr_in sa = make_address(target.address, target.port);
  // To the connected peer, no address is named.
  const sockaddr* to = target.connected ? nullptr : reinterpret_cast<const sockaddr*>(&sa);
  const socklen_t to_length = target.connected ? 0 : sizeof sa;
  return datagram_outcome(retry_refused(
      fd(s), [&] { return sendto(fd(s), data, static_cast<size_t>(length), 0, to, to_length); }));
}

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

Outcome receive_datagram(SocketHandle s, char* buffer, int length, DatagramSource* from) {
  // The sender's address is asked for only when it is wanted. An empty
  // datagram is a datagram, not a closed peer.
  sockaddr_in name;
  std::memset(&name, 0, sizeof name);
  socklen_t name_length = sizeof name;
  sockaddr* const named = from != nullptr ? reinterpret_cast<sockaddr*>(&name) : nullptr;
  const long r = retry_refused(fd(s), [&] {
    return recvfrom(fd(s), buffer, static_cast<size_t>(length), 0, named,
                    from != nullptr ? &name_length : nullptr);
  });
  const Outcome received = outcome_of(r, false);
  if (from != nullptr) *from = received.moved() ? source_of(name, name_length) : DatagramSource();
  return received;
}

int read_local_address(SocketHandle s, uint32_t* address, uint16_t* port) {
  sockaddr_in name;
  std::memset(&name, 0, sizeof name);
  socklen_t length = sizeof name;
  if (getsockname(fd(s), reinterpret_cast<sockaddr*>(&name), &length) != 0 ||
      name.sin_family != AF_INET)
    return -1;
  *address = name.sin_addr.s_addr;
  *port = ntohs(name.sin_port);
  return 0;
}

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

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

void posix::pause_for(int64_t nanoseconds) {
  timespec ts{0, static_cast<long>(nanoseconds)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void sleep_ms(long milliseconds) {
  timespec ts{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace throva
