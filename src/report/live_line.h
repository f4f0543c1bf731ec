// The bytes that put a live readout after the open line of a terminal and
// take it away again. It follows every text that goes to the terminal, so
// it knows the line the cursor stands on; the readout sits after that
// line's end, and the cursor stays at the end of the line, so that the
// next text starts where it would have without the readout. With VT
// sequences the readout is written and the cursor moved back over it
// ("\x1b[K" erases it); with carriage returns only, the line is rewritten
// with the readout, or with blanks over it, and rewritten once more to put
// the cursor back. Pure: it returns bytes to write and writes nothing.
#ifndef THROVA_REPORT_LIVE_LINE_H
#define THROVA_REPORT_LIVE_LINE_H

#include <string>

#include "platform/platform.h"

namespace throva {

class LiveLine {
 public:
  explicit LiveLine(TerminalKind kind) : kind_(kind) {}

  // What to write ahead of `text` so that it lands on a clean line: the
  // erasure of a readout that is shown, or nothing. Notes `text` as written.
  std::string before_text(const char* text);

  // What shows `readout` in place of what is shown, in a terminal
  // `columns` wide. A readout that does not fit after the open line with a
  // column to spare (the line would wrap) is left out, and one shown is
  // erased. Nothing when the screen already shows it.
  std::string show(const std::string& readout, int columns);

  // What erases a shown readout, or nothing.
  std::string erase();

  bool shown() const { return !shown_.empty(); }
  // The text since the last line end: the line the cursor stands on.
  const std::string& line() const { return line_; }

 private:
  TerminalKind kind_;
  std::string line_;
  std::string shown_;
};

}  // namespace throva

#endif
