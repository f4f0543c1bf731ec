// The coarse clock.
#include "measure/coarse_clock.h"

#include "platform/counter.h"
#include "platform/platform.h"

namespace throva {

namespace {

// Set once, before start_coarse_clock first returns, and read only after.
bool system_keeps_one = false;
std::atomic<int64_t> published{0};  // the publishing thread's last reading

void publish(int64_t* ticks) {
  if (read_counter(ticks)) published.store(*ticks, std::memory_order_relaxed);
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
  // Decided once for the whole process, by whichever caller comes first;
  // the thread's reading is current before it returns.
  static const bool running = [] {
    int64_t ticks = 0;
    if (read_coarse_counter(&ticks)) {
      system_keeps_one = true;
      return true;
    }
    publish(&ticks);
    return start_detached_thread(tick_thread, nullptr, THREAD_STACK_SIZE) == 0;
  }();
  return running;
}

bool coarse_past(int64_t moment) {
  if (system_keeps_one) {
    int64_t now = 0;
    return read_coarse_counter(&now) && now > moment;
  }
  return published.load(std::memory_order_relaxed) > moment;
}

}  // namespace throva
