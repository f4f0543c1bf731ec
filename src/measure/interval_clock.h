// The interval clock: how long a phase really took, in units of 1/1024 s
// (or any units per second), from the monotonic counter. Each connection
// keeps its own IntervalClock; one clock is used by one thread.
#ifndef THROVA_MEASURE_INTERVAL_CLOCK_H
#define THROVA_MEASURE_INTERVAL_CLOCK_H

#include <cstdint>

namespace throva {

struct IntervalClock {
  IntervalClock();  // starts marked at the moment of construction
  int64_t start;    // counter reading of the start mark
};

// Marks the start. Returns 0, or -1 when the counter cannot be read (the
// clock then keeps its earlier mark; the caller reports "Timer error.").
int mark_start(IntervalClock* clock);

// The time since the start mark in units of 1/units_per_second, or -1 when
// the counter or its frequency cannot be read (or the frequency is not
// positive; the caller reports "Timer error.").
int32_t elapsed_units(const IntervalClock& clock, int32_t units_per_second);

// The clock's one unit: 1/1024 s.
constexpr int32_t UNITS_PER_SECOND = 1024;

// The arithmetic of elapsed_units: ticks rounded to whole ticks per unit;
// when a unit is shorter than half a tick, computed exactly instead.
int32_t ticks_to_units(int64_t ticks, int64_t frequency, int32_t units_per_second);

}  // namespace throva

#endif
