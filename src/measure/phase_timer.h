// The phase timer: bounds a sending phase in time by raising the
// process-wide `stop_flag` a number of seconds after it is started. The flag
// is shared by every worker (there is one timer per phase, not per
// connection); it is atomic and read with relaxed ordering by the loops.
#ifndef THROVA_MEASURE_PHASE_TIMER_H
#define THROVA_MEASURE_PHASE_TIMER_H

#include <atomic>

constexpr int TIMED_PHASE_SECONDS = 6;

// The length every role gives its timed phases: TIMED_PHASE_SECONDS. A
// variable only so that tests and fuzzers can shorten it; set it before any
// role runs.
extern int timed_phase_seconds;

extern std::atomic<bool> stop_flag;

// Clears `stop_flag` and starts a detached thread that sets it after
// `seconds`. Returns 0, or -1 after printing "Cannot create timer thread."
int start_phase_timer(int seconds);

// Whether the current phase is over: one relaxed load, for the send loops.
inline bool phase_over() { return stop_flag.load(std::memory_order_relaxed); }

#endif
