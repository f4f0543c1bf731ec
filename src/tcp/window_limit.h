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

// Below this smallest round trip (loopback, a LAN) the buffers are never
// blamed: the line is for paths with a real round trip.
constexpr int64_t WINDOW_RULE_MIN_RTT_US = 1000;

struct WindowVerdict {
  bool held_back = false;
  double rtt_ms = 0;  // the path's smallest round trip in the phase
};

// Held back when the smallest round trip is at least
// WINDOW_RULE_MIN_RTT_US, the rate (`bytes` over `seconds`) reaches at
// least 60 % of what a window of `buffer_bytes` carries per smallest round
// trip (window / round trip), so that the window, not a slower link,
// explains it, and either the sender spent at least a fifth of its busy
// time held by the peer's receive window or its own send buffer (measured:
// 25-32 % over a 50 ms path with no bottleneck, 1 % behind an 8 Mbit/s
// one), or the path held no standing queue: the smoothed round trip stays
// within a quarter of the smallest. Loss recovery hides the window's share
// (its time counts as the congestion window's) but builds no queue. A
// bottleneck's queue lengthens the smoothed round trip but not the
// smallest one, so there the rate stays far below window / round trip.
WindowVerdict judge_window(const TcpPathReading& start, const TcpPathReading& end, int64_t bytes,
                           double seconds, int32_t buffer_bytes);

// A sending phase's watch on its socket: taken at the phase's start,
// asked at its end. Both ask the socket (platform's read_tcp_path).
struct WindowWatch {
  bool known = false;  // whether the system tells
  TcpPathReading start;
};
WindowWatch watch_window(SocketHandle s);

// At the end of a sending phase: the verdict for its figure, `bytes` over
// `elapsed` (1/1024 s); never held back where the system does not tell.
WindowVerdict judge_phase(SocketHandle s, const WindowWatch& watch, int64_t bytes, int32_t elapsed);

#endif
