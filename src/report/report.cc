// What every role reports.
#include "report/report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "report/note_text.h"

namespace throva {

namespace {

// A bound in the seconds the texts name: whole (every bound of a run, and
// one the caller names in seconds), or to the millisecond (a test's
// shorter ones).
struct Seconds {
  // Room for the longest whole-second text, a sign and 16 digits, with its terminator.
  char text[24];
};
// Whole seconds print without a fraction, 7000 as "7"; others get three significant digits, 250 as
// "0.25" and 1500 as "1.5". The text is returned by value, so a caller may use .text of the
// temporary only within the same full expression.
Seconds seconds_of(int64_t ms) {
  Seconds s;
  if (ms % 1000 == 0) {
    std::snprintf(s.text, sizeof s.text, "%lld", static_cast<long long>(ms / 1000));
  } else {
    std::snprintf(s.text, sizeof s.text, "%.3g", static_cast<double>(ms) / 1000);
  }
  return s;
}
// A positive bound_seconds replaces the timing's own limit: 180 gives "180", while 0 falls back to
// ms. The product is taken in 64 bits so a large bound can't overflow int.
Seconds bound_or(int bound_seconds, int64_t ms) {
  return seconds_of(bound_seconds > 0 ? bound_seconds * int64_t{1000} : ms);
}

}  // namespace

Report::Report(const BenchmarkSettings& settings, LinePrinter& printer)
    : Report(settings, printer, nullptr) {}

// The unit mode and the timing are copied here, while settings_ stays a reference: a later change
// to the settings reaches the error notes but not the units or bounds. The two words are kept as
// bare pointers, so their strings must outlive the report.
Report::Report(const BenchmarkSettings& settings, LinePrinter& printer, const char* stalled_word,
               const char* arrival_lead)
    : unit_mode_(settings.unit_mode),
      timing_(settings.timing),
      line_(printer),
      settings_(settings),
      stalled_word_(stalled_word),
      arrival_lead_(arrival_lead) {}

// Whatever is printed here ends the state closing_sentence leaves behind, so only an error line
// that directly follows such a sentence starts with a line end.
void Report::write(const char* text) {
  line_.print(text);
  sentence_open_ = false;
}

void Report::format(const char* format, ...) {
  // Longer text is cut to 511 characters, and notes pass through here too. Error and lookup lines
  // go straight to write and have no such limit.
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  write(text);
}

void Report::closing_sentence(const char* text) {
  format("\n%s", text);
  // Set after format, whose write has just cleared it.
  sentence_open_ = true;
}

void Report::error_line(const Outcome& failure) {
  if (failure.call != Call::None) error_line(failure.call, failure.error);
}

void Report::error_line(Call call, int code) {
  // The line and its note go out in one text: another worker's error line
  // (the other port's bind) never comes between them.
  std::string text = sentence_open_ ? "\n" : "";
  text += std::string(call_text(call)) + ": error code " + std::to_string(code) + "\n";
  const std::string words = error_note(error_place(settings_), call, socket_error_cause(code));
  if (!words.empty()) text += "  " + words + "\n";
  write(text.c_str());
}

void Report::lookup_error(const char* name, int code) {
  write(("gethostbyname(): error code " + std::to_string(code) + "\n  " +
         lookup_note(name, lookup_error_cause(code)) + "\n")
            .c_str());
}

void Report::no_memory() {
  // The C standard doesn't require malloc to set errno, and perror with 0 would name no error at
  // all.
  if (errno == 0) errno = ENOMEM;
  std::perror("malloc()");
}

void Report::timer_error() { write("Timer error.\n"); }

void Report::no_worker_thread() {
  write("Cannot create additional thread.\n");
  flush();
}

void Report::empty_line() { write("\n"); }

void Report::flush() { line_.flush(); }

void Report::connection_ended(const Outcome& end, int bound_seconds) {
  char sentence[128];
  // The server gave the connection up for a client that waits.
  const auto while_waiting = [&](const char* what, int64_t ms) {
    // With "Idle for" and 4000 ms this gives "Idle for 4 seconds while another client waits,
    // connection ended."
    std::snprintf(sentence, sizeof sentence,
                  "%s %s seconds while another client waits, connection ended.", what,
                  seconds_of(ms).text);
    closing_sentence(sentence);
  };
  // There is no default label, so a compiler that warns of unhandled enumerators points here when
  // Ending gains one.
  switch (end.ending) {
    case Ending::Failed: error_line(end); break;
    case Ending::PeerSilent:
      std::snprintf(sentence, sizeof sentence, "Peer silent for %s seconds, connection ended.",
                    bound_or(bound_seconds, timing_.silence_ms).text);
      closing_sentence(sentence);
      break;
    case Ending::GivenUp: while_waiting("Idle for", timing_.queued_idle_ms); break;
    case Ending::QuietPhase: while_waiting("Phase quiet for", timing_.queued_quiet_ms); break;
    case Ending::RanLong: while_waiting("Connection ran", timing_.connection_ms); break;
    case Ending::PastDeadline:  // a phase's alone: phase_ended
    case Ending::Moved:
    case Ending::Short:
    case Ending::PeerClosed:
    case Ending::Refused:
    case Ending::NoRoom: break;
  }
}

// bound_seconds stands in for whichever limit the ending names: the overrun limit for
// PastDeadline, the silence limit for PeerSilent. PastDeadline must be handled here, since
// connection_ended prints nothing for it.
void Report::phase_ended(const Outcome& end, Direction direction, int bound_seconds) {
  if (end.ending != Ending::PastDeadline) return connection_ended(end, bound_seconds);
  char sentence[128];
  std::snprintf(sentence, sizeof sentence,
                "%s phase still running %s seconds after its end, connection ended.",
                direction == Direction::Send ? "Send" : "Receive",
                bound_or(bound_seconds, timing_.overrun_ms).text);
  closing_sentence(sentence);
}

void Report::datagram_failures(const FailureList& list, Direction direction) {
  if (hushed_) return;
  const bool sending = direction == Direction::Send;
  const Call call = sending ? Call::SendTo : Call::RecvFrom;
  // One line for each distinct code, then the total over all of them: code 90 1001 times and code
  // 9 126 times give two lines and "failed for 1127 datagrams".
  for (int i = 0; i < list.kinds; ++i) error_line(call, list.codes[i]);
  if (list.count > 0)
    format("%s failed for %u %s.\n", call_text(call), list.count, sending ? "datagrams" : "calls");
}

void Report::socket_drop_note(double percent, int64_t datagrams, bool estimated) {
  // Returning before limited_note keeps an empty result from using up one of the notes allowed;
  // the other drop notes do the same.
  if (datagrams <= 0) return;
  limited_note((share_text(percent) + " of arrivals (" + count_text(datagrams, estimated) +
                ") were dropped by this host's own full receive buffer.")
                   .c_str());
}

void Report::send_drop_note(double percent, int64_t datagrams, bool estimated) {
  if (datagrams <= 0) return;
  limited_note((share_text(percent) + " of the datagrams (" + count_text(datagrams, estimated) +
                ") were dropped by this host's send queue, not sent.")
                   .c_str());
}

void Report::reassembly_note(int64_t datagrams) {
  if (datagrams <= 0) return;
  // The count is always worded as an estimate, so a single one reads "about 1 datagram were".
  limited_note(("Fragments of " + count_text(datagrams, true) +
                (datagrams == 1 ? " datagram were" : " datagrams were") +
                " dropped by this host's full reassembly buffer.")
                   .c_str());
}

void Report::arrival_note(uint32_t reordered, uint32_t duplicates, double jitter_ms) {
  if (!arrival_note_due(reordered, duplicates, jitter_ms)) return;
  limited_note(arrival_text(arrival_lead_, reordered, duplicates, jitter_ms).c_str());
}

// Passes on the kinds whose text is the same for every role. The rest print nothing here and use
// none of the limit, so a role has to handle its own kinds itself.
void Report::shared_note(const ResultNote& n) {
  switch (n.kind) {
    case NoteKind::SendDrops:
      return send_drop_note(n.drops.percent, n.drops.datagrams, n.drops.estimated);
    case NoteKind::SocketDrops:
      return socket_drop_note(n.drops.percent, n.drops.datagrams, n.drops.estimated);
    case NoteKind::Reassembly: return reassembly_note(n.drops.datagrams);
    case NoteKind::Arrivals:
      return arrival_note(n.arrivals.reordered, n.arrivals.duplicates, n.arrivals.jitter_ms);
    case NoteKind::ExactLoss:  // a role's own
    case NoteKind::Window:
    case NoteKind::Retransmits:
    case NoteKind::QueueRefusal:
    case NoteKind::Fragments: break;
  }
}

void Report::unread_arguments(const char* program, const char* arguments) {
  // Goes directly to standard error, past the line printer, so it neither ends an open line nor
  // clears sentence_open_.
  std::fprintf(stderr, "%s: ignoring arguments after the server name: %s (options go before it)\n",
               program, arguments);
}

void Report::command_line_doubt(const char* program, const char* text) {
  std::fprintf(stderr, "%s: %s\n", program, text);
}

// The text is passed as an argument, not as the format, because notes hold percent signs such as
// "25.1% of arrivals".
void Report::note(const char* text) { format(line_open() ? "\n  %s" : "  %s\n", text); }

void Report::limited_note(const char* text) {
  // Only a printed note is counted. After three, later ones are dropped until result_begins resets
  // the count, so the order in which notes are asked for decides which are seen.
  if (hushed_ || notes_ >= NOTES_PER_RESULT) return;
  ++notes_;
  note(text);
}

LiveScope Report::readout(int seconds, const char* word, std::function<int64_t()> bytes) {
  if (!line_.live() || hushed_) return LiveScope();  // a hushed phase shows no readout either
  LiveSource source;
  source.phase_seconds = seconds;
  source.word = word;
  // The callable is kept for the readout's life, so what it refers to must outlive the returned
  // scope.
  source.bytes = std::move(bytes);
  source.mode = unit_mode_;
  return line_.readout(std::move(source));
}

LiveScope Report::phase_readout(int seconds, std::function<int64_t()> bytes) {
  // A report made with the public constructor has a null stalled word.
  return readout(seconds, stalled_word_, std::move(bytes));
}

}  // namespace throva
