// The per-connection budget of phases and lines.
#include "report/connection_budget.h"

namespace throva {

bool ConnectionBudget::begin_phase(int most_lines) {
  just_hushed_ = false;
  if (phases_ == CONNECTION_PHASES) return false;
  ++phases_;
  if (shown_ && lines_ + most_lines > PHASE_LINES) {
    shown_ = false;
    just_hushed_ = true;
  }
  return true;
}

}  // namespace throva
