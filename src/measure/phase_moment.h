// A moment of a timed phase, most often its own end: a counter reading
// fixed from the phase's start mark, held by the phase and looked at by its
// own loop only, so no other phase (on this connection or another, on
// either port) can end or stretch it, and nothing outlives the phase. Until
// the last stretch before the moment a look reads the coarse clock alone,
// then the counter, so the phase ends on time to within one block or
// batch. A PhaseMoment belongs to the one thread that runs its phase.
#ifndef THROVA_MEASURE_PHASE_MOMENT_H
#define THROVA_MEASURE_PHASE_MOMENT_H

#include <cstdint>

#include "measure/interval_clock.h"

namespace throva {

// A length in milliseconds, a phase's or a point's of it.
struct Milliseconds {
  int64_t count;
};

class PhaseMoment {
 public:
  // `length` after `clock`'s start mark: the end of a phase that began
  // there and lasts that long, or a point of it. A counter whose frequency
  // cannot be read gives a moment that is over at once.
  PhaseMoment(const IntervalClock& clock, Milliseconds length);

  // Whether the moment has passed, or the counter cannot be read (a phase
  // that cannot be timed does not run on).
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
