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

// Whether a block size from a control message is one this benchmark can
// move: 1 to `largest` (the test buffer's size for TCP, the largest IPv4
// datagram for UDP). When it is not, prints that the connection ends.
bool accept_wire_size(uint32_t size, int32_t largest);

// A server's rate for `total` bytes since the clock's mark: nothing when the
// clock fails ("Timer error." has been printed). A phase that ended without
// its marked block or its count (`completed` false) is followed by
// ", cut short". Flushed, because a wait for the client's next message
// follows.
void print_server_rate(const IntervalClock& clock, int64_t total, bool completed = true);

// A client's elapsed time since the clock's mark, or -1 after printing
// " (failed)" in place of the rate.
int32_t client_elapsed(const IntervalClock& clock);

// A client's rate for `total` bytes since the clock's mark, or " (failed)".
void print_client_rate(const IntervalClock& clock, int64_t total);

// Ends a client's result line whose direction ("Tx" or "Rx") was cut short:
// " Tx, cut short." and the line end.
void print_cut_short(const char* direction);

#endif
