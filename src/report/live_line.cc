// The live line.
#include "report/live_line.h"

#include <cstring>

namespace throva {

std::string LiveLine::before_text(const char* text) {
  // Taken before line_ changes, because with carriage returns the erasure rewrites the old line_
  // to put the cursor back.
  std::string ahead = erase();
  const char* end = std::strrchr(text, '\n');
  if (end != nullptr) {
    line_.assign(end + 1);
  } else {
    line_.append(text);
  }
  return ahead;
}

std::string LiveLine::show(const std::string& readout, int columns) {
  // Bytes count as columns here: an open line of 39 and a readout of 5 need 45 columns, so at 44
  // the readout is left out.
  const bool fits = !readout.empty() && columns > 0 &&
                    line_.size() + readout.size() + 1 <= static_cast<size_t>(columns);
  if (!fits) return erase();
  if (readout == shown_) return "";
  std::string bytes;
  if (kind_ == TerminalKind::Sequences) {
    // Clearing to the line's end first removes the tail of a longer readout; the step back is at
    // least 1, as an empty readout never gets here.
    bytes = "\x1b[K" + readout + "\x1b[" + std::to_string(readout.size()) + "D";
  } else {
    // A shorter readout blanks what remains of the longer one before it.
    const size_t blanks = shown_.size() > readout.size() ? shown_.size() - readout.size() : 0;
    bytes = "\r" + line_ + readout + std::string(blanks, ' ') + "\r" + line_;
  }
  shown_ = readout;
  return bytes;
}

std::string LiveLine::erase() {
  if (shown_.empty()) return "";
  std::string bytes;
  if (kind_ == TerminalKind::Sequences) {
    bytes = "\x1b[K";
  } else {
    bytes = "\r" + line_ + std::string(shown_.size(), ' ') + "\r" + line_;
  }
  shown_.clear();
  return bytes;
}

}  // namespace throva
