// A one-shot event: raised once by one thread, waited for by others. Safe
// from any thread.
#ifndef THROVA_PLATFORM_EVENT_H
#define THROVA_PLATFORM_EVENT_H

#include <condition_variable>
#include <mutex>

namespace throva {

class Event {
 public:
  void raise() {
    // Notified under the lock: a waiter, once it returns, may end the
    // event's life (the process's exit does), so the raising thread must
    // be done with it first.
    std::lock_guard<std::mutex> hold(lock_);
    raised_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return raised_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool raised_ = false;
};

}  // namespace throva

#endif
