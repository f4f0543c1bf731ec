// The phase timer.
#include "measure/phase_timer.h"

#include <cstdint>

#include "platform/platform.h"

// Ends a phase by a flag that a detached sleeping thread raises.
std::atomic<bool> stop_flag{false};

namespace {

void timer_thread(void* seconds) {
  sleep_ms(static_cast<long>(reinterpret_cast<intptr_t>(seconds)) * 1000);
  stop_flag.store(true, std::memory_order_relaxed);
}

}  // namespace

int start_phase_timer(int seconds) {
  // Cleared before the thread exists, so even a zero-second timer cannot have its raise
  // overwritten.
  stop_flag.store(false, std::memory_order_relaxed);
  void* arg = reinterpret_cast<void*>(static_cast<intptr_t>(seconds));
  return start_detached_thread(timer_thread, arg, THREAD_STACK_SIZE) == 0 ? 0 : -1;
}
