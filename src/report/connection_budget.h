// What one connection may add to a server, whatever its peer sends: at most
// CONNECTION_PHASES phases, and at most CONNECTION_LINES lines of output.
// A real client's run (twelve phases, and a line or two more for notes and
// failures) is shown whole. A connection whose phases would print more has
// its later phases run without their lines (one line says so), and a
// request for a phase past the last ends it with one line. A budget
// belongs to the one worker serving its connection.
#ifndef THROVA_REPORT_CONNECTION_BUDGET_H
#define THROVA_REPORT_CONNECTION_BUDGET_H

namespace throva {

constexpr int CONNECTION_PHASES = 64;
constexpr int CONNECTION_LINES = 40;
// Kept back from the phases for the lines that can follow them: the one
// saying later phases are not shown, an error line and the line ending the
// connection (a failure, silence, a cut-off, the phase bound), and the
// server's "\nDone.\n" and listening line.
constexpr int CLOSING_LINES = 6;
constexpr int PHASE_LINES = CONNECTION_LINES - CLOSING_LINES;

// Lines are counted as the line ends a shown phase printed, so that a
// phase that printed nothing (a count request answering no announcement)
// takes none.
class ConnectionBudget {
 public:
  // A phase that prints at most `most_lines` line ends when shown is about
  // to begin. Returns false when the connection has run all its phases.
  // Once a phase is not shown, no later one is.
  bool begin_phase(int most_lines);
  // Whether the phase begun last shows its lines.
  bool shown() const { return shown_; }
  // Whether that phase is the first not shown: its caller says so.
  bool just_hushed() const { return just_hushed_; }
  // Line ends a shown phase printed (its text, notes, failures).
  void add_lines(int lines) { lines_ += lines; }

  int phases() const { return phases_; }
  int lines() const { return lines_; }

 private:
  int phases_ = 0;
  int lines_ = 0;
  bool shown_ = true;
  bool just_hushed_ = false;
};

}  // namespace throva

#endif
