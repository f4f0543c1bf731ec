// The POSIX systems other than Linux: datagrams one per call
// (datagram_single.cc), and none of the kernel's counters or TCP path
// readings that Linux gives. Safe from any thread.
#include "platform/platform.h"

#include <sys/socket.h>

#include "platform/posix_calls.h"

namespace throva {

int posix::connect_datagram(SocketHandle s, const sockaddr* to, socklen_t length) {
  return connect(fd(s), to, length) == 0 ? 0 : -1;
}

// These systems keep no reports of their own: a refused port is the one
// they tell of, as ECONNREFUSED.
bool posix::is_earlier_report(int, int error) { return error == ECONNREFUSED; }

long posix::stream_send(int socket_fd, const char* data, size_t length) {
  return send(socket_fd, data, length, 0);
}

long posix::stream_receive(int socket_fd, char* buffer, size_t length) {
  return recv(socket_fd, buffer, length, 0);
}

int read_tcp_path(SocketHandle, TcpPathReading*) { return -1; }

// These systems refuse a datagram their interface queue has no room for
// (ENOBUFS) without being asked.
int report_send_queue_refusals(SocketHandle, bool) { return 0; }

int read_unsent_datagram_bytes(SocketHandle, int64_t*) { return -1; }

int read_send_drops(SocketHandle, uint32_t*) { return -1; }

int read_path_mtu(SocketHandle) { return -1; }

int use_interface_mtu(SocketHandle) { return -1; }

int read_sending_mtu(SocketHandle) { return -1; }

int read_reassembly_counts(ReassemblyCounts*) { return -1; }

int read_socket_drops(SocketHandle, uint32_t*) { return -1; }

int read_unacknowledged_bytes(SocketHandle, int64_t*) { return -1; }

void pause_briefly(int64_t nanoseconds) {
  if (nanoseconds > 0 && nanoseconds < 1000000) posix::pause_for(nanoseconds);
}

}  // namespace throva
