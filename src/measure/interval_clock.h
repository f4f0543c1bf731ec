// The interval clock: how long a phase really took, in units of 1/1024 s
// (or any units per second), from the monotonic counter. Each connection
// keeps its own IntervalClock; one clock is used by one thread.
#ifndef THROVA_MEASURE_INTERVAL_CLOCK_H
#define THROVA_MEASURE_INTERVAL_CLOCK_H

#include <cstdint>

struct IntervalClock {
  IntervalClock();  // starts marked at the moment of construction
  int64_t start;    // counter reading of the start mark
};

// Marks the start. Returns 0, or -1 after printing "Timer error." when the
// counter cannot be read (the clock then keeps its earlier mark).
int mark_start(IntervalClock* clock);

// The time since the start mark in units of 1/units_per_second, or -1
// after printing "Timer error." when the counter or its frequency cannot be
// read (or the frequency is not positive).
int32_t elapsed_units(const IntervalClock& clock, int32_t units_per_second);

// The arithmetic of elapsed_units: ticks rounded to whole ticks per unit;
// when a unit is shorter than half a tick, computed exactly instead.
int32_t ticks_to_units(int64_t ticks, int64_t frequency, int32_t units_per_second);

#endif
