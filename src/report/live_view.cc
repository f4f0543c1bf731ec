// The live readouts' state.
#include "report/live_view.h"

#include <utility>

#include "report/readout.h"

namespace throva {

namespace {

// How long a wait lasts before it gets its word (most waits are over at
// once).
constexpr int32_t WAIT_SHOWN_AFTER = UNITS_PER_SECOND / 2;
// A phase whose total has not moved for this long shows its word.
constexpr int32_t STALLED_AFTER = UNITS_PER_SECOND;

}  // namespace

// The empty source also lets go of the bytes callback, so a freed slot keeps nothing that its
// owner captured.
void LiveView::end_slot(Slot& slot) {
  slot.owner = nullptr;
  slot.ticket = 0;
  slot.source = LiveSource();
}

bool LiveView::any_running() const {
  for (const Slot& slot : slots_)
    if (slot.owner != nullptr) return true;
  return false;
}

std::string LiveView::before_text(const void* owner, const char* text) {
  // A writer's text ends its own slot only, yet line_.before_text erases whichever readout is on
  // screen, since all writers share the one line.
  for (Slot& slot : slots_)
    if (slot.owner == owner) end_slot(slot);
  line_owner_ = owner;
  return line_.before_text(text);
}

uint64_t LiveView::start(const void* owner, LiveSource source) {
  Slot* slot = nullptr;
  // The owner's own slot is looked for before a free one, so an owner never holds two.
  for (Slot& s : slots_)
    if (s.owner == owner) slot = &s;
  for (Slot& s : slots_)
    if (slot == nullptr && s.owner == nullptr) slot = &s;
  if (slot == nullptr) return 0;  // more readouts than a terminal can show
  slot->owner = owner;
  // Counting up before use keeps 0 for "no slot", and the old ticket of a replaced readout no
  // longer matches in stop().
  slot->ticket = ++last_ticket_;
  slot->source = std::move(source);
  mark_start(&slot->clock);
  slot->last_bytes = 0;
  slot->last_change = 0;
  return slot->ticket;
}

std::string LiveView::stop(uint64_t ticket) {
  std::string bytes;
  for (Slot& slot : slots_) {
    if (slot.ticket != ticket) continue;
    // Only the line owner's readout is drawn, so ending another writer's slot leaves the screen
    // alone.
    if (slot.owner == line_owner_) bytes = line_.erase();
    end_slot(slot);
  }
  return bytes;
}

std::string LiveView::redraw(int columns) {
  Slot* shown = nullptr;
  for (Slot& slot : slots_)
    if (slot.owner != nullptr && slot.owner == line_owner_) shown = &slot;
  if (shown == nullptr || line_.line().empty()) return line_.erase();

  ReadoutFigures figures;
  figures.elapsed = elapsed_units(shown->clock, UNITS_PER_SECOND);
  if (figures.elapsed < 0) return line_.erase();  // no clock, no readout
  figures.phase_seconds = shown->source.phase_seconds;
  figures.mode = shown->source.mode;
  if (figures.phase_seconds > 0) {
    figures.bytes = shown->source.bytes ? shown->source.bytes() : 0;
    if (figures.bytes != shown->last_bytes) {
      shown->last_bytes = figures.bytes;
      shown->last_change = figures.elapsed;
    }
    // Both times count from the phase's start: a total that last moved at 2 s brings the word from
    // 3 s on, one that never moved from 1 s on.
    if (figures.elapsed - shown->last_change >= STALLED_AFTER) figures.word = shown->source.word;
  } else {
    if (figures.elapsed < WAIT_SHOWN_AFTER) return "";
    figures.word = shown->source.word;
  }
  // Keeps the spare column that LiveLine::show asks for: 80 columns and a line of 23 leave 56. It
  // can be zero or negative in a narrow terminal.
  const int room = columns - static_cast<int>(line_.line().size()) - 1;
  return line_.show(readout_text(figures, room), columns);
}

}  // namespace throva
