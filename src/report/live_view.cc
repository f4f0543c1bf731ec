// The live view: the terminal's state and the display thread.
#include "report/live_view.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "measure/interval_clock.h"
#include "report/live_line.h"
#include "report/readout.h"
#include "platform/platform.h"

namespace {

// How often the readout is redrawn, and how long a wait lasts before it
// gets its word (most waits are over at once).
constexpr long REDRAW_MS = 250;
constexpr int32_t WAIT_SHOWN_AFTER = UNITS_PER_SECOND / 2;
// A phase whose total has not moved for this long shows its word.
constexpr int32_t STALLED_AFTER = UNITS_PER_SECOND;
// Readouts running at once: one per Reporter that has one (the two servers).
constexpr int SLOTS = 4;

struct Slot {
  const void* owner = nullptr;  // nullptr: free
  uint64_t ticket = 0;
  LiveSource source;
  IntervalClock clock;
  int64_t last_bytes = 0;
  int32_t last_change = 0;  // when the total last moved
};

struct Terminal {
  explicit Terminal(TerminalKind terminal_kind) : line(terminal_kind), kind(terminal_kind) {}
  std::mutex lock;
  std::condition_variable started;
  LiveLine line;
  TerminalKind kind;
  const void* line_owner = nullptr;  // whose text the cursor follows
  Slot slots[SLOTS];
  uint64_t last_ticket = 0;
  bool display_running = false;

  bool any_running() const {
    for (const Slot& slot : slots)
      if (slot.owner != nullptr) return true;
    return false;
  }
};

// Whether a VT readout is on screen, for the interrupt.
std::atomic<bool> vt_readout_shown{false};

// Made once and never destroyed: the display thread may still wait on its
// lock while the process exits.
Terminal* terminal() {
  static Terminal* const t = [] {
    const TerminalKind kind = stdout_terminal();
    return kind == TerminalKind::None ? nullptr : new Terminal(kind);
  }();
  return t;
}

void put(Terminal& t, const std::string& bytes) {
  if (bytes.empty()) return;
  std::fputs(bytes.c_str(), stdout);
  std::fflush(stdout);
  vt_readout_shown.store(t.kind == TerminalKind::Sequences && t.line.shown(),
                         std::memory_order_relaxed);
}

void end_slot(Slot& slot) {
  slot.owner = nullptr;
  slot.ticket = 0;
  slot.source = LiveSource();
}

// Redraws the readout of whoever owns the open line; erases one that has
// no phase behind it any more.
void redraw(Terminal& t) {
  Slot* shown = nullptr;
  for (Slot& slot : t.slots)
    if (slot.owner != nullptr && slot.owner == t.line_owner) shown = &slot;
  if (shown == nullptr || t.line.line().empty()) return put(t, t.line.erase());

  ReadoutFigures figures;
  figures.elapsed = elapsed_units(shown->clock, UNITS_PER_SECOND);
  if (figures.elapsed < 0) return put(t, t.line.erase());  // no clock, no readout
  figures.phase_seconds = shown->source.phase_seconds;
  figures.mode = shown->source.mode;
  if (figures.phase_seconds > 0) {
    figures.bytes = shown->source.bytes ? shown->source.bytes() : 0;
    if (figures.bytes != shown->last_bytes) {
      shown->last_bytes = figures.bytes;
      shown->last_change = figures.elapsed;
    }
    if (figures.elapsed - shown->last_change >= STALLED_AFTER) figures.word = shown->source.word;
  } else {
    if (figures.elapsed < WAIT_SHOWN_AFTER) return;
    figures.word = shown->source.word;
  }
  const int columns = terminal_columns();
  const int room = columns - static_cast<int>(t.line.line().size()) - 1;
  put(t, t.line.show(readout_text(figures, room), columns));
}

void display_thread(void*) {
  Terminal& t = *terminal();
  std::unique_lock<std::mutex> hold(t.lock);
  for (;;) {
    t.started.wait(hold, [&] { return t.any_running(); });
    hold.unlock();
    sleep_ms(REDRAW_MS);
    hold.lock();
    redraw(t);
  }
}

}  // namespace

bool live_terminal() { return terminal() != nullptr; }

void live_write(const void* owner, const char* text) {
  Terminal& t = *terminal();
  std::lock_guard<std::mutex> hold(t.lock);
  for (Slot& slot : t.slots)
    if (slot.owner == owner) end_slot(slot);
  const std::string ahead = t.line.before_text(text);
  t.line_owner = owner;
  put(t, ahead + text);
}

uint64_t live_start(const void* owner, LiveSource source) {
  Terminal* t = terminal();
  if (t == nullptr) return 0;
  std::lock_guard<std::mutex> hold(t->lock);
  Slot* slot = nullptr;
  for (Slot& s : t->slots)
    if (s.owner == owner) slot = &s;
  for (Slot& s : t->slots)
    if (slot == nullptr && s.owner == nullptr) slot = &s;
  if (slot == nullptr) return 0;  // more readouts than a terminal can show
  slot->owner = owner;
  slot->ticket = ++t->last_ticket;
  slot->source = std::move(source);
  mark_start(&slot->clock);
  slot->last_bytes = 0;
  slot->last_change = 0;
  // One display thread for the process, started with the first readout;
  // without one there is simply no readout.
  if (!t->display_running)
    t->display_running = start_detached_thread(display_thread, nullptr, THREAD_STACK_SIZE) == 0;
  t->started.notify_all();
  return slot->ticket;
}

void live_stop(uint64_t ticket) {
  Terminal* t = terminal();
  if (t == nullptr || ticket == 0) return;
  std::lock_guard<std::mutex> hold(t->lock);
  for (Slot& slot : t->slots) {
    if (slot.ticket != ticket) continue;
    if (slot.owner == t->line_owner) put(*t, t->line.erase());
    end_slot(slot);
  }
}

void live_interrupted() {
  if (vt_readout_shown.load(std::memory_order_relaxed)) write_stdout_now("\x1b[K", 3);
}
