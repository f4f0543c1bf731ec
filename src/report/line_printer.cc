// The line printer.
#include "report/line_printer.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

namespace throva {

namespace {

// The largest piece written without waiting: what a pipe with any room
// left takes whole.
constexpr size_t LARGEST_PIECE = 4096;

// What standard output shows, for the interrupt (lock-free flags).
std::atomic<bool> standard_line_open{false};
std::atomic<bool> standard_vt_readout{false};

long long line_ends_of(const std::string& text) {
  long long ends = 0;
  for (const char c : text) ends += c == '\n' ? 1 : 0;
  return ends;
}

// Standard output: through stdio where it may wait, past it where it may
// not.
class StandardOutput : public Sink {
 public:
  StandardOutput() : terminal_(stdout_terminal()) {}
  void write(const std::string& bytes, bool open) override {
    std::fputs(bytes.c_str(), stdout);
    if (open) std::fflush(stdout);
  }
  size_t write_if_room(const char* text, size_t length) override {
    return write_stdout_if_room(text, length);
  }
  void flush() override { std::fflush(stdout); }
  TerminalKind terminal() const override { return terminal_; }
  int columns() const override { return terminal_columns(); }

 private:
  TerminalKind terminal_;
};

}  // namespace

LinePrinter::LinePrinter(Sink& sink) : sink_(sink) {
  if (sink.terminal() != TerminalKind::None) live_.reset(new LiveView(sink.terminal()));
}

LinePrinter& LinePrinter::standard_output() {
  static LinePrinter* const printer = [] {
    LinePrinter* p = new LinePrinter(*new StandardOutput);
    p->standard_ = true;
    return p;
  }();
  return *printer;
}

void LinePrinter::never_blocks() {
  std::lock_guard<std::mutex> hold(lock_);
  sink_.flush();  // what stdio holds goes first
  never_blocks_ = true;
}

void LinePrinter::flush() {
  std::lock_guard<std::mutex> hold(lock_);
  sink_.flush();
}

void LinePrinter::interrupted() {
  if (standard_vt_readout.load(std::memory_order_relaxed)) write_stdout_now("\x1b[K", 3);
  if (standard_line_open.load(std::memory_order_relaxed)) write_stdout_now("\n", 1);
}

LinePrinter::Writer::~Writer() { printer_.released(this); }

void LinePrinter::Writer::print(const char* text) {
  printer_.print(this, open_line_, text);
  const size_t length = std::strlen(text);
  if (length > 0) line_open_ = text[length - 1] != '\n';
  for (size_t i = 0; i < length; ++i) line_ends_ += text[i] == '\n' ? 1 : 0;
  const char* last_end = std::strrchr(text, '\n');
  if (last_end != nullptr) {
    open_line_.assign(last_end + 1);
  } else {
    open_line_ += text;
  }
}

LiveScope LinePrinter::Writer::readout(LiveSource source) {
  if (!live()) return LiveScope();
  return LiveScope(&printer_, printer_.start_readout(this, std::move(source)));
}

void LinePrinter::released(const Writer* writer) {
  std::lock_guard<std::mutex> hold(lock_);
  if (last_writer_ == writer) last_writer_ = nullptr;
}

void LinePrinter::print(const Writer* writer, const std::string& open_line, const char* text) {
  if (*text == '\0') return;
  std::lock_guard<std::mutex> hold(lock_);
  std::string bytes;
  if (last_writer_ != writer) {
    // Another writer's line is ended first; this writer's own, which that
    // ended, is restated when this text goes on with it.
    if (line_open_ && last_writer_ != nullptr) bytes = "\n";
    if (!open_line.empty()) {
      if (*text == '\n') {
        ++text;  // its line end is already out
      } else {
        bytes += open_line;
      }
    }
  }
  bytes += text;
  last_writer_ = writer;
  if (bytes.empty()) return;
  const bool was_open = line_open_;
  line_open_ = bytes.back() != '\n';
  if (standard_) standard_line_open.store(line_open_, std::memory_order_relaxed);
  if (live_) {
    // A readout shown is erased first, and the writer's own ends.
    const std::string erase = live_->before_text(writer, bytes.c_str());
    if (never_blocks_) {
      put_without_waiting(was_open, bytes, erase);
      if (standard_) standard_vt_readout.store(live_->vt_shown(), std::memory_order_relaxed);
    } else {
      put_live(erase + bytes);
    }
  } else if (never_blocks_) {
    put_without_waiting(was_open, bytes, std::string());
  } else {
    sink_.write(bytes, line_open_);
  }
}

size_t LinePrinter::put_pieces(const char* text, size_t length) {
  size_t at = 0;
  while (at < length) {
    const size_t piece = length - at < LARGEST_PIECE ? length - at : LARGEST_PIECE;
    const size_t went = sink_.write_if_room(text + at, piece);
    at += went;
    if (went < piece) break;
  }
  return at;
}

bool LinePrinter::write_now(const std::string& bytes) {
  if (!owed_.empty()) {
    owed_.erase(0, put_pieces(owed_.data(), owed_.size()));
    if (!owed_.empty()) return false;
  }
  const size_t went = put_pieces(bytes.data(), bytes.size());
  if (went == 0 && !bytes.empty()) return false;
  owed_.assign(bytes, went, std::string::npos);
  return true;
}

void LinePrinter::put_without_waiting(bool was_open, const std::string& bytes,
                                      const std::string& erase) {
  if (dropping_) {
    // Output resumes only where a line begins; the line the dropping left
    // open ends here.
    if (!was_open || bytes[0] == '\n') {
      const long long lines = dropped_lines_ + (was_open ? 1 : 0);
      char notice[128] = "";
      if (lines > 0)
        std::snprintf(notice, sizeof notice,
                      "%s%lld lines not written: standard output was not read.\n",
                      written_open_ ? "\n" : "", lines);
      const std::string rest = was_open ? bytes.substr(1) : bytes;
      // A readout whose erasure was dropped may still show after the open
      // line: with VT sequences it is erased too.
      const std::string ahead =
          live_ && sink_.terminal() == TerminalKind::Sequences ? "\x1b[K" + erase : erase;
      if (write_now(ahead + notice + rest)) {
        dropping_ = false;
        dropped_lines_ = 0;
        written_open_ = rest.empty() ? written_open_ && lines == 0 : rest.back() != '\n';
        return;
      }
    }
    dropped_lines_ += line_ends_of(bytes);
    return;
  }
  if (write_now(erase + bytes)) {
    written_open_ = bytes.back() != '\n';
    return;
  }
  // A line end that closes a line already written loses nothing.
  dropping_ = true;
  dropped_lines_ = line_ends_of(bytes) - (bytes[0] == '\n' && written_open_ ? 1 : 0);
}

void LinePrinter::put_live(const std::string& bytes) {
  if (bytes.empty()) return;
  if (!never_blocks_) {
    sink_.write(bytes, true);
  } else if (!dropping_) {
    // A readout is no line: one that finds no room is simply not drawn.
    write_now(bytes);
  }
  if (standard_) standard_vt_readout.store(live_->vt_shown(), std::memory_order_relaxed);
}

uint64_t LinePrinter::start_readout(const Writer* writer, LiveSource source) {
  std::lock_guard<std::mutex> hold(lock_);
  const uint64_t ticket = live_->start(writer, std::move(source));
  if (ticket == 0) return 0;
  // One display thread for the printer, started with the first readout;
  // without one there is simply no readout.
  if (!display_running_)
    display_running_ = start_detached_thread(display_thread, this, THREAD_STACK_SIZE) == 0;
  readout_started_.notify_all();
  return ticket;
}

void LinePrinter::stop_readout(uint64_t ticket) {
  std::lock_guard<std::mutex> hold(lock_);
  put_live(live_->stop(ticket));
}

void LinePrinter::display_thread(void* printer) {
  LinePrinter& p = *static_cast<LinePrinter*>(printer);
  std::unique_lock<std::mutex> hold(p.lock_);
  for (;;) {
    p.readout_started_.wait(hold, [&] { return p.live_->any_running(); });
    hold.unlock();
    sleep_ms(LiveView::REDRAW_MS);
    hold.lock();
    p.put_live(p.live_->redraw(p.sink_.columns()));
  }
}

}  // namespace throva
