// A receiver's pace: when to wait on the socket, when to pause and take.
#include "net/receive_pace.h"

#include "platform/counter.h"

namespace throva {

PaceStep pace_after(int64_t bytes, int64_t elapsed_ns) {
  PaceStep step;
  if (bytes <= 0 || elapsed_ns <= 0) return step;
  // PACE_BYTES at the rate `bytes` came in `elapsed_ns`.
  const int64_t pause_ns =
      static_cast<int64_t>(static_cast<double>(PACE_BYTES) * static_cast<double>(elapsed_ns) /
                           static_cast<double>(bytes));
  if (pause_ns > PACE_LONGEST_NS) return step;
  step.wait = false;
  step.pause_ns = pause_ns < PACE_SHORTEST_NS ? 0 : pause_ns;
  return step;
}

ReceivePace::ReceivePace() {
  if (!read_counter_frequency(&frequency_) || frequency_ <= 0 || !read_counter(&last_))
    frequency_ = 0;
}

PaceStep ReceivePace::after(int64_t bytes, int64_t now) {
  if (frequency_ == 0 || now == 0) return PaceStep{};
  const int64_t elapsed_ns = static_cast<int64_t>(static_cast<double>(now - last_) * 1e9 /
                                                  static_cast<double>(frequency_));
  last_ = now;
  return pace_after(bytes, elapsed_ns);
}

}  // namespace throva
