// The live readouts of a terminal: while a phase runs (or a long wait
// lasts), the open line of the writer that started it is followed by a
// readout, redrawn a few times a second and erased before any text. This
// is their state: one slot per writer that has one, the line the cursor
// stands on (report/live_line), whose text the cursor follows. It returns
// the bytes to write and writes nothing; the line printer that owns it
// (report/line_printer) calls it under its lock and writes them. Not
// thread-safe on its own.
#ifndef THROVA_REPORT_LIVE_VIEW_H
#define THROVA_REPORT_LIVE_VIEW_H

#include <cstdint>
#include <functional>
#include <string>

#include "measure/interval_clock.h"
#include "platform/platform.h"
#include "report/live_line.h"
#include "settings/settings.h"

namespace throva {

// What a readout shows.
struct LiveSource {
  int phase_seconds = 0;           // a phase's timed length; 0 for a wait
  const char* word = nullptr;      // a wait's word; a phase's when no byte moved for a second
  std::function<int64_t()> bytes;  // a phase's bytes so far; called by the display thread
  UnitMode mode = UnitMode::Auto;
};

class LiveView {
 public:
  // How often the readout is redrawn.
  static constexpr long REDRAW_MS = 250;

  explicit LiveView(TerminalKind kind) : line_(kind), kind_(kind) {}

  // What to write ahead of `owner`'s `text` so that it lands on a clean
  // line; `owner`'s readout ends, and the cursor follows `text`.
  std::string before_text(const void* owner, const char* text);
  // Starts `owner`'s readout after its open line, in place of one it had;
  // returns its ticket, or 0 when every slot is taken.
  uint64_t start(const void* owner, LiveSource source);
  // Ends the readout of that ticket, if it still runs: the bytes that
  // erase it where it is shown.
  std::string stop(uint64_t ticket);
  // The bytes that redraw the readout of whoever owns the open line, in a
  // terminal `columns` wide; or erase one that has no phase behind it.
  std::string redraw(int columns);

  bool any_running() const;
  // Whether a readout drawn with VT sequences is on screen.
  bool vt_shown() const { return kind_ == TerminalKind::Sequences && line_.shown(); }

 private:
  // Readouts running at once: one per writer that has one (the two servers).
  static constexpr int SLOTS = 4;
  struct Slot {
    const void* owner = nullptr;  // nullptr: free
    uint64_t ticket = 0;
    LiveSource source;
    IntervalClock clock;
    int64_t last_bytes = 0;
    int32_t last_change = 0;  // when the total last moved
  };
  static void end_slot(Slot& slot);

  LiveLine line_;
  TerminalKind kind_;
  const void* line_owner_ = nullptr;  // whose text the cursor follows
  Slot slots_[SLOTS];
  uint64_t last_ticket_ = 0;
};

}  // namespace throva

#endif
