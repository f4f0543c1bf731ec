// Test support: a program on a pseudo-terminal of its own, for the tests
// of the live readout. Killed by its PID and reaped when it goes out of
// scope.
#ifndef THROVA_TESTS_TERMINAL_H
#define THROVA_TESTS_TERMINAL_H

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "screen.h"

// A program on a pseudo-terminal `columns` wide, with TERM as given (empty:
// no TERM at all). A reader thread keeps its byte stream and every state of
// the row its cursor stood on. Killed by its PID and reaped at the end.
class OnTerminal {
 public:
  OnTerminal(const std::vector<std::string>& argv, int columns, const std::string& term = "xterm")
      : screen_(columns) {
    winsize size{};
    size.ws_row = 50;
    size.ws_col = static_cast<unsigned short>(columns);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (term.empty()) {
        unsetenv("TERM");
      } else {
        setenv("TERM", term.c_str(), 1);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    if (pid_ > 0) reader_ = std::thread([this] { read_terminal(); });
  }
  ~OnTerminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
  }
  OnTerminal(const OnTerminal&) = delete;
  OnTerminal& operator=(const OnTerminal&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits until `text` has appeared `count` times in the byte stream.
  bool wait_for(const std::string& text, double seconds, int count = 1) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(static_cast<long>(seconds * 1000)),
                             [&] { return count_of(bytes_, text) >= count; });
  }
  int wait_exit(double seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }
  // Ends the program with the interrupt and waits for the last bytes.
  int interrupt(double seconds) {
    kill(pid_, SIGINT);
    return wait_exit(seconds);
  }

  std::string bytes() {
    std::lock_guard<std::mutex> hold(mutex_);
    return bytes_;
  }
  std::string screen() {
    std::lock_guard<std::mutex> hold(mutex_);
    return screen_.text();
  }
  int unknown_bytes() {
    std::lock_guard<std::mutex> hold(mutex_);
    return screen_.unknown;
  }
  // The different states of the cursor's row that began with `start`.
  std::set<std::string> rows_starting(const std::string& start) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::set<std::string> found;
    for (const std::string& row : rows_)
      if (row.compare(0, start.size(), start) == 0) found.insert(row);
    return found;
  }

 private:
  void read_terminal() {
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EIO: the program and its terminal are gone
      std::lock_guard<std::mutex> hold(mutex_);
      bytes_.append(chunk, static_cast<size_t>(n));
      screen_.feed(std::string(chunk, static_cast<size_t>(n)));
      if (rows_.empty() || rows_.back() != screen_.cursor_row())
        rows_.push_back(screen_.cursor_row());
      changed_.notify_all();
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string bytes_;
  Screen screen_;
  std::vector<std::string> rows_;
  std::thread reader_;
};

#endif
