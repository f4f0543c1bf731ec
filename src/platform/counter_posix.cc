// The counter on POSIX: CLOCK_MONOTONIC in nanoseconds (the Windows build
// uses counter_win32.cc instead).
#include "platform/counter.h"

#include <time.h>

namespace throva {

bool read_counter(int64_t* ticks) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  *ticks = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return true;
}

// Linux keeps its coarse clock in memory the process reads without a
// system call; where it has none, the coarse clock publishes the counter
// from a thread instead.
bool read_coarse_counter(int64_t* ticks) {
#ifdef CLOCK_MONOTONIC_COARSE
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return false;
  *ticks = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return true;
#else
  (void)ticks;
  return false;
#endif
}

bool read_counter_frequency(int64_t* ticks_per_second) {
  *ticks_per_second = 1000000000;
  return true;
}

}  // namespace throva
