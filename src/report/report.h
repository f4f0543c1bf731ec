// A report: the events of one role, each turned into its text on the line
// printer (report/line_printer). This file holds what every role says (an
// error line, a connection or a phase that ended early and why, the
// failed calls of a phase, the notes on what this host itself dropped);
// client_report and server_report add each kind of role's own. The
// datagram receiver uses this one; the driver's start-up texts go on the
// client's report it then hands to the client it runs. Phases and helpers
// print nothing: they return what happened, and the role hands it here. A
// line whose end is still to come shows at once, because a phase or a
// wait follows it. A report belongs to one thread.
#ifndef THROVA_REPORT_REPORT_H
#define THROVA_REPORT_REPORT_H

#include <cstdint>
#include <functional>
#include <string>

#include "platform/failure_list.h"
#include "platform/outcome.h"
#include "report/direction_result.h"
#include "report/error_note.h"
#include "report/line_printer.h"
#include "settings/settings.h"

namespace throva {

// The benchmark a connection belongs to.
enum class Protocol { Tcp, Udp };

class Report {
 public:
  // `settings` outlive the report: an error note names the addresses
  // they hold when it is written (the driver's report is made before the
  // server's name is resolved).
  explicit Report(const BenchmarkSettings& settings,
                  LinePrinter& printer = LinePrinter::standard_output());
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // "<call>: error code N", and after it, where its cause is a common one,
  // a note in words: both in one write. Nothing without a call.
  void error_line(const Outcome& failure);
  void error_line(Call call, int code);
  // A failed lookup of `name`: its error line and a note in words.
  void lookup_error(const char* name, int code);
  void no_memory();         // as perror("malloc()"), on standard error
  void timer_error();       // "Timer error."
  void no_worker_thread();  // "Cannot create additional thread."
  void empty_line();
  void flush();
  // What ended a connection between phases, once: the failed call's error
  // line, the silent peer, the idle connection given up for a waiting
  // client; nothing for a closed peer or a quiet end. A bound other than
  // the timing's silence limit (a client waiting for its turn) is given as
  // `bound_seconds`.
  void connection_ended(const Outcome& end, int bound_seconds = 0);
  // What ended a phase of `direction` early: as connection_ended, and the
  // phase cut off past its overrun limit ("Send phase still running ...").
  void phase_ended(const Outcome& end, Direction direction, int bound_seconds = 0);
  // A datagram phase's failed calls: "<call>: error code N" for each
  // distinct code, then "sendto() failed for N datagrams." (sending) or
  // "recvfrom() failed for N calls." (receiving).
  void datagram_failures(const FailureList& list, Direction direction);

  // The notes after a result: at most NOTES_PER_RESULT of them, the first
  // ones asked for; a result line's start opens the count again.
  static constexpr int NOTES_PER_RESULT = 3;

  // Whether a receiving direction's arrivals make a note: any out of
  // order or twice, or a jitter of 0.01 ms or more.
  static bool arrival_note_due(uint32_t reordered, uint32_t duplicates, double jitter_ms) {
    return reordered > 0 || duplicates > 0 || jitter_ms >= 0.01;
  }

  // The arguments a client's scan left unread after its server name, on
  // standard error, in the form of the scanner's own diagnostics.
  void unread_arguments(const char* program, const char* arguments);
  // A doubt about the command line (what it asks for is not what it seems
  // to mean), on standard error in the same form: "<program>: <text>".
  void command_line_doubt(const char* program, const char* text);

  // On a terminal only (never in a pipe or a file): a live readout of a
  // timed phase of `seconds` whose bytes so far `bytes` tells (a relaxed
  // load of what its loop publishes; report/live_progress), after the open
  // line until this report's next text or the scope's end, with the
  // report's word ("waiting for the server") once no byte has moved for a
  // second.
  LiveScope phase_readout(int seconds, std::function<int64_t()> bytes);

 protected:
  // `stalled_word`: what a phase's readout says once its bytes stop;
  // `arrival_lead`: what the arrival note begins with.
  Report(const BenchmarkSettings& settings, LinePrinter& printer, const char* stalled_word,
         const char* arrival_lead = "");

  void write(const char* text);
  void format(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  // A sentence that ends a connection, on a line of its own after the
  // open one: an error line that follows goes on a line of its own too.
  void closing_sentence(const char* text);
  // A note line after a result: after an open result line (a server's) it
  // begins a line, after a closed one (a client's) it ends its own.
  void note(const char* text);
  // A note within the result's limit; none while hushed.
  void limited_note(const char* text);
  // A result line begins: its notes are counted afresh.
  void result_begins() { notes_ = 0; }
  // A note of a kind every role gives (a host's own drops, the arrivals),
  // within the result's limit.
  void shared_note(const ResultNote& note);
  bool line_open() const { return line_.line_open(); }
  int line_ends() const { return line_.line_ends(); }
  LiveScope readout(int seconds, const char* word, std::function<int64_t()> bytes);

  UnitMode unit_mode_;
  Timing timing_;
  // A server's phases whose lines are not shown (a connection past its
  // budget of lines): their texts, rates, notes, failure lines and
  // readouts are left out; the lines that end a connection are not.
  bool hushed_ = false;

 private:
  // A receiving direction in which this host's own socket buffer dropped
  // datagrams: their share of the datagrams that reached this host and
  // their number, "about" that where it is an estimate. Nothing when none
  // was dropped.
  void socket_drop_note(double percent, int64_t datagrams, bool estimated);
  // A sending direction whose datagrams this host's own interface dropped
  // (not counted as sent): their share of those handed over, and number.
  void send_drop_note(double percent, int64_t datagrams, bool estimated);
  // A receiving direction whose fragments this host's full reassembly
  // buffer dropped: about how many datagrams they were.
  void reassembly_note(int64_t datagrams);
  // A receiving direction's numbered datagrams: their jitter, and those
  // that came out of order or twice; nothing where none did and the
  // jitter is below 0.01 ms.
  void arrival_note(uint32_t reordered, uint32_t duplicates, double jitter_ms);

  LinePrinter::Writer line_;
  const BenchmarkSettings& settings_;  // what error notes name
  const char* stalled_word_;
  const char* arrival_lead_;
  // The open line ends with a sentence that ended a connection.
  bool sentence_open_ = false;
  int notes_ = 0;  // notes since the last result line began
};

}  // namespace throva

#endif
