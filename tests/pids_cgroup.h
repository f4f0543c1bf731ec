// Test support that needs root: a pids cgroup that caps how many threads a
// program may have, in the cgroup-v1 pids hierarchy or in the unified
// (v2) one, whichever this system mounts. It removes what it made when it
// goes out of scope, also when the test fails. Where it cannot be made,
// `ok()` is false and `why_not()` says why, for GTEST_SKIP. Not
// thread-safe: one test thread uses each.
#ifndef THROVA_TESTS_PIDS_CGROUP_H
#define THROVA_TESTS_PIDS_CGROUP_H

#include <string>

// Where pids cgroups can be made, read from a mount table in the form of
// /proc/self/mounts: the mount point of a cgroup-v1 hierarchy with the
// pids controller (version 1), else that of the unified hierarchy
// (version 2, whose controllers are yet to be looked at), else none
// (version 0, an empty root).
struct PidsHierarchy {
  int version;
  std::string root;
};
PidsHierarchy find_pids_hierarchy(const std::string& mounts);

class PidsCgroup {
 public:
  // A cgroup without a limit yet.
  PidsCgroup();
  ~PidsCgroup();
  PidsCgroup(const PidsCgroup&) = delete;
  PidsCgroup& operator=(const PidsCgroup&) = delete;

  bool ok() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }
  // Its folder, whose cgroup.procs a process joins it through.
  const std::string& path() const { return path_; }

  // The tasks (threads) in it now, and a cap on them. A cap also keeps a
  // leak checker from starting its thread at exit, so it turns leak
  // checking off for the programs this test starts.
  int current() const;
  void set_max(int tasks) const;

  // How many threads `throva -s -t` has once it listens: the main thread,
  // the worker, and whatever threads a sanitizer runtime adds. Measured
  // once in a cgroup of its own.
  static int idle_tcp_server_threads();

 private:
  // Makes the controller available to the children of `root`, the
  // unified hierarchy's mount point; false with why_not_ set where it
  // cannot.
  bool enable_in_unified(const std::string& root);

  std::string path_, why_not_;
};

#endif
