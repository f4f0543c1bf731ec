// The truth about a TCP figure on a path with a real round trip: whether a
// sending phase was held back by THROVA's fixed socket buffers rather than
// by the path, judged from what the sending socket knows (two readings of
// platform's TcpPathReading, at the start and at the end of the phase). The
// judgement is pure; safe from any thread.
#ifndef THROVA_TCP_WINDOW_LIMIT_H
#define THROVA_TCP_WINDOW_LIMIT_H

#include <cstdint>

#include "measure/interval_clock.h"
#include "platform/platform.h"

namespace throva {

// Below this smallest round trip (loopback, a LAN) the buffers are never
// blamed: the line is for paths with a real round trip.
constexpr int64_t WINDOW_RULE_MIN_RTT_US = 1000;
// The least share of the sender's busy time the window must have held it.
constexpr double WINDOW_RULE_LIMITED_SHARE = 0.125;

struct WindowVerdict {
  bool held_back = false;
  double rtt_ms = 0;  // the path's smallest round trip in the phase
};

// Held back when the smallest round trip is at least
// WINDOW_RULE_MIN_RTT_US and the kernel's own clocks say the window held
// the sender: the peer's receive window or the sender's own buffer kept it
// waiting for at least WINDOW_RULE_LIMITED_SHARE of its busy time
// (measured: 17-64 % where the buffers were the limit, over 50-300 ms
// paths with and without 1 % loss; 0-2 % where a link was; 10-12 % where
// the window just matched the link, which bigger buffers carried no
// faster). And the path had room for more: the rate (`bytes` over
// `seconds`) reaches 90 % of what a window of `buffer_bytes` carries per
// smallest round trip (window / round trip), or at least 60 % of it while
// the smoothed round trip (`end.rtt_us`) stays within an eighth of the
// smallest. Loss recovery keeps a window-bound rate below window / round
// trip but builds no queue (measured: within 6 %); a bottleneck whose
// queue the window fills holds the sender on its window too, but its
// queue lengthens the round trip (by 23-74 %).
WindowVerdict judge_window(const TcpPathReading& start, const TcpPathReading& end, int64_t bytes,
                           double seconds, int32_t buffer_bytes);

// A sending phase's watch on its socket: taken at the phase's start,
// asked at its end. Both ask the socket (platform's read_tcp_path).
struct WindowWatch {
  bool known = false;  // whether the system tells
  TcpPathReading start;
  // The smoothed round trip at the phase's stop (0: not read), before the
  // marked block and the wait for its acknowledgements, while a
  // bottleneck's queue still stands: it drains while the sender waits.
  int64_t rtt_at_stop_us = 0;
};
WindowWatch watch_window(SocketHandle s);

// At the phase's stop, when its last unmarked block has gone to the socket.
void watch_stop(SocketHandle s, WindowWatch* watch);

// At the end of a sending phase: the verdict for its figure, `bytes` over
// `elapsed` (1/1024 s), with the smoothed round trip the stop saw; never
// held back where the system does not tell (no limited clocks: then
// read_tcp_path fails).
WindowVerdict judge_phase(SocketHandle s, const WindowWatch& watch, int64_t bytes, int32_t elapsed);

}  // namespace throva

#endif
