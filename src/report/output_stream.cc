// Standard output shared by the Reporters.
#include "report/output_stream.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "report/live_view.h"
#include "platform/platform.h"

namespace {

// The largest piece written without waiting: what a pipe with any room
// left takes whole.
constexpr size_t LARGEST_PIECE = 4096;

struct Stream {
  std::mutex lock;
  const void* last_writer = nullptr;
  bool line_open = false;       // the texts so far leave a line open
  bool written_open = false;    // what reached standard output does
  bool never_blocks = false;
  bool dropping = false;        // a text was dropped, and the rest of its line goes too
  long long dropped_lines = 0;  // line ends left out since output last went
};

// Made once and never destroyed: a worker may still write while the
// process exits.
Stream& stream() {
  static Stream* const s = new Stream;
  return *s;
}

long long line_ends(const std::string& text) {
  long long ends = 0;
  for (const char c : text) ends += c == '\n' ? 1 : 0;
  return ends;
}

bool written_whole(const std::string& bytes) {
  for (size_t at = 0; at < bytes.size(); at += LARGEST_PIECE) {
    const size_t piece = bytes.size() - at < LARGEST_PIECE ? bytes.size() - at : LARGEST_PIECE;
    if (!write_stdout_if_room(bytes.data() + at, piece)) return at > 0;  // a torn text is out
  }
  return true;
}

// The never-blocking write of `bytes`, which follow an open line when
// `was_open`: lines are dropped while there is no room.
void put_without_waiting(Stream& s, bool was_open, const std::string& bytes) {
  if (s.dropping) {
    // Output resumes only where a line begins; the line the dropping left
    // open ends here.
    if (!was_open || bytes[0] == '\n') {
      const long long lines = s.dropped_lines + (was_open ? 1 : 0);
      char notice[128] = "";
      if (lines > 0)
        std::snprintf(notice, sizeof notice, "%s%lld lines not written: standard output was not read.\n",
                      s.written_open ? "\n" : "", lines);
      const std::string rest = was_open ? bytes.substr(1) : bytes;
      if (written_whole(notice + rest)) {
        s.dropping = false;
        s.dropped_lines = 0;
        s.written_open = rest.empty() ? s.written_open && lines == 0 : rest.back() != '\n';
        return;
      }
    }
    s.dropped_lines += line_ends(bytes);
    return;
  }
  if (written_whole(bytes)) {
    s.written_open = bytes.back() != '\n';
    return;
  }
  // A line end that closes a line already written loses nothing.
  s.dropping = true;
  s.dropped_lines = line_ends(bytes) - (bytes[0] == '\n' && s.written_open ? 1 : 0);
}

}  // namespace

void output_never_blocks() {
  Stream& s = stream();
  std::lock_guard<std::mutex> hold(s.lock);
  std::fflush(stdout);  // what stdio holds goes first
  s.never_blocks = true;
}

void output_released(const void* writer) {
  Stream& s = stream();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.last_writer == writer) s.last_writer = nullptr;
}

void output_text(const void* writer, const std::string& open_line, const char* text, bool live) {
  if (*text == '\0') return;
  Stream& s = stream();
  std::lock_guard<std::mutex> hold(s.lock);
  std::string bytes;
  if (s.last_writer != writer) {
    // Another writer's line is ended first; this writer's own, which that
    // ended, is restated when this text goes on with it.
    if (s.line_open && s.last_writer != nullptr) bytes = "\n";
    if (!open_line.empty()) {
      if (*text == '\n') {
        ++text;  // its line end is already out
      } else {
        bytes += open_line;
      }
    }
  }
  bytes += text;
  s.last_writer = writer;
  if (bytes.empty()) return;
  const bool was_open = s.line_open;
  s.line_open = bytes.back() != '\n';
  if (live) {
    live_write(writer, bytes.c_str());  // erases a readout first; flushes
  } else if (s.never_blocks) {
    put_without_waiting(s, was_open, bytes);
  } else {
    std::fputs(bytes.c_str(), stdout);
    if (s.line_open) std::fflush(stdout);
  }
}
