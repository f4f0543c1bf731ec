// Test support: running build/throva (or any command) as a child process
// with its standard output and error captured by a reader thread. Every
// child is killed by its PID and reaped when its Process goes out of scope.
#ifndef THROVA_TESTS_PROCESS_H
#define THROVA_TESTS_PROCESS_H

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Process {
 public:
  // Starts `argv`. With a nonempty `pids_cgroup` (a pids cgroup's
  // directory, v1 or v2) the child joins it before it runs the program.
  explicit Process(std::vector<std::string> argv, std::string pids_cgroup = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until `text` has appeared `count` times on standard output, as
  // out() gives it.
  bool wait_for_output(const std::string& text, double seconds, int count = 1);
  // Waits for the exit and returns the status, or -1 after `seconds`
  // (the child is then killed).
  int wait_exit(double seconds);
  // Whether the child is still running after `seconds`.
  bool still_running_after(double seconds);
  void signal(int signal_number);

  // Standard output without the notes whose coming hangs on the host's
  // timing (see without_timing_notes), and all of it.
  std::string out();
  std::string whole_out();
  std::string err();

 private:
  void read_pipes();

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  bool pipes_closed_ = false;
  std::thread reader_;
};

// The path of the program under test.
std::string throva_binary();

// `text` without the notes whose coming hangs on the host's timing, each
// line taken out with the line end that joins it to the text: those on
// what a TCP sending phase sent again ("  Tx retransmitted 4 of 360,443
// segments (<0.01%)." after a client's result line, "  Retransmitted ..."
// after a server's Sending line) and those on how a UDP direction's
// datagrams came ("  Rx: jitter 0.012 ms." after a client's result line,
// "  Jitter 0.355 ms, 3 datagrams out of order." after a server's
// Receiving line). Even over loopback a phase now and then sends a segment
// again (a tail-loss probe on a busy host), and a loaded host's datagrams
// come with a jitter of 0.01 ms or more, so a test that holds a run's whole
// lines takes them out; the tests of the notes read whole_out().
std::string without_timing_notes(const std::string& text);

// Runs `argv` to its end (at most `seconds`), or throva with `args`;
// `out` as Process::out() gives it.
struct RunResult {
  int status;
  std::string out, err;
};
RunResult run_command(const std::vector<std::string>& argv, double seconds = 20);
RunResult run_throva(const std::vector<std::string>& args, double seconds = 20);

// A TCP port whose successor is also free for TCP and UDP, from a range
// outside the ephemeral ports. Tests running at once get different ports.
int free_port_pair();

// Counts the non-overlapping occurrences of `needle` in `text`.
int count_of(const std::string& text, const std::string& needle);

#endif
