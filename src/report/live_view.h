// Live readouts on a terminal: while a phase runs (or a long wait lasts),
// the open line of the Reporter that started it is followed by a readout
// that a display thread redraws a few times a second, and that is erased
// before any text is written. Only when standard output is a terminal (and
// TERM is not "dumb"); in a pipe or a file none of this runs and every
// text goes out as it always did. The state is process-wide, as the
// terminal is: one lock orders every Reporter's text and every redraw, so
// the readout of one worker never lands in another's line. The loops only
// publish their totals (a relaxed store per block or batch); the display
// thread reads them. Reporters are the only callers.
#ifndef THROVA_REPORT_LIVE_VIEW_H
#define THROVA_REPORT_LIVE_VIEW_H

#include <cstdint>
#include <functional>

#include "settings/settings.h"

// What a readout shows.
struct LiveSource {
  int phase_seconds = 0;          // a phase's timed length; 0 for a wait
  const char* word = nullptr;     // a wait's word; a phase's when no byte moved for a second
  std::function<int64_t()> bytes; // a phase's bytes so far; called by the display thread
  UnitMode mode = UnitMode::Auto;
};

// Whether standard output is a terminal that shows live readouts (decided
// at the first call).
bool live_terminal();

// A Reporter's text on such a terminal: erases any readout shown, writes
// `text` and flushes, and ends `owner`'s readout.
void live_write(const void* owner, const char* text);

// Starts `owner`'s readout after its open line, in place of one it had;
// returns its ticket. Shown while `owner` wrote the terminal's last text.
uint64_t live_start(const void* owner, LiveSource source);

// Ends the readout of that ticket, if it is still running, and erases it.
void live_stop(uint64_t ticket);

// Erases a readout drawn with VT sequences, at once: safe in a signal
// handler, for an interrupt that ends the process mid-phase.
void live_interrupted();

// A readout's life: it ends with the scope (or with its owner's next text,
// whichever comes first). Empty where there is no live terminal.
class LiveScope {
 public:
  LiveScope() = default;
  explicit LiveScope(uint64_t ticket) : ticket_(ticket) {}
  ~LiveScope() {
    if (ticket_ != 0) live_stop(ticket_);
  }
  LiveScope(LiveScope&& other) noexcept : ticket_(other.ticket_) { other.ticket_ = 0; }
  LiveScope(const LiveScope&) = delete;
  LiveScope& operator=(const LiveScope&) = delete;
  LiveScope& operator=(LiveScope&&) = delete;

  // Leaves the readout running until its owner's next text: for a phase
  // that outlives the handler that started it, whose source outlives both.
  void until_next_text() { ticket_ = 0; }

 private:
  uint64_t ticket_ = 0;
};

#endif
