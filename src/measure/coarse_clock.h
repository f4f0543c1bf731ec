// A clock for loops that cannot afford a counter reading per pass (the
// send loop of 1 KiB blocks): where the system keeps a coarse reading of
// the counter (Linux), a look is that reading, which costs no system call;
// elsewhere a thread of its own publishes the counter's reading every
// COARSE_TICK_MS, and a look is one relaxed atomic load. Either is at most
// a tick (and, for the thread, its scheduling) behind the counter, never
// ahead. A process whose only other thread would be the publisher stays
// one thread, so its calls pay no cost of sharing descriptors between
// threads. Safe from any thread.
#ifndef THROVA_MEASURE_COARSE_CLOCK_H
#define THROVA_MEASURE_COARSE_CLOCK_H

#include <atomic>
#include <cstdint>

namespace throva {

constexpr long COARSE_TICK_MS = 250;

// Makes the coarse clock ready on the first call: the system's reading, or
// else the publishing thread. Every call returns whether it runs. Without
// it (no thread could be had) coarse_past is never true: the caller reads
// the counter itself instead.
bool start_coarse_clock();

// Whether the coarse clock is past `moment` (a counter reading; INT64_MAX
// is never past). Only after start_coarse_clock has returned true.
bool coarse_past(int64_t moment);

}  // namespace throva

#endif
