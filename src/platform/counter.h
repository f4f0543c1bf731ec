// The platform's monotonic high-resolution counter: the measuring side of
// the platform seam. Safe from any thread.
#ifndef THROVA_PLATFORM_COUNTER_H
#define THROVA_PLATFORM_COUNTER_H

#include <cstdint>

namespace throva {

// Each returns true and stores its reading, or false when it cannot be read.
bool read_counter(int64_t* ticks);
bool read_counter_frequency(int64_t* ticks_per_second);

// A reading of the same counter that costs next to nothing: the one the
// system keeps at its clock tick, at most a tick behind the counter and
// never ahead of it. False where the system keeps none.
bool read_coarse_counter(int64_t* ticks);

}  // namespace throva

#endif
