// The line printer: the one owner of standard output. Every text the
// program writes there goes through it, whole, under its one lock. It knows
// the line the output stands on and which writer left it open: a line one
// writer left open is ended before another writer's text, and restated when
// its owner goes on with it, so two workers' texts never share a line. On a
// terminal it draws the live readouts after the open line
// (report/live_view) from a display thread of its own, and erases them
// before any text. In a server it never blocks, on a terminal too: a text
// that cannot be written at once (a pipe or a socket nobody reads, a
// terminal stopped or not read) is dropped with the rest of its line, the
// dropped lines are counted, and once output can be written again one line
// says how many; a text a terminal took only a part of is finished before
// anything else, and a readout that finds no room is not drawn. Tests hand
// a printer their own Sink in place of standard output. Everything here is
// thread-safe; a Writer belongs to one thread.
#ifndef THROVA_REPORT_LINE_PRINTER_H
#define THROVA_REPORT_LINE_PRINTER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "report/live_view.h"

namespace throva {

// Where a printer's bytes go: standard output, or a test's own.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes `bytes` whole, waiting for room; `open`: they leave a line open,
  // which must show now.
  virtual void write(const std::string& bytes, bool open) = 0;
  // Writes of `length` bytes what goes at once without waiting: all of
  // them, or none where there is no room for all (a pipe), or a part (a
  // terminal). Returns how many went.
  virtual size_t write_if_room(const char* text, size_t length) = 0;
  // Hands on whatever is held back.
  virtual void flush() {}
  // The terminal it is (None: a pipe, a file or a test), and its width.
  virtual TerminalKind terminal() const { return TerminalKind::None; }
  virtual int columns() const { return 0; }
};

class LiveScope;

class LinePrinter {
 public:
  // A printer writing to `sink`, which outlives it.
  explicit LinePrinter(Sink& sink);
  LinePrinter(const LinePrinter&) = delete;
  LinePrinter& operator=(const LinePrinter&) = delete;

  // The process's printer on standard output: made at the first call and
  // never destroyed, as a worker may still write while the process exits.
  static LinePrinter& standard_output();

  // From now on texts that cannot be written at once are dropped (the
  // server role; a client waits for its reader, as a pipe into a pager
  // wants).
  void never_blocks();
  void flush();

  // The interrupt that ends the process: the readout on standard output
  // goes, and a line left open there is ended, so the shell's prompt
  // starts a line of its own. Safe in a signal handler; writes past stdio.
  static void interrupted();

  // One writer's texts: a report's, in one thread.
  class Writer {
   public:
    explicit Writer(LinePrinter& printer) : printer_(printer) {}
    // A line it left open is ended by whoever writes next, as if it were
    // theirs, with nothing added.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void print(const char* text);
    // Whether its last text left a line open (no line end yet).
    bool line_open() const { return line_open_; }
    // The line ends its texts held so far.
    int line_ends() const { return line_ends_; }
    // Whether its printer shows live readouts (a terminal).
    bool live() const { return printer_.live_ != nullptr; }
    // A readout after its open line until its next text or the scope's
    // end; an empty scope where there is no terminal.
    LiveScope readout(LiveSource source);
    void flush() { printer_.flush(); }

   private:
    LinePrinter& printer_;
    std::string open_line_;  // the open line's text so far
    bool line_open_ = false;
    int line_ends_ = 0;
  };

 private:
  friend class LiveScope;
  void print(const Writer* writer, const std::string& open_line, const char* text);
  void released(const Writer* writer);
  uint64_t start_readout(const Writer* writer, LiveSource source);
  void stop_readout(uint64_t ticket);
  // The never-blocking write of `bytes`, which follow an open line when
  // `was_open`, after `erase` (a terminal's readout erased first, written
  // only with them): lines are dropped while there is no room.
  void put_without_waiting(bool was_open, const std::string& bytes, const std::string& erase);
  // Writes what is owed, then `bytes`, without waiting: false, with none of
  // `bytes` written, when what is owed or their first piece does not go;
  // once some of them went, the rest is owed.
  bool write_now(const std::string& bytes);
  // What of `length` bytes the sink takes at once, in pieces.
  size_t put_pieces(const char* text, size_t length);
  // Writes on the terminal, and notes for the interrupt what it shows.
  void put_live(const std::string& bytes);
  static void display_thread(void* printer);

  Sink& sink_;
  std::mutex lock_;
  bool standard_ = false;  // the process's printer on standard output
  const Writer* last_writer_ = nullptr;
  bool line_open_ = false;     // the texts so far leave a line open
  bool written_open_ = false;  // what reached the sink does
  bool never_blocks_ = false;
  bool dropping_ = false;        // a text was dropped, and the rest of its line goes too
  long long dropped_lines_ = 0;  // line ends left out since output last went
  std::string owed_;             // the rest of a text a terminal took a part of
  // On a terminal only: the readouts, and the thread that redraws them.
  std::unique_ptr<LiveView> live_;
  std::condition_variable readout_started_;
  bool display_running_ = false;
};

// A readout's life: it ends with the scope (or with its writer's next
// text, whichever comes first).
class LiveScope {
 public:
  LiveScope() = default;
  LiveScope(LinePrinter* printer, uint64_t ticket) : printer_(printer), ticket_(ticket) {}
  ~LiveScope() {
    if (ticket_ != 0) printer_->stop_readout(ticket_);
  }
  LiveScope(LiveScope&& other) noexcept : printer_(other.printer_), ticket_(other.ticket_) {
    other.ticket_ = 0;
  }
  LiveScope(const LiveScope&) = delete;
  LiveScope& operator=(const LiveScope&) = delete;
  LiveScope& operator=(LiveScope&&) = delete;

  // Leaves the readout running until its writer's next text: for a phase
  // that outlives the handler that started it, whose source outlives both.
  void until_next_text() { ticket_ = 0; }

 private:
  LinePrinter* printer_ = nullptr;
  uint64_t ticket_ = 0;
};

}  // namespace throva

#endif
