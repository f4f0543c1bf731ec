// Transfers. The block loops are the hot paths of every benchmark: they
// make one system call per pass and touch nothing but the socket and the
// caller's buffer (and, for the receive that takes what has arrived, the
// connection's carry-over).
#include "net/transfer.h"

#include "platform/counter.h"

namespace throva {

namespace {

// A call's end, with a silent peer given up on and a failure named.
Outcome settle(SocketHandle s, Outcome r, Call label) {
  if (r.ending == Ending::PeerSilent) return end_connection(s, Ending::PeerSilent);
  if (r.ending == Ending::Failed) r.call = label;
  return r;
}

// The wake loop: `call()` once, and again after each wake of a watched
// connection that the watch lets go on. The first call that moved (the
// peer heard), else how the wait ended: given up on by the watch, the peer
// silent by the socket's own limit, a failure named `label`, or the peer
// closed (a call that moves nothing).
template <typename Fn>
Outcome through_wakes(SocketHandle s, PhaseWatch* watch, Call label, Fn call) {
  for (;;) {
    const Outcome r = call();
    if (r.ending == Ending::PeerSilent && watch != nullptr && watch->wakes()) {
      const Outcome waited = watch->after_wake();
      if (waited.moved()) continue;
      return waited;
    }
    if (!r.moved()) return settle(s, r, label);
    if (r.count == 0) return outcome::ended(Ending::PeerClosed);
    if (watch != nullptr) watch->heard();
    return r;
  }
}

// Calls `call(offset, remaining)` until `size` bytes have moved, the peer
// has closed, a call fails, or the watch gives up (at a wake, or past the
// cut-off after a partial move).
template <typename Fn>
Outcome transfer_loop(SocketHandle s, int size, Call label, PhaseWatch* watch, Fn call) {
  for (int position = 0; position < size;) {
    const Outcome r =
        through_wakes(s, watch, label, [&] { return call(position, size - position); });
    if (!r.moved()) return r;
    position += static_cast<int>(r.count);
    if (position < size && watch != nullptr && watch->past_cut_off_now())
      return watch->give_up(Ending::PastDeadline);
  }
  return outcome::moved(size);
}

// The start of a control message that `carry` already holds, moved to
// `bytes`: how many bytes of it.
int carried(CarryOver* carry, char* bytes) {
  return carry != nullptr ? carry->take(bytes, CONTROL_MESSAGE_SIZE) : 0;
}

}  // namespace

Outcome send_once(SocketHandle s, const char* data, int length) {
  const Outcome sent = send_some(s, data, length);
  if (!sent.moved()) return settle(s, sent, Call::Send);
  return sent.count == length ? sent : outcome::ended(Ending::Short);
}

Outcome send_message(SocketHandle s, uint32_t command, uint32_t value) {
  char bytes[CONTROL_MESSAGE_SIZE];
  encode_message(ControlMessage{command, value}, bytes);
  return send_once(s, bytes, CONTROL_MESSAGE_SIZE);
}

Outcome recv_message(SocketHandle s, ControlMessage* message, CarryOver* carry) {
  char bytes[CONTROL_MESSAGE_SIZE];
  for (int have = carried(carry, bytes); have < CONTROL_MESSAGE_SIZE;) {
    const Outcome received = receive_some(s, bytes + have, CONTROL_MESSAGE_SIZE - have);
    if (!received.moved()) return settle(s, received, Call::None);
    have += static_cast<int>(received.count);
  }
  *message = decode_message(bytes);
  return outcome::moved(CONTROL_MESSAGE_SIZE);
}

MessageWait::MessageWait(int seconds) : MessageWait(wait_for(int64_t{seconds} * 1000, Timing())) {}

Outcome recv_message_within(SocketHandle s, ControlMessage* message, const MessageWait& wait,
                            CarryOver* carry) {
  PhaseWatch watch(s, wait.bound);
  if (!watch.timed()) return recv_message(s, message, carry);  // the socket's silence limit alone
  // An idle connection makes way for a client that waits.
  const auto give_way = [&] {
    return wait.queue != nullptr && watch.waited(wait.queued_idle_ms) && wait.queue->waiting();
  };
  char bytes[CONTROL_MESSAGE_SIZE];
  for (int have = carried(carry, bytes); have < CONTROL_MESSAGE_SIZE;) {
    const Outcome ready = watch.until_readable(give_way);
    if (!ready.moved()) return ready;
    // Readable (or the wait failed: the receive meets the same fault).
    const Outcome received = receive_some(s, bytes + have, CONTROL_MESSAGE_SIZE - have);
    if (!received.moved()) return settle(s, received, Call::None);
    have += static_cast<int>(received.count);
  }
  *message = decode_message(bytes);
  return outcome::moved(CONTROL_MESSAGE_SIZE);
}

Outcome receive_block(SocketHandle s, char* buffer, int size, PhaseWatch* watch) {
  return transfer_loop(s, size, Call::Recv, watch,
                       [&](int at, int n) { return receive_some(s, buffer + at, n); });
}

Outcome send_block(SocketHandle s, const char* buffer, int size, PhaseWatch* watch) {
  return transfer_loop(s, size, Call::Send, watch,
                       [&](int at, int n) { return send_some(s, buffer + at, n); });
}

Outcome receive_arrived(SocketHandle s, CarryOver* carry, char* buffer, int room,
                        PhaseWatch* watch) {
  if (carry != nullptr && !carry->empty()) return outcome::moved(carry->take(buffer, room));
  return through_wakes(s, watch, Call::Recv, [&] { return receive_some(s, buffer, room); });
}

}  // namespace throva
