// Out of order, duplicates and jitter.
#include "udp/arrival_order.h"

#include <cstring>

namespace throva {

void ArrivalOrder::restart() {
  any_ = false;
  highest_ = 0;
  std::memset(window_, 0, sizeof window_);
  numbered_ = reordered_ = duplicates_ = 0;
  last_transit_ns_ = 0;
  jitter_ns_ = 0;
}

bool ArrivalOrder::seen(uint32_t number) const {
  const uint32_t bit = number % WINDOW;
  return (window_[bit / 64] >> (bit % 64) & 1) != 0;
}

void ArrivalOrder::mark(uint32_t number) {
  const uint32_t bit = number % WINDOW;
  window_[bit / 64] |= uint64_t{1} << (bit % 64);
}

void ArrivalOrder::advance_to(uint32_t number) {
  // The bits of the numbers that become the newest held numbers a window
  // behind them, which it no longer holds.
  const uint32_t ahead = number - highest_;
  if (ahead >= WINDOW) {
    std::memset(window_, 0, sizeof window_);
  } else {
    for (uint32_t n = highest_ + 1; n != number + 1; ++n) {
      const uint32_t bit = n % WINDOW;
      if (bit % 64 == 0 && number - n >= 63) {
        window_[bit / 64] = 0;  // a whole word at once
        n += 63;
      } else {
        window_[bit / 64] &= ~(uint64_t{1} << (bit % 64));
      }
    }
  }
  highest_ = number;
}

bool ArrivalOrder::arrive(uint32_t number, int64_t sent_ns, int64_t arrival_ns) {
  ++numbered_;
  if (!any_) {
    any_ = true;
    highest_ = number;
    mark(number);
  } else {
    // Numbers compare as a serial count does, so that a phase's numbers
    // may pass 2^32.
    const int32_t ahead = static_cast<int32_t>(number - highest_);
    const bool held = ahead > -static_cast<int64_t>(WINDOW);  // its bit is its own
    if (ahead > 0) {
      advance_to(number);
    } else if (held && seen(number)) {
      ++duplicates_;
      return false;
    } else {
      ++reordered_;
    }
    if (held) mark(number);
  }
  // The transit on two clocks not in step; its changes are what the
  // jitter smooths (modulo 2^64, so that no peer's times overflow it).
  const int64_t transit =
      static_cast<int64_t>(static_cast<uint64_t>(arrival_ns) - static_cast<uint64_t>(sent_ns));
  if (numbered_ - duplicates_ > 1) {
    const int64_t change = static_cast<int64_t>(static_cast<uint64_t>(transit) -
                                                static_cast<uint64_t>(last_transit_ns_));
    const double deviation =
        change < 0 ? -static_cast<double>(change) : static_cast<double>(change);
    jitter_ns_ += (deviation - jitter_ns_) / 16;
  }
  last_transit_ns_ = transit;
  return true;
}

OrderFigures ArrivalOrder::figures() const {
  OrderFigures f;
  f.numbered = numbered_;
  f.reordered = reordered_;
  f.duplicates = duplicates_;
  f.jitter_ms = jitter_ns_ / 1e6;
  return f;
}

}  // namespace throva
