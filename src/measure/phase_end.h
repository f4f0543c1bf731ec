// A timed phase's own end: a counter reading fixed from the phase's start
// mark, held by the phase and looked at by its sending loop only, so no
// other phase (on this connection or another, on either port) can end or
// stretch it, and nothing outlives the phase. The looks are one relaxed
// load of the coarse clock until the last stretch of the phase, then a
// counter reading each, so the phase ends on time to within one block or
// batch. A PhaseEnd belongs to the one thread that runs its phase.
#ifndef THROVA_MEASURE_PHASE_END_H
#define THROVA_MEASURE_PHASE_END_H

#include <cstdint>

#include "measure/interval_clock.h"

namespace throva {

// A length in milliseconds, for a point of a phase short of a whole second.
struct Milliseconds {
  int64_t count;
};

class PhaseEnd {
 public:
  // The end of a phase that began at `clock`'s start mark and lasts
  // `seconds`. A counter whose frequency cannot be read gives a phase that
  // is over at once.
  PhaseEnd(const IntervalClock& clock, int seconds);

  // The same for a point a number of milliseconds after the start mark.
  PhaseEnd(const IntervalClock& clock, Milliseconds length);

  // Whether the phase is over: its end has passed, or the counter cannot
  // be read (a phase that cannot be timed does not run on).
  bool over() const;

  // The counter reading at which it is over.
  int64_t end() const { return end_; }

 private:
  int64_t end_;
  // Before this reading the coarse clock alone says the phase goes on: it
  // lags the counter by a tick or so, never leads it.
  int64_t near_;
  bool coarse_;  // the coarse clock runs; else every look reads the counter
};

}  // namespace throva

#endif
