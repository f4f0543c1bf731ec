// The two block loops of the TCP benchmark, shared by its server and its
// client: a timed send phase and a receive phase that runs until the marked
// block. Each touches only the socket and buffer handed to it, and reads
// the process-wide `stop_flag`; any thread.
#ifndef THROVA_TCP_BLOCK_PHASES_H
#define THROVA_TCP_BLOCK_PHASES_H

#include <cstdint>

#include "measure/interval_clock.h"
#include "platform/platform.h"

// How long a phase may run past the six seconds its sender's timer gives
// it before the connection is ended: a peer that sends blocks and never
// marks the last one, or that takes this side's blocks a few bytes at a
// time, cannot hold it for ever. A variable only so that tests can shorten
// it; set it before any connection is made.
extern int phase_overrun_seconds;

struct BlockPhase {
  int64_t total = 0;       // bytes of the whole blocks that moved
  bool completed = false;  // ended by the timer (send) or the marked block (receive)
};

// The cut-off holds whatever the peer's pace: while a loop runs, the
// deadline is looked at after every block, every partial transfer and
// every second that nothing moves (the connection's blocked calls wake
// each second for it, and are put back on the silence limit at the end;
// the silence limit is then counted in those wakes).

// Sends blocks of `size` bytes marked "more" until the timer fires (the
// caller has started it and marked the clock); a failed send, a peer that
// went silent, or a phase still going phase_overrun_seconds past the timed
// length (the connection is then shut down with one line) ends the phase at
// once, not completed. The marked last block is the caller's.
BlockPhase send_timed_blocks(SocketHandle s, char* buffer, int32_t size, const IntervalClock& clock);

// Sends the marked last block, under the same cut-off as the phase whose
// clock it is given. Returns 0, or -1 when it did not go out whole
// ("send()" reported if a call failed, one line if it was cut off).
int send_last_block(SocketHandle s, char* buffer, int32_t size, const IntervalClock& clock);

// Receives blocks of `size` bytes until one carries the end marker
// (completed), or the peer closes, fails or goes silent, or the phase runs
// phase_overrun_seconds past its timed length counted from the clock's
// mark (not completed; the connection is then shut down with one line).
BlockPhase receive_marked_blocks(SocketHandle s, char* buffer, int32_t size,
                                 const IntervalClock& clock);

#endif
