// Transfers. The block loops are the hot paths of every benchmark: they
// make one system call per pass and touch nothing but the socket and the
// caller's buffer.
#include "net/transfer.h"

#include <cstdio>

#include "net/sockets.h"
#include "platform/counter.h"
#include "settings/report.h"

namespace {

// The peer has let a whole silence limit pass: say so once, and shut the
// socket down so that whatever the role does next on it ends at once.
long peer_went_silent(SocketHandle s) {
  std::printf("\nPeer silent for %d seconds, connection ended.", peer_silence_seconds);
  std::fflush(stdout);
  shutdown_socket(s);
  return 0;
}

// Calls `call(offset, remaining)` until `size` bytes have moved, the peer
// has closed, a call fails, or a partial move finds the deadline past.
template <typename Call>
long transfer_loop(SocketHandle s, int size, const char* label, int64_t deadline, Call call) {
  int position = 0;
  long result = 0;
  int quiet_wakes = 0;  // wakes in a row with nothing moved (with a deadline)
  while (position < size) {
    result = call(position, size - position);
    if (result > 0) {
      quiet_wakes = 0;
      position += static_cast<int>(result);
      if (position < size && past_deadline(deadline)) return PAST_DEADLINE;
    } else if (result == TIMED_OUT && deadline != NO_DEADLINE) {
      // A wake (the socket wakes each second): the deadline first, then
      // whether the quiet has lasted the silence limit.
      if (past_deadline(deadline)) return PAST_DEADLINE;
      if (++quiet_wakes * WAKE_SECONDS < peer_silence_seconds) continue;
      result = peer_went_silent(s);
      break;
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
  // Each wait for the next piece has the whole silence limit.
  for (int have = 0; have < CONTROL_MESSAGE_SIZE;) {
    const long received = receive_some(s, bytes + have, CONTROL_MESSAGE_SIZE - have);
    if (received == TIMED_OUT) peer_went_silent(s);
    if (received <= 0) return 1;
    have += static_cast<int>(received);
  }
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

int wake_each_second(SocketHandle s) { return set_silence_limit(s, WAKE_SECONDS); }

int wake_at_silence_limit(SocketHandle s) { return set_silence_limit(s, peer_silence_seconds); }
