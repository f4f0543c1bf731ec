// A TCP block phase as the result its report writes: both roles hand
// their phases' results this way. Pure; any thread.
#ifndef THROVA_TCP_PHASE_RESULT_H
#define THROVA_TCP_PHASE_RESULT_H

#include "report/direction_result.h"
#include "tcp/block_phases.h"

namespace throva {

// The result of `phase` in `direction`: its figure, whole or cut short by
// how it ended (with `bound_seconds` the bound that names where it is not
// the timing's own), and what a peer that did not read kept it waiting;
// no notes.
DirectionResult phase_result(const BlockPhase& phase, Direction direction, int bound_seconds = 0);

// The notes of a whole sending phase: its retransmissions, and on a path
// with a real round trip, that THROVA's `buffer_bytes` socket buffers held
// it back, where they did.
void add_send_notes(const BlockPhase& phase, int32_t buffer_bytes, DirectionResult* result);

}  // namespace throva

#endif
