// A timed phase's progress, published by its loop and shown live: the
// loop stores its count so far in `count()` (a relaxed store per block or
// batch), and while this lives a terminal shows the phase after the
// report's open line (Report::phase_readout). The count is of bytes, or
// of datagrams of `unit` bytes each. The loop's thread stores; the
// display thread loads.
#ifndef THROVA_REPORT_LIVE_PROGRESS_H
#define THROVA_REPORT_LIVE_PROGRESS_H

#include <atomic>
#include <cstdint>

#include "report/report.h"

namespace throva {

template <typename Count>
class LiveProgress {
 public:
  LiveProgress(Report& out, int seconds, int64_t unit = 1)
      : live_(out.phase_readout(seconds, [this, unit] {
          return unit * int64_t{count_.load(std::memory_order_relaxed)};
        })) {}
  LiveProgress(const LiveProgress&) = delete;
  LiveProgress& operator=(const LiveProgress&) = delete;

  std::atomic<Count>& count() { return count_; }

 private:
  std::atomic<Count> count_{0};  // declared first: it outlives the readout
  LiveScope live_;
};

}  // namespace throva

#endif
