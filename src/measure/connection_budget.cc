// The per-connection budget of phases and lines.
#include "measure/connection_budget.h"

#include <cstdio>

// Counts a connection's phases and report lines, refusing a phase once the count is used up. A
// phase whose most lines would not fit turns the display off for good, yet still runs;
// just_hushed_ lasts one call, so the notice appears once.
bool ConnectionBudget::begin_phase(int most_lines) {
  just_hushed_ = false;
  if (phases_ == CONNECTION_PHASES) return false;
  ++phases_;
  if (shown_ && lines_ + most_lines > PHASE_LINES) {
    shown_ = false;
    just_hushed_ = true;
  }
  if (shown_) ++lines_;  // the phase's first line end
  return true;
}

bool admit_phase(ConnectionBudget* budget, int most_lines) {
  if (!budget->begin_phase(most_lines)) {
    std::printf("\nMore than %d phases asked for, connection ended.", CONNECTION_PHASES);
    std::fflush(stdout);
    return false;
  }
  if (budget->just_hushed()) {
    std::fputs("\n  Later phases of this connection are not shown.", stdout);
    std::fflush(stdout);
  }
  return true;
}
