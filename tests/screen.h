// Test support: a tiny terminal, enough to see what a byte stream leaves
// on a screen `width` columns wide: printable characters (wrapping at the
// right margin the way xterm does, with the wrap deferred until the next
// character), "\r", "\n", backspace, and the sequences ESC[K (erase to the
// end of the line) and ESC[nC / ESC[nD (cursor right / left); private
// modes (ESC[?25l, ESC[?25h) are taken and leave no mark. Any other
// control byte or sequence is counted in `unknown`, so that a test sees
// bytes it did not expect.
#ifndef THROVA_TESTS_SCREEN_H
#define THROVA_TESTS_SCREEN_H

#include <cctype>
#include <string>
#include <vector>

class Screen {
 public:
  // `newline_returns`: "\n" also returns the carriage, as a pty's output
  // processing and a pipe's reader see it.
  explicit Screen(int width, bool newline_returns = true)
      : width_(width), newline_returns_(newline_returns), rows_(1) {}

  void feed(const std::string& bytes) {
    for (char ch : bytes) put(ch);
  }

  // Every row, trailing blanks cut, trailing empty rows dropped, joined by "\n".
  std::string text() const {
    std::vector<std::string> rows;
    for (const std::string& row : rows_) rows.push_back(trimmed(row));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    std::string all;
    for (size_t i = 0; i < rows.size(); ++i) all += (i ? "\n" : "") + rows[i];
    return all;
  }
  // The row the cursor stands on, trailing blanks cut.
  std::string cursor_row() const { return trimmed(rows_[row_]); }
  int column() const { return column_; }
  int unknown = 0;

 private:
  static std::string trimmed(std::string row) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
  }
  void line_feed() {
    ++row_;
    if (row_ == static_cast<int>(rows_.size())) rows_.emplace_back();
  }
  void put(char ch) {
    if (escape_ == 1) {
      escape_ = ch == '[' ? 2 : 0;
      if (escape_ == 0) ++unknown;
      parameter_.clear();
      return;
    }
    if (escape_ == 2) {
      if (std::isdigit(static_cast<unsigned char>(ch)) || ch == '?') {
        parameter_ += ch;
        return;
      }
      escape_ = 0;
      if (!parameter_.empty() && parameter_[0] == '?') {
        // A private mode (Wine's console hides and shows the cursor): no
        // mark on the screen; anything but l and h is unknown.
        if (ch != 'l' && ch != 'h') ++unknown;
        return;
      }
      const int n = parameter_.empty() ? 1 : std::stoi(parameter_);
      if (ch == 'K' && (parameter_.empty() || parameter_ == "0")) {
        std::string& row = rows_[row_];
        if (static_cast<int>(row.size()) > column_) row.resize(static_cast<size_t>(column_));
      } else if (ch == 'D') {
        column_ = column_ > n ? column_ - n : 0;
      } else if (ch == 'C') {
        column_ = column_ + n < width_ ? column_ + n : width_ - 1;
      } else {
        ++unknown;
      }
      pending_wrap_ = false;
      return;
    }
    switch (ch) {
      case '\x1b': escape_ = 1; return;
      case '\r':
        column_ = 0;
        pending_wrap_ = false;
        return;
      case '\n':
        line_feed();
        if (newline_returns_) column_ = 0;
        pending_wrap_ = false;
        return;
      case '\b':
        if (column_ > 0) --column_;
        pending_wrap_ = false;
        return;
      default: break;
    }
    if (static_cast<unsigned char>(ch) < 0x20) {
      ++unknown;
      return;
    }
    if (pending_wrap_) {
      line_feed();
      column_ = 0;
      pending_wrap_ = false;
    }
    std::string& row = rows_[row_];
    if (static_cast<int>(row.size()) <= column_) row.resize(static_cast<size_t>(column_) + 1, ' ');
    row[static_cast<size_t>(column_)] = ch;
    if (column_ == width_ - 1) {
      pending_wrap_ = true;
    } else {
      ++column_;
    }
  }

  int width_;
  bool newline_returns_;
  std::vector<std::string> rows_;
  int row_ = 0, column_ = 0;
  bool pending_wrap_ = false;
  int escape_ = 0;  // 1 after ESC, 2 inside ESC[
  std::string parameter_;
};

#endif
