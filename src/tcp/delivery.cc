// What a TCP sending phase delivered.
#include "tcp/delivery.h"

#include "net/deadline.h"
#include "platform/counter.h"

namespace throva {

int64_t delivered_of_phase(int64_t handed_over, int64_t unacknowledged) {
  if (unacknowledged <= 0) return handed_over;
  // Outstanding bytes can exceed the phase's own, because a message sent before it may still wait:
  // 1000008 outstanding of 1000000 handed over gives 0, not -8.
  return unacknowledged >= handed_over ? 0 : handed_over - unacknowledged;
}

int64_t delivered_bytes(SocketHandle s, int64_t handed_over, bool* known) {
  int64_t unacknowledged = 0;
  *known = read_unacknowledged_bytes(s, &unacknowledged) == 0;
  return *known ? delivered_of_phase(handed_over, unacknowledged) : handed_over;
}

int64_t acknowledged_ticks(int64_t start, int64_t now, int64_t frequency,
                           const TcpPathReading& path) {
  const int64_t whole = now - start;
  if (frequency <= 0 || path.min_rtt_us <= 0 || path.last_ack_age_us < 0) return whole;
  const int64_t first = start + path.min_rtt_us * frequency / 1000000;
  const int64_t last = now - path.last_ack_age_us * frequency / 1000000;
  // With 1000000 ticks a second, start 1000000, now 7800000, a 300 ms round trip and an age of 4
  // ms, this is 7796000 - 1300000 = 6496000 ticks.
  return last > first ? last - first : whole;
}

Outcome wait_until_delivered(SocketHandle s, PhaseWatch* watch) {
  if (!watch->timed()) return outcome::moved(0);
  int64_t outstanding = 0, now = 0;
  if (read_unacknowledged_bytes(s, &outstanding) != 0 || !read_counter(&now))
    return outcome::moved(0);
  // Silence is counted from the last byte acknowledged, so a slow path may
  // take as long as it needs.
  watch->heard();
  while (outstanding > 0) {
    sleep_ms(DELIVERY_CHECK_MS);
    int64_t left = 0;
    if (read_unacknowledged_bytes(s, &left) != 0 || !read_counter(&now)) return outcome::moved(0);
    // A reset connection keeps its count of what was never acknowledged.
    if (left > 0) {
      const int error = pending_socket_error(s);
      if (error != 0) return outcome::failed(error, Call::Send);
      // Shut down meanwhile (a waiting client's turn came): nothing more
      // will be acknowledged that counts.
      if (connection_shut(s)) return outcome::ended(Ending::PeerClosed);
    }
    if (left < outstanding) watch->heard();
    outstanding = left;
    if (outstanding > 0) {
      const Outcome looked = watch->look_at(now);
      if (!looked.moved()) return looked;
    }
  }
  return outcome::moved(0);
}

double peer_wait_seconds(int32_t elapsed, int64_t timed_ms, int64_t peer_window_us) {
  const int64_t overrun = int64_t{elapsed} - timed_ms * 1024 / 1000;
  if (overrun <= 1024) return 0;
  if (peer_window_us < 0) return static_cast<double>(overrun) / 1024;
  return peer_window_us > 1000000 ? static_cast<double>(peer_window_us) / 1e6 : 0;
}

int64_t peer_window_us(SocketHandle s, const WindowWatch& watch) {
  TcpPathReading end;
  if (!watch.known || read_tcp_path(s, &end) != 0) return -1;
  // The reading is a running total, so the start value is subtracted to leave only the time since
  // the watch began.
  return end.peer_window_limited_us - watch.start.peer_window_limited_us;
}

}  // namespace throva
