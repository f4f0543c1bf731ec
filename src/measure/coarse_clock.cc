// The coarse clock.
#include "measure/coarse_clock.h"

#include "platform/counter.h"
#include "platform/platform.h"

namespace throva {

std::atomic<int64_t> coarse_ticks{0};

namespace {

void publish(int64_t* ticks) {
  if (read_counter(ticks)) coarse_ticks.store(*ticks, std::memory_order_relaxed);
}

void tick_thread(void*) {
  int64_t ticks = 0;
  for (;;) {
    sleep_ms(COARSE_TICK_MS);
    publish(&ticks);
  }
}

}  // namespace

bool start_coarse_clock() {
  // One thread for the whole process, started by whichever caller comes
  // first; the reading is current before it returns.
  static const bool running = [] {
    int64_t ticks = 0;
    publish(&ticks);
    return start_detached_thread(tick_thread, nullptr, THREAD_STACK_SIZE) == 0;
  }();
  return running;
}

}  // namespace throva
