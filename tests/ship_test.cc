// What a user installs: `cmake --install` into a scratch prefix, the manual
// page as man renders it, and the Debian package as dpkg-deb unpacks it,
// with lintian's and systemd-analyze's verdicts where those tools are here.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "sandbox.h"

namespace {

struct Output {
  int status;
  std::string text;
};

// Runs a shell command and returns its exit status and what it wrote
// (standard output and standard error together).
Output capture(const std::string& command) {
  Output result{-1, ""};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.text.append(chunk, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool have(const std::string& tool) { return shell("command -v " + tool); }

// A scratch directory, removed with everything in it at the end.
struct ScratchDir {
  ScratchDir() {
    char pattern[] = "/tmp/throva-ship-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~ScratchDir() { shell("rm -rf '" + path + "'"); }
  std::string path;
};

const char* const MAN_SECTIONS[] = {"NAME",    "SYNOPSIS",           "DESCRIPTION", "OPTIONS",
                                    "OUTPUT",  "EXIT STATUS",        "NOTES",       "EXAMPLES",
                                    "PORTS AND FIREWALLS"};

// Renders a manual page with man's warnings on; the page text, or a
// failure with what man said.
void expect_clean_manual_page(const std::string& page) {
  const Output warnings =
      capture("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l '" + page + "' 2>&1 >/dev/null");
  EXPECT_EQ(warnings.status, 0);
  EXPECT_EQ(warnings.text, "") << "man warned about " << page;
  const Output rendered = capture("LC_ALL=C.UTF-8 MANWIDTH=80 man -l '" + page + "'");
  for (const char* section : MAN_SECTIONS)
    EXPECT_NE(rendered.text.find("\n" + std::string(section) + "\n"), std::string::npos)
        << "no " << section << " section in " << page;
}

TEST(Install, PutsProgramManualPageAndUnitUnderThePrefix) {
  ScratchDir prefix;
  const Output install = capture("cmake --install '" THROVA_BUILD_DIR "' --prefix '" +
                                 prefix.path + "'");
  ASSERT_EQ(install.status, 0) << install.text;

  const std::string program = prefix.path + "/bin/throva";
  const Output run = capture("'" + program + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.text.find("Usage: throva [options] [<server>]"), std::string::npos);

  EXPECT_EQ(read_file(prefix.path + "/share/man/man1/throva.1"),
            read_file(THROVA_SOURCE_DIR "/doc/throva.1"));
  // The unit starts the program where this install put it.
  const std::string unit = read_file(prefix.path + "/lib/systemd/system/throva.service");
  EXPECT_NE(unit.find("\nExecStart=" + program + " -s\n"), std::string::npos) << unit;
}

TEST(ManualPage, RendersWithoutWarnings) {
  if (!have("man")) GTEST_SKIP() << "needs man (man-db)";
  expect_clean_manual_page(THROVA_SOURCE_DIR "/doc/throva.1");
}

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("dpkg-deb")) GTEST_SKIP() << "needs dpkg-deb";
    ASSERT_EQ(access(THROVA_PACKAGE, R_OK), 0) << THROVA_PACKAGE << " was not built";
    const Output unpack = capture("dpkg-deb -x '" THROVA_PACKAGE "' '" + root.path + "'");
    ASSERT_EQ(unpack.status, 0) << unpack.text;
  }
  std::string path(const std::string& file) const { return root.path + file; }
  ScratchDir root;
};

TEST_F(Package, HoldsExactlyTheProgramManualPageUnitAndDocuments) {
  const Output files = capture("cd '" + root.path + "' && find . -type f | sort");
  EXPECT_EQ(files.text,
            "./usr/bin/throva\n"
            "./usr/lib/systemd/system/throva.service\n"
            "./usr/share/doc/throva/changelog.gz\n"
            "./usr/share/doc/throva/copyright\n"
            "./usr/share/man/man1/throva.1.gz\n");
  // Installed, not enabled: nothing under /etc links the unit in.
  EXPECT_NE(access(path("/etc").c_str(), F_OK), 0);

  const Output run = capture("'" + path("/usr/bin/throva") + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.text.find("THROVA - Network Throughput Benchmark, Version 1.31"),
            std::string::npos);
  if (have("file")) {
    const Output type = capture("file '" + path("/usr/bin/throva") + "'");
    EXPECT_NE(type.text.find(", stripped"), std::string::npos) << type.text;
  }

  // The dependencies come from the binary (a sanitizer build adds its
  // runtime), the C library always among them.
  const Output control = capture("dpkg-deb -f '" THROVA_PACKAGE "' Package Version Depends");
  EXPECT_EQ(control.text.find("Package: throva\nVersion: 1.31\nDepends: "), 0u) << control.text;
  EXPECT_NE(control.text.find("libc6 (>= "), std::string::npos) << control.text;
}

TEST_F(Package, ManualPageIsTheSourcePageCompressed) {
  const Output page = capture("gzip -dc '" + path("/usr/share/man/man1/throva.1.gz") + "'");
  EXPECT_EQ(page.text, read_file(THROVA_SOURCE_DIR "/doc/throva.1"));
  if (have("man")) expect_clean_manual_page(path("/usr/share/man/man1/throva.1.gz"));
}

TEST_F(Package, ServiceRunsTheServerUnprivilegedAndStopsItWithTheInterrupt) {
  const std::string unit = read_file(path("/usr/lib/systemd/system/throva.service"));
  for (const char* line : {"ExecStart=/usr/bin/throva -s", "KillSignal=SIGINT", "DynamicUser=yes",
                           "NoNewPrivileges=yes", "ProtectSystem=strict", "ProtectHome=yes",
                           "CapabilityBoundingSet=", "RestrictAddressFamilies=AF_INET AF_UNIX",
                           "WantedBy=multi-user.target"})
    EXPECT_NE(unit.find("\n" + std::string(line) + "\n"), std::string::npos) << line;
}

TEST_F(Package, LintianFindsNoErrors) {
  if (!have("lintian")) GTEST_SKIP() << "needs lintian";
  const Output lint = capture("lintian --no-tag-display-limit '" THROVA_PACKAGE "'");
  EXPECT_EQ(lint.text.find("E: "), std::string::npos) << lint.text;
}

TEST_F(Package, SystemdAcceptsTheUnit) {
  if (!have("systemd-analyze")) GTEST_SKIP() << "needs systemd-analyze";
  // The unit as packaged, except that ExecStart names the unpacked program
  // (the package is not installed here, and verify checks that the
  // program exists), and man is not asked for the page.
  const std::string unit = path("/throva.service");
  const Output copy = capture("sed 's|^ExecStart=/usr/bin/throva|ExecStart=" +
                              path("/usr/bin/throva") + "|' '" +
                              path("/usr/lib/systemd/system/throva.service") + "' > '" + unit + "'");
  ASSERT_EQ(copy.status, 0) << copy.text;
  const Output verify = capture("systemd-analyze verify --man=no '" + unit + "'");
  EXPECT_EQ(verify.status, 0) << verify.text;
}

}  // namespace
