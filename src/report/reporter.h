// The reporter: every text a role writes, and every flush. Each role
// (the TCP server worker, the UDP control server, the datagram receiver,
// a client, the driver) holds its own Reporter and hands it what happened;
// phases and helpers print nothing. A line whose end is still to come is
// flushed at once, because a phase or a wait follows it. Each text goes out
// whole through the one shared output stream (report/output_stream), so
// two workers' texts never share a line, and a server's output never
// blocks it; one Reporter belongs to one thread.
#ifndef THROVA_REPORT_REPORTER_H
#define THROVA_REPORT_REPORTER_H

#include <cstdint>
#include <functional>
#include <string>

#include "report/error_note.h"
#include "report/live_view.h"
#include "net/failure_list.h"
#include "platform/outcome.h"
#include "settings/settings.h"

class Reporter {
 public:
  explicit Reporter(const BenchmarkSettings& settings);
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Whether the last text left a line open (no line end yet).
  bool line_open() const { return line_open_; }
  // The line ends written so far (a server counts what a connection adds).
  int line_ends() const { return line_ends_; }

  // A server's phases whose lines are not shown (a connection past its
  // budget of lines): while hushed, the phase texts, rates, notes and
  // failure lines are left out; the lines that end a connection are not.
  void hush(bool hushed) { hushed_ = hushed; }

  // Any role.
  void error_line(const Outcome& failure);  // "<call>: error code N"; nothing without a call
  void error_line(const char* label, int code);
  // A failed lookup of `name`: its error line and a note in words.
  void lookup_error(const char* name, int code);
  void no_memory();          // as perror("malloc()"), on standard error
  void timer_error();        // "Timer error."
  void no_worker_thread();   // "Cannot create additional thread."
  void empty_line();
  void flush();
  // What ended a connection or a phase early, once: the failed call's
  // error line, the silent peer, the phase cut off (`phase` is "Send" or
  // "Receive"), the idle connection given up for a waiting client; nothing
  // for a closed peer or a quiet end. A bound other than the timing's
  // silence or overrun limit (a client waiting for its turn, whose phase
  // has the queue's bound for both) is given as `bound_seconds`.
  void early_end(const Outcome& end, const char* phase, int bound_seconds = 0);
  // A phase's failed calls: "<call>: error code N" for each distinct code,
  // then "<call> failed for N <what>." ("sendto()", "datagrams").
  void failures(const FailureList& list, const char* call, const char* what);

  // The servers.
  void listening(const char* line);     // "TCP server listening."
  void connected(const char* protocol);  // "TCP connection established ... "
  void receiving_from_client(int32_t size);
  void sending_to_client(int32_t size);
  // A server's rate for `total` bytes over `elapsed` units (-1: the clock
  // failed, "Timer error."), and ", cut short" after a phase that ended
  // without its marked block or its count.
  void server_rate(int32_t elapsed, int64_t total, bool completed);
  void invalid_size(uint32_t size);  // the connection ends for it
  void phases_hushed();                // "  Later phases of this connection are not shown."
  void too_many_phases(int most);      // the connection ends for it
  void server_done();                // "Done." on a line of its own

  // The clients.
  void client_connected(const char* protocol);  // "TCP connection established."
  void size_label(int32_t size);                // "Packet size  8k bytes: "
  // A client's rate, or " (failed)" after "Timer error." when the clock
  // failed (`elapsed` -1).
  void client_rate(int32_t elapsed, int64_t total);
  // " Tx, ", or " Tx (waited 9.8 s for the server to read), " after a
  // phase a server that did not read kept past its end.
  void tx_done(double waited_seconds = 0);
  void rx_done();                                   // " Rx." and the line end
  void cut_short(const char* direction);            // " Tx, cut short." and the line end
  void tx_loss(long percent);                       // " (N%) Tx, "
  void rx_loss(long percent);                       // " (N%) Rx." and the line end
  void datagram_too_large();
  // A UDP receive direction in which nothing could arrive: none of this
  // host's datagrams reached the server, so its own had none to follow
  // back (through a NAT none gets in then), and none came. In place of the
  // Rx rate and loss: "Rx not measured: ..." and the line end.
  void rx_not_measured();
  // A UDP server's reply that should have been a count was another
  // command: the run ends.
  void not_a_count(uint32_t command);
  // The server ended the connection before the client's end of the run:
  // "Server ended the connection before the end of the run."
  void server_hung_up();
  void client_done();  // "Done."
  // The arguments a client's scan left unread after its server name, on
  // standard error, in the form of the scanner's own diagnostics.
  void unread_arguments(const char* program, const char* arguments);
  // A doubt about the command line (what it asks for is not what it seems
  // to mean), on standard error in the same form: "<program>: <text>".
  void command_line_doubt(const char* program, const char* text);
  // The interrupt that ends the process: a readout goes, and a line left
  // open is ended, so the shell's prompt starts a line of its own. Safe in
  // a signal handler; writes past stdio.
  static void interrupted();

