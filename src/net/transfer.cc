// Transfers. The block loops are the hot paths of every benchmark: they
// make one system call per pass and touch nothing but the socket and the
// caller's buffer.
#include "net/transfer.h"

#include <cstdio>

#include "net/sockets.h"
#include "platform/counter.h"
#include "settings/report.h"

long peer_went_silent(SocketHandle s) {
  std::printf("\nPeer silent for %d seconds, connection ended.", peer_silence_seconds);
  std::fflush(stdout);
  shutdown_socket(s);
  return 0;
}

namespace {

// Calls `call(offset, remaining)` until `size` bytes have moved, the peer
// has closed, a call fails, or a partial move finds the deadline past.
template <typename Call>
long transfer_loop(SocketHandle s, int size, const char* label, int64_t deadline, Call call) {
  int position = 0;
  long result = 0;
  while (position < size) {
    result = call(position, size - position);
    if (result > 0) {
      position += static_cast<int>(result);
      if (position < size && past_deadline(deadline)) return PAST_DEADLINE;
    } else {
      if (result == TIMED_OUT) {
        result = peer_went_silent(s);
      } else if (result < 0) {
        report_socket_error(label);
      }
      break;
    }
  }
  return result;
}

}  // namespace

bool past_deadline(int64_t deadline) {
  int64_t now = 0;
  return deadline != NO_DEADLINE && read_counter(&now) && now > deadline;
}

int send_once(SocketHandle s, const char* data, int length) {
  const long sent = send_some(s, data, length);
  if (sent == TIMED_OUT) {
    peer_went_silent(s);
    return 1;
  }
  if (sent < 0) {
    report_socket_error("send()");
    return -1;
  }
  return sent == length ? 0 : 1;
}

int recv_once(SocketHandle s, char* buffer, int length) {
  const long received = receive_some(s, buffer, length);
  if (received == TIMED_OUT) peer_went_silent(s);
  return received == length ? 0 : 1;
}

int send_message(SocketHandle s, uint32_t command, uint32_t value) {
  char bytes[CONTROL_MESSAGE_SIZE];
  encode_message(ControlMessage{command, value}, bytes);
  return send_once(s, bytes, CONTROL_MESSAGE_SIZE);
}

int recv_message(SocketHandle s, ControlMessage* message) {
  char bytes[CONTROL_MESSAGE_SIZE];
  if (recv_once(s, bytes, CONTROL_MESSAGE_SIZE) != 0) return 1;
  *message = decode_message(bytes);
  return 0;
}

long receive_block(SocketHandle s, char* buffer, int size, int64_t deadline) {
  return transfer_loop(s, size, "recv()", deadline,
                       [&](int at, int n) { return receive_some(s, buffer + at, n); });
}

long send_block(SocketHandle s, const char* buffer, int size, int64_t deadline) {
  return transfer_loop(s, size, "send()", deadline,
                       [&](int at, int n) { return send_some(s, buffer + at, n); });
}
