// The window judgement.
#include "tcp/window_limit.h"

#include "net/sockets.h"

namespace throva {

// Judges whether a sending phase was held back by its socket buffers. watch_window reads the
// socket first, watch_stop keeps the smoothed round trip at the stop, and judge_phase takes a last
// reading and hands both ends to judge_window. If the first reading failed, the later steps read
// nothing and the verdict stays at its default.
WindowVerdict judge_window(const TcpPathReading& start, const TcpPathReading& end, int64_t bytes,
                           double seconds, int32_t buffer_bytes) {
  WindowVerdict verdict;
  const int64_t min_rtt_us = end.min_rtt_us > 0 ? end.min_rtt_us : end.rtt_us;
  verdict.rtt_ms = static_cast<double>(min_rtt_us) / 1000;
  const int64_t busy = end.busy_us - start.busy_us;
  const int64_t limited = end.window_limited_us - start.window_limited_us;
  // rtt_ms is already set, so this early return still carries the round trip.
  if (min_rtt_us < WINDOW_RULE_MIN_RTT_US || busy <= 0 || seconds <= 0) return verdict;
  const bool window_held =
      static_cast<double>(limited) >= WINDOW_RULE_LIMITED_SHARE * static_cast<double>(busy);
  const double rate = static_cast<double>(bytes) / seconds;
  const double window_rate =
      static_cast<double>(buffer_bytes) / (static_cast<double>(min_rtt_us) / 1e6);
  // No standing queue: the smoothed round trip stays near the smallest.
  const bool no_queue = end.rtt_us > 0 && 8 * end.rtt_us <= 9 * min_rtt_us;
  // With 1000000-byte buffers and a 20 ms smallest round trip, window_rate is 50000000 bytes a
  // second: 45000000 passes alone, 30000000 only with a smoothed round trip of at most 22.5 ms.
  const bool room = rate >= 0.9 * window_rate || (rate >= 0.6 * window_rate && no_queue);
  verdict.held_back = window_held && room;
  return verdict;
}

WindowWatch watch_window(SocketHandle s) {
  WindowWatch watch;
  watch.known = read_tcp_path(s, &watch.start) == 0;
  return watch;
}

void watch_stop(SocketHandle s, WindowWatch* watch) {
  TcpPathReading now;
  if (watch->known && read_tcp_path(s, &now) == 0) watch->rtt_at_stop_us = now.rtt_us;
}

WindowVerdict judge_phase(SocketHandle s, const WindowWatch& watch, int64_t bytes,
                          int32_t elapsed) {
  TcpPathReading end;
  if (!watch.known || elapsed <= 0 || read_tcp_path(s, &end) != 0) return WindowVerdict();
  // The queue the phase met, as it stood at the stop.
  if (watch.rtt_at_stop_us > 0) end.rtt_us = watch.rtt_at_stop_us;
  return judge_window(watch.start, end, bytes, static_cast<double>(elapsed) / UNITS_PER_SECOND,
                      SOCKET_BUFFER_SIZE);
}

}  // namespace throva
