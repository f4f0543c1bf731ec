// The pids cgroup of the thread-limit tests, in whichever hierarchy this
// system mounts.
#include "pids_cgroup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "process.h"

namespace {

// Numbers the cgroups made by one process; with the process id in front, two objects alive at once
// get different folders, such as throva_test_4321x0 and throva_test_4321x1.
std::atomic<int> serial{0};

// A file that cannot be opened reads as an empty string, which enable_in_unified reports as a
// missing cgroup.controllers.
std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether the space- or comma-separated `list` holds `word`.
bool lists(std::string list, const std::string& word) {
  // Once separators are spaces, words are compared whole: "rw,name=pidsish" splits into "rw" and
  // "name=pidsish", so neither matches "pids".
  for (char& c : list)
    if (c == ',' || c == '\n') c = ' ';
  std::istringstream words(list);
  std::string each;
  while (words >> each)
    if (each == word) return true;
  return false;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

PidsHierarchy find_pids_hierarchy(const std::string& mounts) {
  PidsHierarchy unified{0, ""};
  std::istringstream lines(mounts);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, point, type, options;
    if (!(fields >> device >> point >> type >> options)) continue;
    // A v1 pids mount ends the search at once, while a cgroup2 mount is only remembered, so v1
    // wins even when it is listed later. Of several cgroup2 mounts the first is kept.
    if (type == "cgroup" && lists(options, "pids")) return {1, point};
    if (type == "cgroup2" && unified.version == 0) unified = {2, point};
  }
  return unified;
}

PidsCgroup::PidsCgroup() {
  if (geteuid() != 0) {
    why_not_ = "needs root to make a pids cgroup";
    return;
  }
  const PidsHierarchy hierarchy = find_pids_hierarchy(read_all("/proc/self/mounts"));
  if (hierarchy.version == 0) {
    why_not_ =
        "no cgroup is mounted here (/proc/self/mounts lists neither cgroup2 nor a "
        "cgroup-v1 pids hierarchy)";
    return;
  }
  if (hierarchy.version == 2 && !enable_in_unified(hierarchy.root)) return;
  path_ = hierarchy.root + "/throva_test_" + std::to_string(getpid() % 100000) + "x" +
          std::to_string(serial++);
  if (mkdir(path_.c_str(), 0755) != 0) {
    why_not_ = "cannot create " + path_ + ": " + std::strerror(errno);
    // An empty path_ keeps the destructor from removing a folder this object did not make, for
    // example one that already existed.
    path_.clear();
    return;
  }
  // A successful mkdir does not prove that the controller is active: pids.max appears only where
  // it is.
  struct stat st;
  if (stat((path_ + "/pids.max").c_str(), &st) != 0) {
    why_not_ = "no pids.max in " + path_ + " (the pids controller is not enabled there)";
    rmdir(path_.c_str());
    path_.clear();
  }
}

bool PidsCgroup::enable_in_unified(const std::string& root) {
  const std::string controllers = read_all(root + "/cgroup.controllers");
  if (!lists(controllers, "pids")) {
    why_not_ = "the cgroup-v2 hierarchy at " + root + " offers no pids controller (" +
               (controllers.empty() ? "no cgroup.controllers there"
                                    : "its controllers: " + trimmed(controllers)) +
               ")";
    return false;
  }
  const std::string subtree = root + "/cgroup.subtree_control";
  if (lists(read_all(subtree), "pids")) return true;
  // A cgroup that holds processes itself (a container's own root) cannot
  // pass a controller on to its children: the write fails.
  const int fd = open(subtree.c_str(), O_WRONLY);
  const bool enabled = fd >= 0 && write(fd, "+pids", 5) == 5;
  // Saved before close(), which may overwrite errno.
  const int error = errno;
  if (fd >= 0) close(fd);
  if (!enabled)
    why_not_ = "cannot enable the pids controller in " + subtree + ": " + std::strerror(error);
  return enabled;
}

int PidsCgroup::current() const {
  int tasks = -1;
  // If the file cannot be opened, nothing is extracted and the result stays -1.
  std::ifstream(path_ + "/pids.current") >> tasks;
  return tasks;
}

void PidsCgroup::set_max(int tasks) const {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Appended, so options already set are kept. The change is to this process's own environment, so
  // it reaches only programs started after the call.
  setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
  std::ofstream(path_ + "/pids.max") << tasks << std::endl;
}

int PidsCgroup::idle_tcp_server_threads() {
  // The static initialiser runs once, and a failed measurement is kept too: later calls then also
  // return -1.
  static int threads = [] {
    PidsCgroup probe;
    if (!probe.ok()) return -1;
    Process server(
        {throva_binary(), "-s", "-t", "-h", "127.0.0.1", "-p", std::to_string(free_port_pair())},
        probe.path());
    if (!server.wait_for_output("TCP server listening.\n", 10)) return -1;
    usleep(200000);
    const int n = probe.current();
    server.signal(SIGKILL);
    // The server must be gone before probe's destructor runs, because rmdir fails on a cgroup that
    // still holds a process.
    server.wait_exit(5);
    return n;
  }();
  return threads;
}

PidsCgroup::~PidsCgroup() {
  // The test has ended (and reaped) every process it put here.
  if (!path_.empty()) rmdir(path_.c_str());
}
