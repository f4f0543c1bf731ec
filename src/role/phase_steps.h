// The steps every role's phases take, each of which says through the role's
// report when it cannot be done: marking a phase's start (its timed length
// counts from there), sending a control message. Each works on what it is
// handed only, so any thread may use them for its own phases.
#ifndef THROVA_ROLE_PHASE_STEPS_H
#define THROVA_ROLE_PHASE_STEPS_H

#include <cstdint>

#include "measure/interval_clock.h"
#include "net/client_queue.h"
#include "platform/platform.h"
#include "report/report.h"

namespace throva {

// Marks the phase's start on `clock`; a clock that cannot be read is said.
void mark_phase_start(IntervalClock* clock, Report& out);

// Sends one control message; whether it went out whole (a failure said
// so, or why the `queue`'s watch ended the connection).
bool send_or_report(SocketHandle s, uint32_t command, uint32_t value, Report& out,
                    ClientQueue* queue = nullptr);

}  // namespace throva

#endif
