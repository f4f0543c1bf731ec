// A TCP receive phase's low mark for its bulk.
#include "tcp/bulk_low_mark.h"

#include <algorithm>

#include "net/sockets.h"

namespace throva {

BulkLowMark::BulkLowMark(SocketHandle s, const IntervalClock& clock, const Timing& timing)
    : socket_(s),
      clock_(clock),
      until_ms_(timing.phase_ms - LOW_MARK_MARGIN_MS),
      until_(clock, Milliseconds{until_ms_}),
      next_look_(clock, Milliseconds{FIRST_LOOK_MS}),
      used_(until_ms_ > FIRST_LOOK_MS + 1000) {}

void BulkLowMark::look(int64_t received) {
  if (!used_ || !next_look_.over()) return;
  if (until_.over()) {
    lower();
    used_ = false;
    return;
  }
  // A look comes with the first receive after its moment, which a slow
  // path may hold up: the rate is taken over the time that really passed,
  // and the next look comes a second after this one.
  const bool first = looked_at_ms_ == 0;
  const int64_t now_ms = std::max<int64_t>(elapsed_units(clock_, 1000), FIRST_LOOK_MS);
  const int64_t span_ms = now_ms - looked_at_ms_;
  const int64_t per_second = span_ms > 0 ? (received - received_before_) * 1000 / span_ms : 0;
  received_before_ = received;
  looked_at_ms_ = now_ms;
  next_look_ = PhaseMoment(clock_, Milliseconds{std::min(now_ms + 1000, until_ms_)});
  TcpPathReading path;
  const bool fits = read_tcp_path(socket_, &path) == 0 &&
                    (!first || path.min_rtt_us <= FIRST_LOOK_RTT_US) &&
                    low_mark_keeps_window(per_second, path.min_rtt_us);
  if (fits && !raised_) {
    raised_ = set_receive_low_mark(socket_, BULK_LOW_MARK) == 0;
  } else if (!fits) {
    lower();
  }
}

void BulkLowMark::lower() {
  if (raised_) set_receive_low_mark(socket_, 1);
  raised_ = false;
}

bool low_mark_keeps_window(int64_t bytes_per_second, int64_t min_rtt_us) {
  // A link too slow to fill the mark four times a second saves few wakes,
  // and a receive waiting for it would hear late of the phase's end.
  if (bytes_per_second < 4 * BULK_LOW_MARK || min_rtt_us <= 0) return false;
  // The bytes in flight, and the mark's unread bytes on top, within half
  // the receive buffer, the window the socket offers with room to spare.
  const int64_t in_flight = bytes_per_second / 1000 * min_rtt_us / 1000;
  return in_flight + BULK_LOW_MARK <= SOCKET_BUFFER_SIZE / 2;
}

}  // namespace throva
