// Where the thread-limit tests make their pids cgroup, read from mount
// tables of the three kinds of system: cgroup v1 beside an empty unified
// hierarchy, cgroup v2 alone, and none mounted.
#include <gtest/gtest.h>

#include <string>

#include "pids_cgroup.h"

namespace {

TEST(PidsHierarchy, FoundInTheMountTable) {
  const struct {
    const char* mounts;
    int version;
    const char* root;
  } cases[] = {
      // Hybrid: the pids controller is v1's, whatever is mounted first.
      {"proc /proc proc rw 0 0\n"
       "cgroup2 /sys/fs/cgroup/unified cgroup2 rw,nosuid,relatime 0 0\n"
       "cgroup /sys/fs/cgroup/cpu,cpuacct cgroup rw,cpu,cpuacct 0 0\n"
       "cgroup /sys/fs/cgroup/pids cgroup rw,nosuid,nodev,noexec,relatime,pids 0 0\n",
       1, "/sys/fs/cgroup/pids"},
      // A v1 option that merely contains the word is not the controller.
      {"cgroup /sys/fs/cgroup/x cgroup rw,name=pidsish 0 0\n"
       "cgroup2 /sys/fs/cgroup cgroup2 rw,nsdelegate 0 0\n",
       2, "/sys/fs/cgroup"},
      // Unified only (Debian 12 and 13, RHEL 9, Ubuntu 22.04 and later).
      {"sysfs /sys sysfs rw 0 0\n"
       "cgroup2 /sys/fs/cgroup cgroup2 rw,nosuid,nodev,noexec,relatime,nsdelegate 0 0\n",
       2, "/sys/fs/cgroup"},
      // A chroot or container with none mounted.
      {"proc /proc proc rw 0 0\ntmpfs /tmp tmpfs rw 0 0\n", 0, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    const PidsHierarchy found = find_pids_hierarchy(c.mounts);
    EXPECT_EQ(found.version, c.version) << c.mounts;
    EXPECT_EQ(found.root, c.root) << c.mounts;
  }
}

}  // namespace
