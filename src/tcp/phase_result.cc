// A TCP block phase as its result.
#include "tcp/phase_result.h"

namespace throva {

// Turns a measured phase into the result a report prints; its retransmission counts and window
// verdict become notes, which callers add only once that result is completed.
DirectionResult phase_result(const BlockPhase& phase, Direction direction, int bound_seconds) {
  DirectionResult result(direction, phase.elapsed, phase.total,
                         phase.completed() ? PhaseEnd::Completed : PhaseEnd::CutShort, phase.end);
  result.bound_seconds = bound_seconds;
  result.waited_seconds = phase.waited_seconds;
  return result;
}

void add_send_notes(const BlockPhase& phase, int32_t buffer_bytes, DirectionResult* result) {
  // Pushed unconditionally, so segments can be -1 here, where the socket gave no counts.
  result->notes.push_back(ResultNote::resent(phase.retransmits.segments, phase.retransmits.sent));
  if (phase.verdict.held_back)
    result->notes.push_back(ResultNote::held_back(phase.verdict.rtt_ms, buffer_bytes));
}

}  // namespace throva
