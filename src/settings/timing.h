// How long things may take: the one place for every time limit of a run.
// Part of BenchmarkSettings, so read-only once the roles have started;
// tests shorten them by handing a role settings with a shorter Timing. The
// bounds are counted in milliseconds, so that a test's can be short (all
// but the client's wait for its turn, which the output names as it is);
// those the output names are whole seconds by default. How a connection is
// given up on past them is net/deadline.h's.
#ifndef THROVA_SETTINGS_TIMING_H
#define THROVA_SETTINGS_TIMING_H

#include <cstdint>

namespace throva {

struct Timing {
  // Each sending phase runs this long from its own start; the output names
  // it in whole seconds, phase_seconds().
  int64_t phase_ms = 6000;
  // A phase still running this long after its timed length (a peer that
  // never marks its last block, or takes blocks a few bytes at a time) is
  // cut off and its connection ended.
  int64_t overrun_ms = 60000;
  // A connected peer silent this long (no byte moves either way while we
  // wait on it) is taken as gone. No exchange of the benchmark is silent
  // that long: the longest pause is a timed datagram phase. It is also the
  // bound on a whole control message and on the time between phases: a
  // peer trickling a message a byte at a time gets no more.
  int64_t silence_ms = 60000;
  // While another client waits for the server, a connection that is not in
  // a phase (waiting for its next command) is given up after this long.
  int64_t queued_idle_ms = 5000;
  // While another client waits, a phase whose peer has moved nothing for
  // this long (no block, no datagram, nothing taken) is given up, and so is
  // a connection that has run this long: an honest run of the six sizes
  // takes twelve six-second phases, 72 s, and their ends and round trips
  // on a slow path take a few seconds more each. Together they keep a
  // waiting client's turn within its queue_seconds.
  int64_t queued_quiet_ms = 5000;
  int64_t connection_ms = 120000;
  // A client whose server is busy with another client waits this long for
  // its turn: a whole default run (twelve six-second phases, 72 s) and
  // more than as much again for its acknowledgement waits and round trips.
  int queue_seconds = 180;
  // A server waiting this long for a client says again that it listens.
  int64_t accept_wait_ms = 3600000;
  // A call waiting on a peer within a bound wakes this often to look at
  // it (and at a waiting client); a bound is kept to about this.
  int64_t wake_ms = 1000;

  // The phase's length as the output names it.
  int phase_seconds() const { return static_cast<int>(phase_ms / 1000); }
};

}  // namespace throva

#endif
