// A clock for loops that cannot afford a counter reading per pass (the
// receive loop of 1 KiB blocks): a thread of its own publishes the
// counter's reading every COARSE_TICK_MS, and a look at it is one relaxed
// atomic load, at most a tick (and the thread's scheduling) behind. Safe
// from any thread.
#ifndef THROVA_MEASURE_COARSE_CLOCK_H
#define THROVA_MEASURE_COARSE_CLOCK_H

#include <atomic>
#include <cstdint>

namespace throva {

constexpr long COARSE_TICK_MS = 250;

extern std::atomic<int64_t> coarse_ticks;  // the last published counter reading

// Starts the publishing thread on the first call; every call returns
// whether it runs. Without it (no thread could be had) coarse_past is
// never true: the caller reads the counter itself instead.
bool start_coarse_clock();

// Whether the last published reading is past `moment` (a counter
// reading; INT64_MAX is never past).
inline bool coarse_past(int64_t moment) {
  return coarse_ticks.load(std::memory_order_relaxed) > moment;
}

}  // namespace throva

#endif
