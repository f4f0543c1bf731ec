// The reporter: every role's texts in one place.
#include "report/reporter.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <string>

#include "report/output_stream.h"
#include "report/result_text.h"
#include "net/test_buffer.h"
#include "platform/platform.h"

namespace {

// Whether the process's last text on standard output left its line open,
// for the interrupt (any Reporter, any thread; a lock-free flag).
std::atomic<bool> output_line_open{false};

// 9890000 as "9,890,000".
std::string with_thousands(int64_t n) {
  // Commas go in from the right, so the positions still to come are not shifted: for "9890000"
  // they land at 4, then 1. Three digits or fewer get none.
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// An estimate to three significant digits: 9891055 as 9890000.
int64_t to_three_digits(int64_t n) {
  // The scale grows until at most three digits stay in front of it: for 9891055 it reaches 10000,
  // which leaves 989. Below 1000 it stays 1 and the number comes back unchanged.
  int64_t scale = 1;
  while (n / scale >= 1000) scale *= 10;
  // Adding half the scale rounds to nearest: 9891055 + 5000, divided by 10000, is 989, times 10000
  // is 9890000. A round-up may carry: 9995 gives 10000.
  return (n + scale / 2) / scale * scale;
}

}  // namespace

Reporter::Reporter(const BenchmarkSettings& settings)
    : unit_mode_(settings.unit_mode),
      place_(error_place(settings)),
      timing_(settings.timing),
      live_(live_terminal()) {}

// The output stream is handed this object's address with each text, so it has to hear when that
// address goes out of use.
Reporter::~Reporter() { output_released(this); }

// The normal path for text on standard output, and where the line state is kept. Output that goes
// around it leaves line_open_, open_line_ and line_ends_ out of step.
void Reporter::write(const char* text) {
  // open_line_ must still hold the line as it stood before this text: the stream restates it when
  // another writer has ended the line in between. So it is updated only further down.
  output_text(this, open_line_, text, live_);
  const size_t length = std::strlen(text);
  // An empty text changes nothing on the line, so the flag keeps its value.
  if (length > 0) line_open_ = text[length - 1] != '\n';
  // Relaxed order is enough, as the flag guards no other data.
  output_line_open.store(line_open_, std::memory_order_relaxed);
  for (size_t i = 0; i < length; ++i) line_ends_ += text[i] == '\n' ? 1 : 0;
  // Only what follows the last line end is still open: "\nDone.\n" leaves an empty open line,
  // while a text without a line end adds to the one before.
  const char* last_end = std::strrchr(text, '\n');
  if (last_end != nullptr) {
    open_line_.assign(last_end + 1);
  } else {
    open_line_ += text;
  }
  // Each text clears this, so a method that ends with a sentence must set it after its format()
  // call, not before.
  sentence_open_ = false;
}

// Texts are cut at 511 characters, so one that closes its line has to fit whole for its line end
// to go out.
void Reporter::format(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  write(text);
}

void Reporter::error_line(const Outcome& failure) {
  if (failure.call != nullptr) error_line(failure.call, failure.error);
}

void Reporter::error_line(const char* label, int code) {
  // The flag picks the format before write() clears it. After "Peer silent for 60 seconds,
  // connection ended." the error takes a new line; on other open lines it goes straight on.
  format(sentence_open_ ? "\n%s: error code %d\n" : "%s: error code %d\n", label, code);
  note_after_error(label, code);
}

void Reporter::note_after_error(const char* label, int code) {
  // An empty string means that there is no note for this label and cause, and the error line
  // stands alone.
  const std::string text = error_note(place_, label, socket_error_cause(code));
  if (!text.empty()) note(text.c_str());
}

void Reporter::lookup_error(const char* name, int code) {
  // Lookup codes are numbered apart from socket errors, so this goes through lookup_error_cause()
  // and not through error_line().
  format("gethostbyname(): error code %d\n", code);
  note(lookup_note(name, lookup_error_cause(code)).c_str());
}

void Reporter::no_memory() {
  // The C standard doesn't require malloc() to set errno, and perror() with errno 0 would name no
  // error.
  if (errno == 0) errno = ENOMEM;
  std::perror("malloc()");
}

void Reporter::timer_error() { write("Timer error.\n"); }


void Reporter::no_worker_thread() {
  write("Cannot create additional thread.\n");
  flush();
}

void Reporter::empty_line() { write("\n"); }

void Reporter::flush() { std::fflush(stdout); }

void Reporter::early_end(const Outcome& end, const char* phase, int bound_seconds) {
  // With no default label, a compiler that checks enum switches can point out an Ending added
  // later.
  switch (end.ending) {
    case Ending::Failed:
      error_line(end);
      break;
    case Ending::PeerSilent:
      // A bound of 0 falls back to the timing's limit: with silence_seconds 7 the text says 7,
      // with a bound of 180 it says 180.
      format("\nPeer silent for %d seconds, connection ended.",
             bound_seconds > 0 ? bound_seconds : timing_.silence_seconds);
      sentence_open_ = true;
      break;
    case Ending::PastDeadline:
      format("\n%s phase still running %d seconds after its end, connection ended.", phase,
             bound_seconds > 0 ? bound_seconds : timing_.overrun_seconds);
      sentence_open_ = true;
      break;
    case Ending::GivenUp:
      format("\nIdle for %d seconds while another client waits, connection ended.",
             timing_.queued_idle_seconds);
      sentence_open_ = true;
      break;
    case Ending::Moved:
    case Ending::Short:
    case Ending::PeerClosed:
    case Ending::Refused:
    case Ending::NoRoom:
      break;
  }
}

void Reporter::failures(const FailureList& list, const char* call, const char* what) {
  if (hushed_) return;
  // One line for each distinct code, while the closing line has the sum of all calls: codes 90, 9
  // and 90 with 1000, 126 and 1 calls give two lines and 1127. Notes that follow these lines don't
  // use up the result's limit.
  for (int i = 0; i < list.kinds; ++i) error_line(call, list.codes[i]);
  if (list.count > 0) format("%s failed for %u %s.\n", call, list.count, what);
}

void Reporter::listening(const char* line) { format("%s\n", line); }

void Reporter::connected(const char* protocol) { format("%s connection established ... ", protocol); }

void Reporter::receiving_from_client(int32_t size) {
  // Reset ahead of the hushed check, so that no count carries over from an earlier result.
  notes_ = 0;
  if (hushed_) return;
  format("\nReceiving from client, packet size %s ... ", format_block_size(size).c_str());
}

void Reporter::sending_to_client(int32_t size) {
  notes_ = 0;
  if (hushed_) return;
  format("\nSending to client, packet size %s ... ", format_block_size(size).c_str());
}

void Reporter::server_rate(int32_t elapsed, int64_t total, bool completed) {
  if (hushed_) return;
  if (elapsed == -1) {
    timer_error();
  } else {
    // Time counts in units of 1/1024 second: 100 bytes over 2048 units is 50 Byte/s.
    write(rate_text(total, elapsed, unit_mode_).c_str());
  }
  if (!completed) write(", cut short");
  flush();
}

void Reporter::invalid_size(uint32_t size) {
  format("\nInvalid packet size %u, connection ended.", size);
  sentence_open_ = true;
}

// Not subject to hushed_, so it shows whether hush() is called before or after it. The line stays
// open until the next text.
void Reporter::phases_hushed() { write("\n  Later phases of this connection are not shown."); }

void Reporter::too_many_phases(int most) {
  format("\nMore than %d phases asked for, connection ended.", most);
  sentence_open_ = true;
}

void Reporter::server_done() { write("\nDone.\n"); }

void Reporter::client_connected(const char* protocol) {
  format("\n%s connection established.\n", protocol);
}

void Reporter::size_label(int32_t size) {
  notes_ = 0;
  format("Packet size %s bytes: ", format_block_size(size).c_str());
}

void Reporter::client_rate(int32_t elapsed, int64_t total) {
  if (elapsed == -1) {
    timer_error();
    write(" (failed)");
    return;
  }
  write(rate_text(total, elapsed, unit_mode_).c_str());
}

void Reporter::tx_done(double waited_seconds) {
  if (waited_seconds > 0) {
    format(" Tx (waited %.1f s for the server to read), ", waited_seconds);
  } else {
    write(" Tx, ");
  }
}

void Reporter::rx_done() { write(" Rx.\n"); }

void Reporter::cut_short(const char* direction) { format(" %s, cut short.\n", direction); }

void Reporter::tx_loss(long percent) { format(" (%ld%%) Tx, ", percent); }

void Reporter::rx_loss(long percent) { format(" (%ld%%) Rx.\n", percent); }

void Reporter::datagram_too_large() {
  format("no datagram carries more than %d bytes over IPv4, none sent.\n",
         static_cast<int>(LARGEST_DATAGRAM_SIZE));
}

void Reporter::rx_not_measured() {
  write("Rx not measured: none of ours reached the server.\n");
}

void Reporter::not_a_count(uint32_t command) {
  format(" the server replied command %u instead of a count, run ended.\n", command);
}

void Reporter::server_hung_up() { write("Server ended the connection before the end of the run.\n"); }

void Reporter::client_done() { write("Done.\n"); }

void Reporter::unread_arguments(const char* program, const char* arguments) {
  // Standard error bypasses write(), so the line state of standard output stays as it was.
  std::fprintf(stderr, "%s: ignoring arguments after the server name: %s (options go before it)\n",
               program, arguments);
}

void Reporter::command_line_doubt(const char* program, const char* text) {
  std::fprintf(stderr, "%s: %s\n", program, text);
}

// Static, as a signal handler has no Reporter at hand; that is why the open line is read from the
// process-wide flag. The readout goes first, so that the line end follows the real text.
void Reporter::interrupted() {
  live_interrupted();
  if (output_line_open.load(std::memory_order_relaxed)) write_stdout_now("\n", 1);
}

void Reporter::window_note(const char* figure, double rtt_ms, int32_t buffer_bytes) {
  if (hushed_) return;
  // At most one buffer can be under way per round trip: 131072 bytes in 50 ms is 2621440 bytes a
  // second, or 2.50 MByte/s. The round trip must be above zero.
  const double window_rate = buffer_bytes / (rtt_ms / 1000) / 1048576;
  char text[256];
  std::snprintf(text, sizeof text,
                "%s limited by THROVA's %d KiB socket buffers at a %.1f ms round trip: at most "
                "%.2f MByte/s.",
                figure, buffer_bytes / 1024, rtt_ms, window_rate);
  limited_note(text);
}

// Either form leaves the line as it found it, open or closed, so a second note takes the same form
// as the first.
void Reporter::note(const char* text) { format(line_open_ ? "\n  %s" : "  %s\n", text); }

// Whatever `bytes` refers to must stay valid until the returned scope ends, since the readout
// calls it while the phase runs.
LiveScope Reporter::live(int seconds, const char* word, std::function<int64_t()> bytes) {
  if (!live_ || hushed_) return LiveScope();  // a hushed phase shows no readout either
  LiveSource source;
  source.phase_seconds = seconds;
  source.word = word;
  source.bytes = std::move(bytes);
  source.mode = unit_mode_;
  return LiveScope(live_start(this, std::move(source)));
}

LiveScope Reporter::client_phase(int seconds, std::function<int64_t()> bytes) {
  return live(seconds, "waiting for the server", std::move(bytes));
}

LiveScope Reporter::server_phase(int seconds, std::function<int64_t()> bytes) {
  return live(seconds, "waiting for the client", std::move(bytes));
}

// Zero seconds and no byte source make this a plain wait, without a phase length or a count to
// show.
LiveScope Reporter::waiting_for_server() { return live(0, "waiting for the server", nullptr); }

LiveScope Reporter::waiting_for_count() { return live(0, "waiting for the count", nullptr); }

namespace {

// A share of datagrams for a note: "0.14%", "11.1%", "<0.01%".
std::string share_text(double percent) {
  char share[32];
  // Two decimals would show a share such as 0.004 as "0.00%", which reads as no loss.
  if (percent < 0.01) {
    std::snprintf(share, sizeof share, "<0.01%%");
  } else {
    // The unrounded value decides the decimals: 0.4567 gives "0.46%", 25.1149 gives "25.1%", and
    // 0.996 gives "1.00%".
    std::snprintf(share, sizeof share, percent < 1 ? "%.2f%%" : "%.1f%%", percent);
  }
  return share;
}

// A count of datagrams for a note, "about" it to three digits where it is
// an estimate.
std::string count_text(int64_t datagrams, bool estimated) {
  return estimated ? "about " + with_thousands(to_three_digits(datagrams)) : with_thousands(datagrams);
}

}  // namespace

void Reporter::socket_drop_note(double percent, int64_t datagrams, bool estimated) {
  // Leaving here also keeps an empty note from taking one of the result's places.
  if (datagrams <= 0) return;
  // The joined string is a temporary that lives until the whole call has returned, so its c_str()
  // stays valid throughout.
  limited_note((share_text(percent) + " of arrivals (" + count_text(datagrams, estimated) +
                ") were dropped by this host's own full receive buffer.")
                   .c_str());
}

void Reporter::send_drop_note(double percent, int64_t datagrams, bool estimated) {
  if (datagrams <= 0) return;
  limited_note((share_text(percent) + " of the datagrams (" + count_text(datagrams, estimated) +
                ") were dropped by this host's send queue, not sent.")
                   .c_str());
}

void Reporter::reassembly_note(int64_t datagrams) {
  if (datagrams <= 0) return;
  // Passed as an estimate, so the number is rounded and gets "about".
  limited_note(("Fragments of " + count_text(datagrams, true) +
                " datagrams were dropped by this host's full reassembly buffer.")
                   .c_str());
}

void Reporter::exact_loss_note(const LossCount* tx, const LossCount* rx) {
  if (tx == nullptr && rx == nullptr) return;
  char text[256];
  const auto part = [](const char* direction, const LossCount& c) {
    char piece[96];
    // The percentage is printed as the caller worked it out, not derived again from the counts:
    // 0.808 with 57 of 7054 gives "0.81% (57 of 7,054)".
    std::snprintf(piece, sizeof piece, "%s %.2f%% (%s of %s)", direction, c.percent,
                  with_thousands(c.lost).c_str(), with_thousands(c.sent).c_str());
    return std::string(piece);
  };
  if (tx != nullptr && rx != nullptr) {
    std::snprintf(text, sizeof text, "Loss: %s, %s.", part("Tx", *tx).c_str(),
                  part("Rx", *rx).c_str());
  } else {
    std::snprintf(text, sizeof text, "Loss: %s.",
                  tx != nullptr ? part("Tx", *tx).c_str() : part("Rx", *rx).c_str());
  }
  limited_note(text);
}

void Reporter::fragment_note(int32_t size, int fragments, int mtu) {
  // Sizes come padded for columns, as " 1k", so the note starts at the first character that is not
  // a space. The string needs a name because the text is read from inside it.
  const std::string label = format_block_size(size);
  char text[160];
  std::snprintf(text, sizeof text,
                "%s datagrams cross this path as %d IP fragments (MTU %d): a lost fragment loses "
                "its datagram.",
                label.c_str() + label.find_first_not_of(' '), fragments, mtu);
  limited_note(text);
}

// The first callers win, so a role should ask for its most important notes first: after an exact
// loss and a fragment note, a send drop note is left out until the next result begins. Hushed
// notes are not counted.
void Reporter::limited_note(const char* text) {
  if (hushed_ || notes_ >= NOTES_PER_RESULT) return;
  ++notes_;
  note(text);
}
