// The POSIX side of the platform seam: BSD sockets, name lookup, signals,
// pthreads.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// Retries a call that a signal interrupted before it moved anything, and
// tells a silence limit's time-out from a failure.
template <typename Call>
long retry_interrupted(Call call) {
  long r;
  do {
    r = static_cast<long>(call());
  } while (r < 0 && errno == EINTR);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TIMED_OUT;
  return r;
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

void line_buffer_output() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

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

int bind_socket(SocketHandle s, uint32_t address, uint16_t port) {
  sockaddr_in sa = make_address(address, port);
  return bind(fd(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int listen_socket(SocketHandle s, int backlog) { return listen(fd(s), backlog) == 0 ? 0 : -1; }

int connect_socket(SocketHandle s, uint32_t address, uint16_t port) {
  sockaddr_in sa = make_address(address, port);
  return connect(fd(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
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

long send_some(SocketHandle s, const char* data, int length) {
  return retry_interrupted([&] { return send(fd(s), data, static_cast<size_t>(length), 0); });
}

long receive_some(SocketHandle s, char* buffer, int length) {
  return retry_interrupted([&] { return recv(fd(s), buffer, static_cast<size_t>(length), 0); });
}

long send_datagram(SocketHandle s, const char* data, int length, uint32_t address, uint16_t port) {
  const sockaddr_in sa = make_address(address, port);
  return retry_interrupted([&] {
    return sendto(fd(s), data, static_cast<size_t>(length), 0,
                  reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  });
}

long receive_datagram(SocketHandle s, char* buffer, int length) {
  // The sender's address is not used, so it is not asked for.
  return retry_interrupted(
      [&] { return recvfrom(fd(s), buffer, static_cast<size_t>(length), 0, nullptr, nullptr); });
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
}

void exit_now(int status) { _exit(status); }

int start_detached_thread(void (*body)(void*), void* arg, size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return -1;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, stack_bytes);
  ThreadStart* start = new ThreadStart{body, arg};
  pthread_t thread;
  const int r = pthread_create(&thread, &attr, thread_entry, start);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    delete start;
    return -1;
  }
  return 0;
}

void sleep_ms(long milliseconds) {
  timespec ts{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
