// The Windows side of the platform seam: Winsock, the C runtime's
// interrupt signal, Windows threads. Error codes are Winsock's own
// (WSAGetLastError), so a failure prints the same kind of line as on POSIX
// with the number Windows documents.
#include "platform/platform.h"

#include <winsock2.h>
#include <mswsock.h>
#include <mstcpip.h>
#include <windows.h>
#include <process.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace throva {

namespace {

SOCKET raw(SocketHandle s) { return static_cast<SOCKET>(s); }

SocketHandle handle(SOCKET s) {
  return s == INVALID_SOCKET ? INVALID_SOCKET_HANDLE : static_cast<SocketHandle>(s);
}

sockaddr_in make_address(uint32_t address, uint16_t port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  return sa;
}

// A transfer call's result in the seam's terms: a silence limit that ran
// out is PeerSilent, 0 from a receive a closed peer, any other failure
// Failed with Winsock's code.
Outcome transfer_result(int r, bool receiving) {
  if (r > 0 || (r == 0 && !receiving)) return outcome::moved(r);
  if (r == 0) return outcome::ended(Ending::PeerClosed);
  const int code = WSAGetLastError();
  return code == WSAETIMEDOUT ? outcome::ended(Ending::PeerSilent) : outcome::failed(code);
}

// A socket-level option that takes an int. Returns 0 or -1.
int set_int_option(SocketHandle s, int option, int value) {
  return setsockopt(raw(s), SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0
             ? 0
             : -1;
}

struct ThreadStart {
  void (*body)(void*);
  void* arg;
};

unsigned __stdcall thread_entry(void* start) {
  ThreadStart copy = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  copy.body(copy.arg);
  return 0;
}

}  // namespace

void line_buffer_output() {
  // The C runtime here treats line buffering as full buffering, so the
  // only way to show each line as it comes is no buffering at all.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

TerminalKind stdout_terminal() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode))
    return TerminalKind::None;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return TerminalKind::None;
  // Wine's console takes the virtual-terminal mode but shows the sequences
  // as text (Wine 8): there, as on consoles older than Windows 10, which
  // refuse the mode, the line is redrawn with carriage returns.
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr)
    return TerminalKind::CarriageReturn;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return TerminalKind::Sequences;
  if (SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
    return TerminalKind::Sequences;
  return TerminalKind::CarriageReturn;
}

int terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  // A console line wraps at its buffer's width, which the window may not show whole.
  return info.dwSize.X;
}

void write_stdout_now(const char* text, size_t length) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}

size_t write_stdout_if_room(const char* text, size_t length) {
  // A console or pipe here cannot be asked for room without waiting. The C
  // runtime's text mode writes each line end as CR LF, as every other
  // text of the program's.
  std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
  return length;
}

void open_terminal_without_waiting() {}

// The C runtime gives a program started without standard handles
// descriptors that write nowhere; sockets are handles, never descriptors.
void open_closed_standard_descriptors() {}

int sock_init() {
  WSADATA data;
  const int r = WSAStartup(MAKEWORD(1, 1), &data);
  if (r == 0) return 0;
  // WSAStartup returns its code instead of setting the last error.
  WSASetLastError(r);
  return -1;
}

int last_socket_error() { return WSAGetLastError(); }

SocketHandle open_stream_socket() { return handle(socket(AF_INET, SOCK_STREAM, 0)); }

SocketHandle open_datagram_socket() {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return INVALID_SOCKET_HANDLE;
  // Without this, an ICMP port unreachable for one datagram sent makes
  // every later receive on the socket fail with WSAECONNRESET.
  BOOL report_resets = FALSE;
  DWORD returned = 0;
  WSAIoctl(s, SIO_UDP_CONNRESET, &report_resets, sizeof report_resets, nullptr, 0, &returned,
           nullptr, nullptr);
  return handle(s);
}

void close_socket(SocketHandle s) {
  if (s != INVALID_SOCKET_HANDLE) closesocket(raw(s));
}

int set_silence_limit_ms(SocketHandle s, int64_t ms) {
  // Windows takes the limit in milliseconds, as a DWORD (0 would wait for
  // ever).
  const DWORD limit = static_cast<DWORD>(ms > 0 ? ms : 1);
  const char* value = reinterpret_cast<const char*>(&limit);
  const bool ok = setsockopt(raw(s), SOL_SOCKET, SO_RCVTIMEO, value, sizeof limit) == 0 &&
                  setsockopt(raw(s), SOL_SOCKET, SO_SNDTIMEO, value, sizeof limit) == 0;
  return ok ? 0 : -1;
}

void shutdown_socket(SocketHandle s) { shutdown(raw(s), SD_BOTH); }

int set_receive_buffer(SocketHandle s, int bytes) { return set_int_option(s, SO_RCVBUF, bytes); }

int set_send_buffer(SocketHandle s, int bytes) { return set_int_option(s, SO_SNDBUF, bytes); }

