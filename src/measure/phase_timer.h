// The phase timer: bounds a sending phase in time by raising the
// process-wide `stop_flag` a number of seconds after it is started. The flag
// is shared by every worker (there is one timer per phase, not per
// connection, and a TCP and a UDP phase of one server share it); it is
// atomic and read with relaxed ordering by the loops. Prints nothing.
#ifndef THROVA_MEASURE_PHASE_TIMER_H
#define THROVA_MEASURE_PHASE_TIMER_H

#include <atomic>

extern std::atomic<bool> stop_flag;

// Clears `stop_flag` and starts a detached thread that sets it after
// `seconds`. Returns 0, or -1 when the thread cannot be started (the caller
// reports "Cannot create timer thread.").
int start_phase_timer(int seconds);

// Whether the current phase is over: one relaxed load, for the send loops.
inline bool phase_over() { return stop_flag.load(std::memory_order_relaxed); }

#endif
