// The client queue and its watch.
#include "net/client_queue.h"

#include <algorithm>

#include "net/deadline.h"
#include "net/sockets.h"
#include "platform/counter.h"

namespace throva {

namespace {

// The pauses after failed accepts: the first, doubled after each failure
// in a row up to the longest.
constexpr long ACCEPT_FIRST_PAUSE_MS = 10;
constexpr long ACCEPT_LONGEST_PAUSE_MS = 1000;

int64_t counter_now() {
  int64_t now = 0;
  read_counter(&now);
  return now;
}

// Falls back to 1, so the limits computed from it never turn negative.
int64_t counter_frequency() {
  int64_t frequency = 0;
  return read_counter_frequency(&frequency) && frequency > 0 ? frequency : 1;
}

}  // namespace

// When the thread cannot be started, take() and waiting() work on the listener directly in the
// caller's thread.
ClientQueue::ClientQueue(SocketHandle listener, const Timing& timing)
    : listener_(listener), timing_(timing) {
  threaded_ = start_detached_thread(run, this, THREAD_STACK_SIZE) == 0;
}

ClientQueue::~ClientQueue() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  // The thread is detached and cannot be joined, so this waits for its last act. The lock is
  // released first, because run() needs it to see stop_.
  if (threaded_) stopped_.wait();
  for (const Waiting& w : waiting_) close_socket(w.connection);
}

// Waits, accepts and pauses without the lock, and holds it only to touch shared state, so a
// worker's calls are not held up by a slow network.
void ClientQueue::run(void* queue) {
  ClientQueue& q = *static_cast<ClientQueue*>(queue);
  long pause_ms = 0;  // before the next accept after a failed one
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(q.lock_);
      if (q.stop_) break;
      q.watch();
      q.arrived_.notify_all();  // a waiting take() looks at its clock too
    }
    // Woken each wake for the watch, and at once for a client.
    const int ready = wait_readable_ms(q.listener_, q.timing_.wake_ms);
    if (ready < 0) {
      std::lock_guard<std::mutex> hold(q.lock_);
      q.failure_ = outcome::failed(last_socket_error(), Call::Select);
      // Unlike a failed accept, this is final: the thread ends, and each later take() that finds
      // no client returns this failure.
      q.wait_failed_ = true;
      q.arrived_.notify_all();
      break;
    }
    if (ready == 0) continue;
    uint32_t address = 0;
    uint16_t port = 0;
    const SocketHandle c = accept_socket(q.listener_, &address, &port);
    if (c == INVALID_SOCKET_HANDLE) {
      // Out of descriptors, say, with a client still waiting: the listener
      // stays readable, so the pause keeps this from spinning.
      const int code = last_socket_error();
      {
        std::lock_guard<std::mutex> hold(q.lock_);
        q.failure_ = Outcome{Ending::Short, 0, code, Call::Accept};
        q.failure_ready_ = true;
        q.arrived_.notify_all();
      }
      // Failures in a row pause 10, 20, 40 and so on to 640, then 1000 ms. The watch and a stop
      // are held up for as long.
      pause_ms =
          pause_ms == 0 ? ACCEPT_FIRST_PAUSE_MS : std::min(2 * pause_ms, ACCEPT_LONGEST_PAUSE_MS);
      sleep_ms(pause_ms);
      continue;
    }
    pause_ms = 0;
    set_socket_buffers(c);
    keep_silence_limit(c, q.timing_.silence_ms);
    std::lock_guard<std::mutex> hold(q.lock_);
    q.admit(c, address);
  }
  q.stopped_.raise();
}

