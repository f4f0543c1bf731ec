// How a transfer ended: one type for every layer, from a single system call
// up to a whole timed phase, so that no error shares the range of a count.
// The seam's calls say the first group; the loops and phases above it add
// the second, and pass the first on as it came. Plain values; safe anywhere.
#ifndef THROVA_PLATFORM_OUTCOME_H
#define THROVA_PLATFORM_OUTCOME_H

#include <cstdint>

#include "platform/call.h"

namespace throva {

enum class Ending : uint8_t {
  // What one call of the seam says.
  Moved,       // a call moved `count`; a loop or phase moved all it was asked to
  PeerClosed,  // the peer closed the connection
  Failed,      // a call failed with `error`, made by `call`
  PeerSilent,  // the silence limit passed with nothing moving either way
  Refused,     // the system will not segment datagrams of this size
  NoRoom,      // this host's own send queue had no room: nothing of the datagram was kept
  // What only a transfer or a phase above the seam says.
  Short,         // a one-call transfer moved less than asked (nothing to report)
  PastDeadline,  // the phase ran past its overrun limit and was cut off
  GivenUp,       // an idle connection given up for a client that waits its turn
  QuietPhase,    // a phase that moved nothing for a while, given up for a waiting client
  RanLong,       // a connection that ran an honest run's time, given up for a waiting client
};

struct Outcome {
  Ending ending = Ending::Moved;
  long count = 0;          // bytes, or datagrams for datagram batches, moved by the call
  int error = 0;           // the socket error code, when Failed
  Call call = Call::None;  // the failing call, or None to stay quiet

  bool moved() const { return ending == Ending::Moved; }
};

// The outcomes the seam's calls and the loops above it return.
namespace outcome {

inline Outcome moved(long count) { return Outcome{Ending::Moved, count, 0, Call::None}; }
inline Outcome ended(Ending ending) { return Outcome{ending, 0, 0, Call::None}; }
inline Outcome failed(int error, Call call = Call::None) {
  return Outcome{Ending::Failed, 0, error, call};
}

}  // namespace outcome

}  // namespace throva

#endif
