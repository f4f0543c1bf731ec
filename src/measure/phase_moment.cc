// A moment of a timed phase.
#include "measure/phase_moment.h"

#include "measure/coarse_clock.h"
#include "platform/counter.h"

namespace throva {

namespace {

// How far before the end the looks start reading the counter: two of the
// coarse clock's ticks, so that a tick late or a thread scheduled late
// still leaves the end to the counter.
constexpr int64_t PRECISE_TICKS = 2;

}  // namespace

PhaseMoment::PhaseMoment(const IntervalClock& clock, Milliseconds length)
    : end_(clock.start), near_(clock.start), coarse_(start_coarse_clock()) {
  int64_t frequency = 0;
  if (!read_counter_frequency(&frequency) || frequency <= 0) return;
  const int64_t ms = length.count;
  end_ = clock.start + frequency / 1000 * ms + frequency % 1000 * ms / 1000;
  near_ = end_ - frequency * COARSE_TICK_MS * PRECISE_TICKS / 1000;
}

bool PhaseMoment::over() const {
  if (coarse_ && !coarse_past(near_)) return false;
  int64_t now = 0;
  return !read_counter(&now) || now >= end_;
}

}  // namespace throva
