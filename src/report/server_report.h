// A server worker's report: its listening line, each connection from
// "TCP connection established ... " to "Done.", and each phase's line,
// figure and notes. It owns the connection's budget of phases and lines
// (report/connection_budget): it counts the lines it writes, knows how
// many each kind of phase may print, and once a connection's phases would
// print more it says so once and hushes them. One per server worker, in
// its thread.
#ifndef THROVA_REPORT_SERVER_REPORT_H
#define THROVA_REPORT_SERVER_REPORT_H

#include <cstdint>

#include "report/connection_budget.h"
#include "report/report.h"

namespace throva {

// A phase a client asks a server for, by what it prints: a direction's
// line, figure and notes, or nothing (a UDP count request that answers no
// announcement).
enum class ServerPhase { Silent, Receiving, Sending };

class ServerReport : public Report {
 public:
  ServerReport(const BenchmarkSettings& settings, Protocol protocol,
               LinePrinter& printer = LinePrinter::standard_output());

  void listening();  // "TCP server listening."
  // A connection begins: "TCP connection established ... ", its budget
  // whole again.
  void connected();
  // A phase is about to begin. Returns false when the connection has run
  // all its phases ("More than 64 phases asked for, connection ended.");
  // the first phase past its budget of lines says "  Later phases of this
  // connection are not shown.", and it and every later one is hushed.
  bool phase_begins(ServerPhase phase);
  // The phase's line: "Receiving from client, packet size  1k ... " or
  // "Sending to client, ...".
  void phase_line(Direction direction, int32_t size);
  // The phase measured, then its notes: why it ended early where that
  // is still to be said, its figure (when its clock failed, "Timer
  // error."), and ", cut short" after a phase that ended without its
  // marked block or its count.
  void result(const DirectionResult& result);
  void invalid_size(uint32_t size);  // the connection ends for it
  // The connection is over: "Done." on a line of its own; the next one's
  // phases are shown again.
  void done();

 private:
  // A TCP sending phase held back by THROVA's socket buffers on a path
  // with a real round trip: the note after the figure.
  void window_note(double rtt_ms, int32_t buffer_bytes);
  // A TCP sending phase that sent `segments` of its `sent` data segments
  // again: "Retransmitted 12 of 4,321 segments (0.28%)." Nothing where
  // none was sent again or nothing is known (negative, or none sent).
  void retransmit_note(int64_t segments, int64_t sent);
  // A UDP sending phase that sent nothing: this host's queue refused every
  // datagram, with `fragments` more than 1 where they are more than it
  // holds.
  void queue_refusal_note(int fragments);
  // A result's note, in a server's words.
  void say_note(const ResultNote& note);
  // The most line ends a phase of that kind prints when shown.
  int most_lines(ServerPhase phase) const;

  Protocol protocol_;
  ConnectionBudget budget_;
  int lines_counted_ = 0;  // the line ends written when the budget last counted
};

}  // namespace throva

#endif
