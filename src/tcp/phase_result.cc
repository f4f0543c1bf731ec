// A TCP block phase as its result.
#include "tcp/phase_result.h"

DirectionResult phase_result(const BlockPhase& phase, Direction direction, int bound_seconds) {
  DirectionResult result(direction, phase.elapsed, phase.total,
                         phase.completed() ? PhaseEnd::Completed : PhaseEnd::CutShort, phase.end);
  result.bound_seconds = bound_seconds;
  result.waited_seconds = phase.waited_seconds;
  return result;
}

void add_send_notes(const BlockPhase& phase, int32_t buffer_bytes, DirectionResult* result) {
  ResultNote retransmits(NoteKind::Retransmits);
  retransmits.retransmits.segments = phase.retransmits.segments;
  retransmits.retransmits.sent = phase.retransmits.sent;
  result->notes.push_back(retransmits);
  if (!phase.verdict.held_back) return;
  ResultNote window(NoteKind::Window);
  window.window.rtt_ms = phase.verdict.rtt_ms;
  window.window.buffer_bytes = buffer_bytes;
  result->notes.push_back(window);
}