// Runs with lock_ held by the caller and takes over the connection: it is either queued or closed
// here.
void ClientQueue::admit(SocketHandle connection, uint32_t address) {
  int from = 0;
  for (const Waiting& w : waiting_) from += w.address == address ? 1 : 0;
  if (from >= PLACES_PER_ADDRESS) {
    close_socket(connection);
    return;
  }
  if (static_cast<int>(waiting_.size()) >= QUEUE_PLACES) {
    // Full: the address holding most places gives up its newest, where it
    // holds more than this one would; else the newcomer is turned away.
    uint32_t most = 0;
    int most_places = 0;
    for (const Waiting& w : waiting_) {
      int places = 0;
      for (const Waiting& v : waiting_) places += v.address == w.address ? 1 : 0;
      if (places > most_places) most = w.address, most_places = places;
    }
    // With 3 places against the newcomer's 1, giving one up leaves 2 and 2; with 2 against 1 it
    // would only swap the two, so the newcomer goes. This also covers a newcomer whose own address
    // holds most.
    if (most_places <= from + 1) {
      close_socket(connection);
      return;
    }
    // Clients are appended in order of arrival, so the first match from the back is that address's
    // newest.
    for (size_t i = waiting_.size(); i-- > 0;) {
      if (waiting_[i].address != most) continue;
      close_socket(waiting_[i].connection);
      waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  waiting_.push_back(Waiting{connection, address});
  arrived_.notify_all();
}

int64_t ClientQueue::last_served(uint32_t address) const {
  for (const auto& turn : served_turns_)
    if (turn.first == address) return turn.second;
  return 0;
}

// A waiting client comes before any failure, and a failed accept before a failed wait; with none
// of these by the end of wait_ms the outcome is Short. The connection leaves the queue and is the
// caller's to close.
Outcome ClientQueue::take(int64_t wait_ms, SocketHandle* connection, uint32_t* peer_address) {
  if (!threaded_)
    return accept_next(listener_, wait_ms, timing_.silence_ms, connection, peer_address);
  std::unique_lock<std::mutex> hold(lock_);
  // The queue's thread wakes this wait at least each second.
  const int64_t start = counter_now();
  const int64_t frequency = counter_frequency();
  while (waiting_.empty() && !failure_ready_ && !wait_failed_ &&
         counter_now() - start < frequency * wait_ms / 1000)
    arrived_.wait(hold);
  if (!waiting_.empty()) {
    // The client of the address served longest ago, the first to come of it.
    size_t next = 0;
    // The strict comparison leaves ties to the earlier arrival. With A last served on turn 5 and B
    // on turn 3, B goes first even if A came before it.
    for (size_t i = 1; i < waiting_.size(); ++i)
      if (last_served(waiting_[i].address) < last_served(waiting_[next].address)) next = i;
    *connection = waiting_[next].connection;
    *peer_address = waiting_[next].address;
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(next));
    auto turn = std::find_if(
        served_turns_.begin(), served_turns_.end(),
        [&](const std::pair<uint32_t, int64_t>& t) { return t.first == *peer_address; });
    if (turn == served_turns_.end()) {
      // The address served longest ago is forgotten: it counts as never.
      if (static_cast<int>(served_turns_.size()) >= QUEUE_PLACES)
        served_turns_.erase(std::min_element(
            served_turns_.begin(), served_turns_.end(),
            [](const std::pair<uint32_t, int64_t>& a, const std::pair<uint32_t, int64_t>& b) {
              return a.second < b.second;
            }));
      // The 0 is a placeholder, overwritten with the new turn below; the iterator is taken afresh
      // because appending can invalidate it.
      served_turns_.emplace_back(*peer_address, 0);
      turn = served_turns_.end() - 1;
    }
    turn->second = ++turns_;
    return outcome::moved(0);
  }
  if (failure_ready_) {
    // Reported once; the next take() waits for clients again.
    failure_ready_ = false;
    return failure_;
  }
  if (wait_failed_) return failure_;
  return outcome::ended(Ending::Short);
}

bool ClientQueue::waiting() {
  if (!threaded_) return wait_readable(listener_, 0) == 1;
  std::lock_guard<std::mutex> hold(lock_);
  return !waiting_.empty();
}

// Counts only clients already accepted into the queue, so it is 0 when the thread did not start.
int ClientQueue::waiting_from(uint32_t address) {
  std::lock_guard<std::mutex> hold(lock_);
  int from = 0;
  for (const Waiting& w : waiting_) from += w.address == address ? 1 : 0;
  return from;
}

void ClientQueue::serving(SocketHandle connection) {
  std::lock_guard<std::mutex> hold(lock_);
  served_ = connection;
  served_since_ = counter_now();
  watched_ = Watched::Between;
  progress_ = nullptr;
  // Clears the verdict on the previous connection, which would otherwise switch off the watch and
  // colour why_ended() for this one.
  gave_up_ = Ending::Moved;
}

// Belongs before the connection is closed: watch() shuts served_ down under the same lock, and a
// closed handle's number can be reused. gave_up_ stays, so why_ended() still answers afterwards.
void ClientQueue::served() {
  std::lock_guard<std::mutex> hold(lock_);
  served_ = INVALID_SOCKET_HANDLE;
  watched_ = Watched::Between;
  progress_ = nullptr;
}

// `progress` is called with lock_ held, later from the queue's thread, so it must not call back
// into the queue, and what it reads must stay valid until the phase ends.
void ClientQueue::phase_begins(std::function<int64_t()> progress, int64_t grace_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  watched_ = Watched::Phase;
  progress_ = std::move(progress);
  last_progress_ = progress_();
  // Set in the future: with a grace of 2000 ms and a quiet limit of 5000 ms, a still phase is
  // given up after 7 s at the earliest.
  still_since_ = counter_now() + counter_frequency() * grace_ms / 1000;
}

void ClientQueue::sealed_phase_begins() {
  std::lock_guard<std::mutex> hold(lock_);
  watched_ = Watched::Sealed;
  progress_ = nullptr;
}

void ClientQueue::phase_ends() {
  std::lock_guard<std::mutex> hold(lock_);
  watched_ = Watched::Between;
  progress_ = nullptr;
}

Outcome ClientQueue::why_ended(const Outcome& seen) {
  std::lock_guard<std::mutex> hold(lock_);
  // A shutdown by watch() reaches the worker as an ordinary failure, so the queue's own reason
  // replaces it; a success is passed on unchanged.
  return !seen.moved() && gave_up_ != Ending::Moved ? outcome::ended(gave_up_) : seen;
}

void ClientQueue::watch() {
  if (served_ == INVALID_SOCKET_HANDLE || gave_up_ != Ending::Moved) return;
  const int64_t now = counter_now();
  const int64_t frequency = counter_frequency();
  if (watched_ == Watched::Phase) {
    // Followed even while nobody waits, so that a client arriving later does not find a moving
    // phase counted as quiet.
    const int64_t progress = progress_();
    if (progress != last_progress_) {
      last_progress_ = progress;
      // Progress during the grace must not pull the mark back to now and shorten it.
      still_since_ = std::max(still_since_, now);
    }
  }
  // Both limits below apply only while another client waits; a sealed phase is exempt from both,
  // and between phases only the connection's total time counts.
  if (waiting_.empty()) return;
  if (watched_ != Watched::Sealed &&
      now - served_since_ >= frequency * timing_.connection_ms / 1000) {
    gave_up_ = Ending::RanLong;
  } else if (watched_ == Watched::Phase &&
             now - still_since_ >= frequency * timing_.queued_quiet_ms / 1000) {
    gave_up_ = Ending::QuietPhase;
  } else {
    return;
  }
  // Whatever the worker is waiting on ends at once.
  shutdown_socket(served_);
}

}  // namespace throva
