// The live readout's text.
#include "report/readout.h"

#include <cstdint>
#include <vector>

#include "report/result_text.h"

namespace throva {

namespace {

constexpr int BAR_CELLS = 10;

std::string bar(int32_t elapsed, int phase_seconds) {
  // The length is put in elapsed's own unit, 1/1024 s, and in 64 bits so the products can't
  // overflow. At 3072 of a 6 s phase, 3072 * 10 / 6144 fills 5 cells.
  const int64_t length = int64_t{phase_seconds} * 1024;
  int64_t filled = length > 0 ? int64_t{elapsed} * BAR_CELLS / length : 0;
  // Both bounds matter to the casts below: a phase 9 s into its 6 gives 15 cells, and the
  // remainder of -5 would become a huge string length.
  if (filled > BAR_CELLS) filled = BAR_CELLS;
  if (filled < 0) filled = 0;
  return "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(BAR_CELLS - filled), '-') + "]";
}

// Rounds down to whole seconds, so 2548 reads "2".
std::string seconds(int32_t elapsed) { return std::to_string(elapsed < 0 ? 0 : elapsed / 1024); }

}  // namespace

std::string amount_text(int64_t bytes, UnitMode mode) {
  return figure_text(static_cast<double>(bytes), rate_unit(bytes, mode), "");
}

std::string readout_text(const ReadoutFigures& f, int columns) {
  std::vector<std::string> forms;
  if (f.phase_seconds <= 0) {
    const std::string word = f.word != nullptr ? f.word : "waiting";
    forms = {word + ", " + seconds(f.elapsed) + " s", word};
  } else {
    const std::string time = seconds(f.elapsed) + "/" + std::to_string(f.phase_seconds) + " s";
    // Automatic units go by the total the phase would reach at this rate,
    // which is what its result is shown in, not by the small total so far.
    UnitMode unit = f.mode;
    if (unit == UnitMode::Auto && f.elapsed > 0) {
      const double projected = static_cast<double>(f.bytes) * f.phase_seconds * 1024 / f.elapsed;
      // Converting a double beyond the int64_t range is undefined, so a huge projection is capped
      // first.
      unit = rate_unit(projected > 9e18 ? INT64_MAX : static_cast<int64_t>(projected), unit);
    }
    // Amount and rate share this unit. It is still Auto only when no time has passed, and the
    // amount then goes by its own bytes.
    const std::string amount = amount_text(f.bytes, unit);
    if (f.word != nullptr) {
      forms = {bar(f.elapsed, f.phase_seconds) + " " + time + "  " + amount + "  " + f.word,
               time + "  " + f.word, time};
    } else {
      std::string rate = rate_text(f.bytes, f.elapsed, unit);
      rate.erase(0, 1);  // its leading space
      forms = {bar(f.elapsed, f.phase_seconds) + " " + time + "  " + amount + "  " + rate,
               time + "  " + amount + "  " + rate, time + "  " + rate, time};
    }
  }
  // The forms are ordered longest first, so the first that fits is the longest.
  for (const std::string& form : forms) {
    if (static_cast<int>(form.size()) <= columns) return form;
  }
  return "";
}

}  // namespace throva
