// Giving up on a peer.
#include "net/deadline.h"

#include "measure/coarse_clock.h"
#include "platform/counter.h"

namespace throva {

namespace {

// A failed read and a frequency that is not positive both become 0, the one value callers test
// before they divide by it or trust a deadline.
int64_t counter_frequency() {
  int64_t frequency = 0;
  return read_counter_frequency(&frequency) && frequency > 0 ? frequency : 0;
}

// `ms` in ticks of a counter of `frequency`.
int64_t ms_to_ticks(int64_t ms, int64_t frequency) {
  // Whole thousands and the remainder are scaled apart, so the products stay far smaller than
  // `frequency * ms` while the result is still rounded down only once: 1234567 ticks a second for
  // 10 ms gives 12340 + 5 = 12345.
  return frequency / 1000 * ms + frequency % 1000 * ms / 1000;
}

// A phase's length from its mark to its cut-off.
int64_t cut_off_ms(const Timing& timing) { return timing.phase_ms + timing.overrun_ms; }

}  // namespace

int64_t phase_cut_off(int64_t mark, const Timing& timing) {
  const int64_t frequency = counter_frequency();
  return frequency > 0 ? mark + ms_to_ticks(cut_off_ms(timing), frequency) : NO_DEADLINE;
}

bool ran_past_cut_off(int32_t elapsed, const Timing& timing) {
  // Cross-multiplied in 64 bits, so nothing is rounded and the cut-off itself still passes: with
  // 500 ms allowed, 512 units compare equal and 513 are over.
  return elapsed != -1 && int64_t{elapsed} * 1000 > UNITS_PER_SECOND * cut_off_ms(timing);
}

int keep_silence_limit(SocketHandle s, int64_t silence_ms) {
  return set_silence_limit_ms(s, silence_ms);
}

Outcome end_connection(SocketHandle s, Ending ending) {
  shutdown_socket(s);
  return outcome::ended(ending);
}

WaitBound wait_for(int64_t ms, const Timing& timing) {
  int64_t now = 0;
  const int64_t frequency = counter_frequency();
  // NO_DEADLINE makes the watch built from this bound run without a clock, so until_readable falls
  // back to a single wait of `ms`.
  if (frequency == 0 || !read_counter(&now)) return WaitBound{0, NO_DEADLINE, ms, timing.wake_ms};
  return WaitBound{now, now + ms_to_ticks(ms, frequency), ms, timing.wake_ms};
}

WaitBound wait_until_cut_off(int64_t mark, const Timing& timing) {
  int64_t now = 0;
  const int64_t frequency = counter_frequency();
  if (frequency == 0 || !read_counter(&now))
    return WaitBound{0, NO_DEADLINE, cut_off_ms(timing), timing.wake_ms};
  // A cut-off already behind `now` leaves 0 ms and a bound no longer than nothing, so the watch
  // gives up at its first look.
  const int64_t until = phase_cut_off(mark, timing);
  const int64_t left_ms = until > now ? (until - now) * 1000 / frequency : 0;
  return WaitBound{now, until, left_ms, timing.wake_ms};
}

PhaseWatch::PhaseWatch(SocketHandle s, const IntervalClock& clock, const Timing& timing)
    : socket_(s),
      frequency_(counter_frequency()),
      since_(clock.start),
      end_(clock, Milliseconds{timing.phase_ms}),
      silence_ms_(timing.silence_ms),
      silence_ticks_(ms_to_ticks(timing.silence_ms, frequency_)),
      restarts_(true),
      wake_ms_(timing.wake_ms),
      coarse_(start_coarse_clock()) {
  if (frequency_ == 0) return;
  cut_off_ = phase_cut_off(clock.start, timing);
  // The shortened limit makes a blocked call come back PeerSilent after `wake_ms_`; the destructor
  // restores the longer one only if this succeeded.
  wakes_ = set_silence_limit_ms(s, wake_ms_) == 0;
  if (!wakes_) cut_off_ = NO_DEADLINE;  // the calls would not wake to look at it
}

// The bound is carried as a silence that starts at `since` and cannot restart, with no cut-off
// set, so its expiry is reported as PeerSilent and not PastDeadline.
PhaseWatch::PhaseWatch(SocketHandle s, const WaitBound& bound)
    : socket_(s),
      frequency_(bound.until != NO_DEADLINE ? counter_frequency() : 0),
      since_(bound.since),
      end_(IntervalClock(), Milliseconds{0}),
      silence_ms_(bound.ms),
      silence_ticks_(bound.until != NO_DEADLINE ? bound.until - bound.since : 0),
      silent_since_(bound.since),
      restarts_(false),
      wake_ms_(bound.wake_ms) {}

PhaseWatch::~PhaseWatch() {
  if (wakes_) keep_silence_limit(socket_, silence_ms_);
}

bool PhaseWatch::past_cut_off() const {
  if (cut_off_ == NO_DEADLINE) return false;
  return coarse_ ? coarse_past(cut_off_) : past_cut_off_now();
}

bool PhaseWatch::past_cut_off_now() const {
  int64_t now = 0;
  return cut_off_ != NO_DEADLINE && read_counter(&now) && now > cut_off_;
}

// Dating the silence back by one wake counts the wait just finished: with 50 ms wakes and a 100 ms
// limit, the second wake in a row gives up, not the third.
Outcome PhaseWatch::after_wake() {
  int64_t now = 0;
  if (frequency_ == 0 || !read_counter(&now)) return give_up(Ending::PeerSilent);
  // The call that woke waited a wake with nothing moving.
  if (silent_since_ == UNHEARD) silent_since_ = now - ms_to_ticks(wake_ms_, frequency_);
  return look_at(now);
}

Outcome PhaseWatch::look_at(int64_t now) {
  if (cut_off_ != NO_DEADLINE && now > cut_off_) return give_up(Ending::PastDeadline);
  // Must come before the subtraction below, which would overflow on the UNHEARD marker.
  if (silent_since_ == UNHEARD) silent_since_ = now;
  if (frequency_ > 0 && now - silent_since_ >= silence_ticks_) return give_up(Ending::PeerSilent);
  return outcome::moved(0);
}

Outcome PhaseWatch::until_readable(const std::function<bool()>& give_way) {
  // No clock: one wait for the whole bound.
  if (frequency_ == 0)
    return wait_readable_ms(socket_, silence_ms_) == 0 ? give_up(Ending::PeerSilent)
                                                       : outcome::moved(0);
  for (;;) {
    int64_t now = 0;
    if (!read_counter(&now)) return give_up(Ending::PeerSilent);
    const Outcome looked = look_at(now);
    if (!looked.moved()) return looked;
    // Asked only after look_at, so a bound that has already passed ends PeerSilent even if a
    // client is waiting.
    if (give_way && give_way()) return give_up(Ending::GivenUp);
    // A wake, or what is left of the bound if that is less.
    const int64_t left_ms = (silent_since_ + silence_ticks_ - now) * 1000 / frequency_ + 1;
    // The 1 added to `left_ms` makes up for the division rounding down, so the last wait is never
    // 0 ms and does not spin just short of the bound.
    if (wait_readable_ms(socket_, left_ms < wake_ms_ ? left_ms : wake_ms_) != 0)
      return outcome::moved(0);
  }
}

bool PhaseWatch::waited(int64_t ms) const {
  int64_t now = 0;
  return frequency_ > 0 && read_counter(&now) && now - since_ >= ms_to_ticks(ms, frequency_);
}

}  // namespace throva
