// The two block loops of the TCP benchmark, shared by its server and its
// client: the timed send and the receive that runs until the marked block.
// Each returns what happened (how it ended, the bytes, the time) and prints
// nothing. Each touches only the socket and buffer handed to it, and times
// itself from the clock it is handed; any thread.
#ifndef THROVA_TCP_BLOCK_PHASES_H
#define THROVA_TCP_BLOCK_PHASES_H

#include <atomic>
#include <cstdint>

#include "measure/interval_clock.h"
#include "net/carry_over.h"
#include "platform/outcome.h"
#include "platform/platform.h"
#include "settings/timing.h"
#include "tcp/retransmits.h"
#include "tcp/window_limit.h"

namespace throva {

struct BlockPhase {
  // Moved when the phase ended as it should: at its end and a marked
  // block that went out whole (send), or by the marked block (receive).
  // Otherwise what cut it short; a phase cut off past its overrun limit, or
  // whose peer went silent, has its connection shut down.
  Outcome end;
  // The bytes the figure counts: receive, the whole blocks that arrived,
  // the marked one too; send, where the system tells what the peer
  // acknowledged, every block, the marked one too, once the peer has
  // acknowledged them all (cut short: what it had acknowledged by the
  // stop); else the unmarked blocks handed to the socket.
  int64_t total = 0;
  // The phase's interval in 1/1024 s; -1 when the clock failed. Send, where
  // the system tells: from the first acknowledgement to the last
  // (tcp/delivery); cut short, from the mark to the stop.
  int32_t elapsed = -1;
  WindowVerdict verdict;    // send: whether THROVA's buffers held the phase back
  Retransmits retransmits;  // send: the segments it sent, and sent again
  // send: how long a peer that did not read (a server busy with another
  // client) kept the phase past its end, in seconds; 0 when it did not.
  double waited_seconds = 0;

  bool completed() const { return end.moved(); }
};

// When a loop gives up on its peer is its PhaseWatch's (net/deadline.h):
// the cut-off holds whatever the peer's pace, looked at after every block
// sent, every receive call, every partial transfer and every wake with
// nothing moved (the connection's blocked calls wake for it while the
// phase runs), and the silence limit is counted from the last time the
// peer moved anything.

// Where the system cannot say what the peer acknowledged: whether the
// marked last block's send falls inside the measured interval (a server's
// send phase) or after it (a client's, whose interval ends with the phase's
// timed length). Where it can, the interval is the acknowledgements' for
// both.
enum class MarkedBlock { InInterval, AfterInterval };

// Sends blocks of `size` bytes marked "more" until `timing.phase_ms`
// after the clock's mark (the phase's own end, looked at after each block),
// then the marked last block under the same cut-off, and where the system
// tells, waits until the peer has acknowledged every byte (under the
// cut-off and the silence limit). A failed send, a peer that went silent,
// or a phase still going `timing.overrun_ms` past the timed length ends the
// phase at once; the marked block then is not sent. With `progress`, the
// total so far is stored there (relaxed) after each block, for a live
// readout.
BlockPhase timed_send(SocketHandle s, char* buffer, int32_t size, const IntervalClock& clock,
                      const Timing& timing, MarkedBlock marked,
                      std::atomic<int64_t>* progress = nullptr);

// Receives blocks of `size` bytes until one carries the end marker, or the
// peer closes, fails or goes silent, or the phase runs
// `timing.overrun_ms` past its timed length counted from the clock's
// mark. Its total counts the whole blocks that arrived, the marked one too.
// Each call takes what has arrived, up to the block buffer, into `buffer`
// (the bytes `carry` holds first), and the block boundaries and the end
// marker are found in what was read; what followed the marked block in the
// last read (the peer's next control message) is kept in `carry` for the
// connection's next read. With `progress`, as timed_send.
// For the bulk of the phase (from a quarter second in, or a second and a
// quarter on a longer path, to half a second before its timed length
// ends), and while tcp/bulk_low_mark says so, a blocked receive waits
// for many small blocks before it is woken.
BlockPhase receive_marked_blocks(SocketHandle s, CarryOver* carry, char* buffer, int32_t size,
                                 const IntervalClock& clock, const Timing& timing,
                                 std::atomic<int64_t>* progress = nullptr);

// Waits until the peer's first bytes of a receive phase have arrived, for
// a receiver that asked for them and whose clock starts with them (they
// come a round trip after the request). Moved then, or when the wait
// itself fails (the receive that follows meets the same fault), or at once
// when `carry` holds bytes; PeerSilent after `timing.silence_ms` of
// nothing, the connection shut down.
Outcome await_first_bytes(SocketHandle s, const CarryOver& carry, const Timing& timing);

// The earliest moment, as a counter reading, that the peer's first bytes
// of a receive phase can have arrived, for a receiver that asked for them
// at `asked` (with `at_request` its reading of `s` then) and found them
// readable at `readable`: one smallest round trip of the connection after
// the request, and never later than they were found. A lost first segment
// holds the bytes behind it back until it comes again, a round trip or
// more after they arrived; a clock that starts here counts every byte over
// the time they really took. Where `s` has sent a segment again since the
// request (the request itself was lost), the peer began no earlier than
// its copy came, and the clock starts when the bytes were found. Where the
// system does not tell the round trip, `asked`.
int64_t first_arrival_mark(SocketHandle s, int64_t asked, const TcpPathReading& at_request,
                           int64_t readable);

}  // namespace throva

#endif