  // On a terminal only (never in a pipe or a file): a live readout after
  // the open line, redrawn a few times a second, gone before this
  // Reporter's next text or at the scope's end. A timed phase of `seconds`
  // whose bytes so far `bytes` tells (a relaxed load of what its loop
  // publishes), with "waiting for the server" (the client's) or "waiting
  // for the client" (the server's) once no byte has moved for a second;
  // and the waits that can last: for the server to take up a size (busy
  // with another client) and for a UDP phase's count.
  LiveScope client_phase(int seconds, std::function<int64_t()> bytes);
  LiveScope server_phase(int seconds, std::function<int64_t()> bytes);
  LiveScope waiting_for_server();
  LiveScope waiting_for_count();

  // A TCP sending phase held back by THROVA's socket buffers on a path with
  // a real round trip: the note after its result, for the client's Tx
  // ("Tx") or the server's figure ("Figure").
  void window_note(const char* figure, double rtt_ms, int32_t buffer_bytes);

  // Notes after a result: at most NOTES_PER_RESULT of them, the first
  // ones asked for; a result line's start opens the count again.
  static constexpr int NOTES_PER_RESULT = 2;

  // A receiving direction in which this host's own socket buffer dropped
  // datagrams: the note after its result (the server's Receiving line, the
  // client's result line), with their share of the datagrams that reached
  // this host and their number, "about" that where it is an estimate.
  // Nothing when none was dropped.
  void socket_drop_note(double percent, int64_t datagrams, bool estimated);
  // A sending direction whose datagrams this host's own interface dropped
  // (not counted as sent): their share of those handed over, and number.
  void send_drop_note(double percent, int64_t datagrams, bool estimated);
  // A receiving direction whose fragments this host's full reassembly
  // buffer dropped: about how many datagrams they were.
  void reassembly_note(int64_t datagrams);
  // The exact loss of the directions whose whole-number percentage hides
  // part of it (a null direction is left out; both null: nothing).
  struct LossCount {
    double percent;
    int64_t lost, sent;
  };
  void exact_loss_note(const LossCount* tx, const LossCount* rx);
  // Datagrams of `size` bytes that the path carries as `fragments` IP
  // packets each.
  void fragment_note(int32_t size, int fragments, int mtu);

 private:
  void write(const char* text);
  // A note line after a result: a server's follows its open result line,
  // a client's its closed one.
  void note(const char* text);
  // A note within the result's limit.
  void limited_note(const char* text);
  void format(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

  LiveScope live(int seconds, const char* word, std::function<int64_t()> bytes);
  // The note in words after an error line, where its cause is a common one.
  void note_after_error(const char* label, int code);

  UnitMode unit_mode_;
  ErrorPlace place_;  // what error notes name
  Timing timing_;
  bool line_open_ = false;
  std::string open_line_;  // the open line's text so far
  // The open line ends with a sentence of its own (a connection ended):
  // an error line that follows goes on a line of its own.
  bool sentence_open_ = false;
  int line_ends_ = 0;
  bool hushed_ = false;
  int notes_ = 0;  // notes since the last result line began
  bool live_;  // standard output is a terminal that shows readouts
};

#endif
