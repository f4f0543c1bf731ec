/*
 * Runs a child program with fork and execvp, drains its two output pipes on a thread of its own,
 * and lets a test wait for text or for the exit. The reader thread appends to out_ and err_ under
 * mutex_ and wakes waiters through changed_. exited_ and status_ have no lock, so the calls that
 * reap or signal a child belong on one thread. The free functions run a command whole, pick ports
 * and filter or search output.
 */
#include "process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(double seconds) {
  return Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

// Tests by really binding to the wildcard address, so a failed socket() also counts as taken. The
// socket is closed again before the return: the answer holds for that moment and reserves nothing.
bool can_bind(int type, int port) {
  const int s = socket(AF_INET, type, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(s);
  return ok;
}

}  // namespace

Process::Process(std::vector<std::string> argv, std::string pids_cgroup) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    if (!pids_cgroup.empty()) {
      std::ofstream(pids_cgroup + "/cgroup.procs") << getpid() << std::endl;
    }
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Nothing else of the test's: a socket another thread of the test holds
    // would otherwise stay open in the child, and its close not reach the peer.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when the exec failed. 127 is the shell's status for a command it cannot find,
    // and _exit keeps the child from running the exit handlers and flushing the stdio buffers
    // copied from the test.
    _exit(127);
  }
  // While the parent held a write end, the reader would never see the end of the pipe.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  reader_ = std::thread([this] { read_pipes(); });
}

// Kills first because the reader ends only once both pipes are closed on the writing side, and
// closes the descriptors last because the reader polls them until it is joined.
Process::~Process() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void Process::read_pipes() {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  int open_count = 2;
  char chunk[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n <= 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      (i == 0 ? out_ : err_).append(chunk, static_cast<size_t>(n));
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  pipes_closed_ = true;
  changed_.notify_all();
}

// The wait also ends when both pipes have closed, since no more text can come; the second call of
// seen() then tells a match from a mere end.
bool Process::wait_for_output(const std::string& text, double seconds, int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto seen = [&] { return count_of(without_timing_notes(out_), text) >= count; };
  return changed_.wait_until(lock, deadline_after(seconds), [&] {
    return seen() || pipes_closed_;
  }) && seen();
}

// Polls every 10 ms. A child ended by a signal gives 128 plus its number, so SIGKILL (9) gives
// 137. The reader is joined before the status is first returned, so out() and err() then hold
// everything written; later calls return the kept status.
int Process::wait_exit(double seconds) {
  if (exited_) return status_;
  const auto deadline = deadline_after(seconds);
  for (;;) {
    int raw = 0;
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      if (reader_.joinable()) reader_.join();
      return status_;
    }
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exited_ = true;
      status_ = -1;
      if (reader_.joinable()) reader_.join();
      return -1;
    }
    usleep(10000);
  }
}

// An early exit is reaped here, so its status is kept for a later wait_exit().
bool Process::still_running_after(double seconds) {
  const auto deadline = deadline_after(seconds);
  while (Clock::now() < deadline) {
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return false;
    }
    usleep(20000);
  }
  return true;
}

void Process::signal(int signal_number) {
  // A reaped PID may already belong to another process.
  if (!exited_) kill(pid_, signal_number);
}

std::string Process::out() {
  std::lock_guard<std::mutex> lock(mutex_);
  return without_timing_notes(out_);
}

std::string Process::whole_out() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string Process::err() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

std::string without_timing_notes(const std::string& text) {
  static const std::regex retransmits(
      "  (Tx r|R)etransmitted [0-9,]+ of [0-9,]+ segments \\((<0\\.01|[0-9.]+)%\\)\\.");
  static const std::regex arrivals(
      "  (Rx: j|J)itter [0-9]+(\\.[0-9]{3})? ms(, [0-9,]+ datagrams? out of order)?"
      "(, [0-9,]+ duplicates? not counted)?\\.");
  const auto is_note = [&](size_t start, size_t stop) {
    const auto begins = [&](const char* lead) {
      return text.compare(start, std::char_traits<char>::length(lead), lead) == 0;
    };
    const auto line = [&](const std::regex& note) {
      return std::regex_match(text.begin() + static_cast<std::ptrdiff_t>(start),
                              text.begin() + static_cast<std::ptrdiff_t>(stop), note);
    };
    // The fixed leads spare ordinary lines the regex. A line such as "  Tx retransmitted many
    // segments." passes the lead, fails the regex and is kept.
    if (begins("  Tx retransmitted ") || begins("  Retransmitted ")) return line(retransmits);
    if (begins("  Rx: jitter ") || begins("  Jitter ")) return line(arrivals);
    return false;
  };
  // A note goes with the line end after it; as the text's last line (a
  // server's, whose line stays open), with the one before it.
  std::string kept;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    const size_t stop = end == std::string::npos ? text.size() : end;
    if (!is_note(start, stop)) {
      kept.append(text, start, stop - start);
      if (end != std::string::npos) kept += '\n';
    } else if (start > 0 && end == std::string::npos) {
      // For "x\n  Jitter 0.355 ms." kept is "x\n" here and becomes "x".
      kept.pop_back();
    }
    if (end == std::string::npos) return kept;
    start = end + 1;
  }
}

// THROVA_BINARY in the environment runs the tests against another build
// (a benchmark comparing two builds on the same paths).
std::string throva_binary() {
  const char* other = std::getenv("THROVA_BINARY");
  return other != nullptr && *other != 0 ? other : THROVA_BINARY;
}

RunResult run_command(const std::vector<std::string>& argv, double seconds) {
  Process p(argv);
  const int status = p.wait_exit(seconds);
  return {status, p.out(), p.err()};
}

RunResult run_throva(const std::vector<std::string>& args, double seconds) {
  std::vector<std::string> argv{throva_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, seconds);
}

int free_port_pair() {
  // Tests may ask from several threads at once.
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  static std::mt19937 generator(static_cast<unsigned>(getpid()) * 7919u +
                                static_cast<unsigned>(Clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> pick(10000, 30000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Clearing the low bit makes the first port even, 12345 becoming 12344, so two pairs are
    // either the same or share no port.
    const int port = pick(generator) & ~1;
    if (can_bind(SOCK_STREAM, port) && can_bind(SOCK_STREAM, port + 1) &&
        can_bind(SOCK_DGRAM, port + 1))
      return port;
  }
  return 29000;
}

// needle must not be empty: the search would then never advance.
int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}
