// The counter on Windows: the performance counter and its frequency.
#include "platform/counter.h"

#include <windows.h>

namespace throva {

bool read_counter(int64_t* ticks) {
  LARGE_INTEGER now;
  if (!QueryPerformanceCounter(&now)) return false;
  *ticks = now.QuadPart;
  return true;
}

// None that counts in the performance counter's units.
bool read_coarse_counter(int64_t*) { return false; }

bool read_counter_frequency(int64_t* ticks_per_second) {
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency)) return false;
  *ticks_per_second = frequency.QuadPart;
  return true;
}

}  // namespace throva