int pending_socket_error(SocketHandle s) {
  int code = 0;
  int length = sizeof code;
  return getsockopt(raw(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) == 0
             ? code
             : 0;
}

bool connection_shut(SocketHandle) { return false; }

int set_no_delay(SocketHandle s, bool on) {
  const BOOL value = on ? TRUE : FALSE;
  return setsockopt(raw(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0
             ? 0
             : -1;
}

// Winsock takes no SO_RCVLOWAT: a receive returns with what has arrived.
int set_receive_low_mark(SocketHandle, int) { return -1; }

int reuse_listening_address(SocketHandle s) {
  // Windows binds a port with connections in TIME-WAIT anyway; this keeps
  // another program from binding it beside us.
  return set_int_option(s, SO_EXCLUSIVEADDRUSE, 1);
}

int bind_socket(SocketHandle s, uint32_t address, uint16_t port) {
  sockaddr_in sa = make_address(address, port);
  return bind(raw(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int listen_socket(SocketHandle s, int backlog) { return listen(raw(s), backlog) == 0 ? 0 : -1; }

int connect_socket(SocketHandle s, uint32_t address, uint16_t port) {
  sockaddr_in sa = make_address(address, port);
  return connect(raw(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int wait_readable_ms(SocketHandle s, int64_t timeout_ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(raw(s), &readable);
  const int64_t ms = timeout_ms > 0 ? timeout_ms : 0;
  timeval tv{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
  // The first argument is ignored on Windows.
  const int r = select(0, &readable, nullptr, nullptr, &tv);
  if (r == SOCKET_ERROR) return -1;
  return (r > 0 && FD_ISSET(raw(s), &readable)) ? 1 : 0;
}

SocketHandle accept_socket(SocketHandle s, uint32_t* peer_address, uint16_t* peer_port) {
  sockaddr_in sa;
  int length = sizeof sa;
  std::memset(&sa, 0, sizeof sa);
  const SOCKET c = accept(raw(s), reinterpret_cast<sockaddr*>(&sa), &length);
  if (c == INVALID_SOCKET) return INVALID_SOCKET_HANDLE;
  *peer_address = sa.sin_addr.s_addr;
  *peer_port = ntohs(sa.sin_port);
  return handle(c);
}

Outcome send_some(SocketHandle s, const char* data, int length) {
  return transfer_result(send(raw(s), data, length, 0), false);
}

Outcome receive_some(SocketHandle s, char* buffer, int length) {
  return transfer_result(recv(raw(s), buffer, length, 0), true);
}

Outcome send_datagram(SocketHandle s, const char* data, int length, const DatagramTarget& to) {
  const sockaddr_in sa = make_address(to.address, to.port);
  const int r = to.connected ? send(raw(s), data, length, 0)
                             : sendto(raw(s), data, length, 0,
                                      reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  if (r < 0 && WSAGetLastError() == WSAENOBUFS) return outcome::ended(Ending::NoRoom);
  return transfer_result(r, false);
}

// A connected datagram socket would report a peer's port unreachable on
// later calls, which SIO_UDP_CONNRESET keeps away from the unconnected
// one; one datagram per call gains little from it, so sends name the
// address.
int connect_datagram_socket(SocketHandle, uint32_t, uint16_t) { return -1; }

int disconnect_datagram_socket(SocketHandle) { return 0; }

Outcome receive_datagram(SocketHandle s, char* buffer, int length, DatagramSource* from) {
  // The sender's address is asked for only when it is wanted. An empty
  // datagram is a datagram, not a closed peer.
  sockaddr_in name;
  std::memset(&name, 0, sizeof name);
  int name_length = sizeof name;
  const Outcome received =
      transfer_result(recvfrom(raw(s), buffer, length, 0,
                               from != nullptr ? reinterpret_cast<sockaddr*>(&name) : nullptr,
                               from != nullptr ? &name_length : nullptr),
                      false);
  if (from != nullptr) {
    *from = DatagramSource();
    if (received.moved() && name_length >= static_cast<int>(sizeof name) &&
        name.sin_family == AF_INET) {
      from->address = name.sin_addr.s_addr;
      from->port = ntohs(name.sin_port);
    }
  }
  return received;
}

// Windows moves one datagram per call: its batches are datagram_single.cc's.

namespace {

// SIO_TCP_INFO's version 1 answer (Windows 10 1809 and later), as Windows
// lays it out; declared here because the cross compiler's headers give it
// only for newer targets than ours.
struct TcpInfoV1 {
  int State;
  ULONG Mss;
  ULONG64 ConnectionTimeMs;
  BOOLEAN TimestampsEnabled;
  ULONG RttUs;
  ULONG MinRttUs;
  ULONG BytesInFlight;
  ULONG Cwnd;
  ULONG SndWnd;
  ULONG RcvWnd;
  ULONG RcvBuf;
  ULONG64 BytesOut;
  ULONG64 BytesIn;
  ULONG BytesReordered;
  ULONG BytesRetrans;
  ULONG FastRetrans;
  ULONG DupAcksIn;
  ULONG TimeoutEpisodes;
  UCHAR SynRetrans;
  ULONG SndLimTransRwin;
  ULONG SndLimTimeRwin;
  ULONG64 SndLimBytesRwin;
  ULONG SndLimTransCwnd;
  ULONG SndLimTimeCwnd;
  ULONG64 SndLimBytesCwnd;
  ULONG SndLimTransSnd;
  ULONG SndLimTimeSnd;
  ULONG64 SndLimBytesSnd;
};

}  // namespace

// The control code, defined by the headers only for newer targets too.
#ifndef SIO_TCP_INFO
#define SIO_TCP_INFO _WSAIORW(IOC_VENDOR, 39)
#endif

int read_tcp_path(SocketHandle s, TcpPathReading* reading) {
  DWORD version = 1;
  TcpInfoV1 info;
  std::memset(&info, 0, sizeof info);
  DWORD returned = 0;
  if (WSAIoctl(raw(s), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned,
               nullptr, nullptr) != 0 ||
      returned < sizeof info) {
    return -1;
  }
  // Windows counts where the sending time went in milliseconds.
  reading->rtt_us = info.RttUs;
  reading->min_rtt_us = info.MinRttUs;
  reading->busy_us =
      (int64_t{info.SndLimTimeRwin} + info.SndLimTimeCwnd + info.SndLimTimeSnd) * 1000;
  reading->window_limited_us = (int64_t{info.SndLimTimeRwin} + info.SndLimTimeSnd) * 1000;
  reading->peer_window_limited_us = int64_t{info.SndLimTimeRwin} * 1000;
  return 0;
}

// SIO_TCP_INFO tells the bytes in flight but not those still waiting in
// the socket, so what the peer has received is not known here.
int read_unacknowledged_bytes(SocketHandle, int64_t*) { return -1; }

int read_local_address(SocketHandle s, uint32_t* address, uint16_t* port) {
  sockaddr_in name;
  std::memset(&name, 0, sizeof name);
  int length = sizeof name;
  if (getsockname(raw(s), reinterpret_cast<sockaddr*>(&name), &length) != 0 ||
      name.sin_family != AF_INET)
    return -1;
  *address = name.sin_addr.s_addr;
  *port = ntohs(name.sin_port);
  return 0;
}

int read_waiting_bytes(SocketHandle s, int64_t* bytes) {
  u_long waiting = 0;
  if (ioctlsocket(raw(s), FIONREAD, &waiting) != 0) return -1;
  *bytes = static_cast<int64_t>(waiting);
  return 0;
}

// A datagram the system cannot queue fails with WSAENOBUFS of itself.
int report_send_queue_refusals(SocketHandle, bool) { return 0; }

int read_unsent_datagram_bytes(SocketHandle, int64_t*) { return -1; }

int read_send_drops(SocketHandle, uint32_t*) { return -1; }

int read_path_mtu(SocketHandle) { return -1; }

int use_interface_mtu(SocketHandle) { return -1; }

int read_sending_mtu(SocketHandle) { return -1; }

int read_reassembly_counts(ReassemblyCounts*) { return -1; }

int read_socket_drops(SocketHandle, uint32_t*) { return -1; }

void wait_for_send_room() { Sleep(1); }

uint32_t parse_dotted_address(const char* text) { return inet_addr(text); }

int lookup_ipv4(const char* name, uint32_t* address) {
  // Winsock's gethostbyname keeps its result per thread, so it is safe
  // from any thread; it returns IPv4 addresses only.
  const hostent* found = gethostbyname(name);
  if (found == nullptr) {
    const int code = WSAGetLastError();
    return code != 0 ? code : WSANO_RECOVERY;
  }
  if (found->h_addrtype != AF_INET || found->h_addr_list[0] == nullptr) return WSANO_DATA;
  std::memcpy(address, found->h_addr_list[0], sizeof *address);
  return 0;
}

// Windows has no broken-pipe signal: a send to a closed peer fails anyway.
void ignore_broken_pipe() {}

void install_interrupt_handler(void (*handler)(int)) {
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
}

void exit_now(int status) { std::_Exit(status); }

int start_detached_thread(void (*body)(void*), void* arg, size_t stack_bytes) {
  ThreadStart* start = new ThreadStart{body, arg};
  const uintptr_t thread = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_entry,
                                          start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) {
    delete start;
    return -1;
  }
  // Nobody waits for the thread: closing the handle detaches it.
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return 0;
}

void sleep_ms(long milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

// Windows sleeps in whole milliseconds at best.
void pause_briefly(int64_t) {}

bool would_block(int error) { return error == WSAEWOULDBLOCK; }

}  // namespace throva
