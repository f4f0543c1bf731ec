// The pieces of the per-phase report lines that the four roles share: the
// line announcing a phase with its size label, and the rate that ends it.
// They write to standard output with single stdio calls; any thread.
#ifndef THROVA_MEASURE_PHASE_REPORT_H
#define THROVA_MEASURE_PHASE_REPORT_H

#include <cstdint>

#include "measure/interval_clock.h"

// Prints `format` with the size label of `size` as its one "%s", and
// flushes: a phase or a wait follows.
void print_size_text(const char* format, int32_t size);

// Whether a block size from a control message fits the test buffer
// (1 to 65536). When it does not, prints that the connection ends.
bool accept_wire_size(uint32_t size);

// A server's rate for `total` bytes since the clock's mark: nothing when the
// clock fails ("Timer error." has been printed). Flushed, because a wait for
// the client's next message follows.
void print_server_rate(const IntervalClock& clock, int64_t total);

// A client's elapsed time since the clock's mark, or -1 after printing
// " (failed)" in place of the rate.
int32_t client_elapsed(const IntervalClock& clock);

#endif
