// The interval clock.
#include "measure/interval_clock.h"

#include "platform/counter.h"

namespace throva {

IntervalClock::IntervalClock() : start(0) { read_counter(&start); }

int mark_start(IntervalClock* clock) {
  int64_t now;
  if (!read_counter(&now)) return -1;
  clock->start = now;
  return 0;
}

int32_t ticks_to_units(int64_t ticks, int64_t frequency, int32_t units_per_second) {
  const int64_t ticks_per_unit = (frequency + units_per_second / 2) / units_per_second;
  if (ticks_per_unit == 0) {
    // A counter slower than half a unit per tick: scale up instead of
    // dividing by the rounded-down zero.
    return static_cast<int32_t>(ticks * units_per_second / frequency);
  }
  return static_cast<int32_t>(ticks / ticks_per_unit);
}

int32_t elapsed_units(const IntervalClock& clock, int32_t units_per_second) {
  int64_t now;
  if (!read_counter(&now)) return -1;
  int64_t frequency;
  if (!read_counter_frequency(&frequency) || frequency <= 0) return -1;
  return ticks_to_units(now - clock.start, frequency, units_per_second);
}

}  // namespace throva
