// What a user installs: `cmake --install` into a scratch prefix, the manual
// page as man renders it, and the release (make release) as its users would
// take it: the Debian package as dpkg-deb unpacks it, with lintian's and
// systemd-analyze's verdicts; the RPM as rpm lists and installs it, with
// rpmlint's; the portable tarball; what the program of each of the three
// needs of the C library (2.34 at most, whatever system built them); the
// Windows zip and its program under Wine; and SHA256SUMS (the container
// image's OCI archive: container_test.cc).
// Where a tool is missing, or the release left an artefact out, the test
// says it is skipped, and why.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <regex>
#include <string>

#include "left_out.h"
#include "process.h"
#include "sandbox.h"

namespace {

struct Output {
  int status;
  std::string text;
};

// Runs a shell command and returns its exit status and what it wrote
// (standard output and standard error together, or standard output only).
Output capture(const std::string& command, bool with_errors = true) {
  Output result{-1, ""};
  const std::string line = with_errors ? command + " 2>&1" : "(" + command + ") 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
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

const char* const MAN_SECTIONS[] = {
    "NAME",  "SYNOPSIS", "DESCRIPTION",         "OPTIONS",          "OUTPUT", "EXIT STATUS",
    "NOTES", "EXAMPLES", "PORTS AND FIREWALLS", "WHEN A PEER FAILS"};

const std::string BANNER_LINE =
    "THROVA - Network Throughput Benchmark, Version " + std::string(THROVA_VERSION);

bool exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// Every link of the README at `readme` to one of the guides (doc/*.md,
// the reference it sends a user to) names a file shipped beside it. Its
// links into the source tree (bench/, packaging/) are for a clone.
void expect_readme_links_resolve(const std::string& readme) {
  const std::string text = read_file(readme);
  const std::string folder = readme.substr(0, readme.rfind('/') + 1);
  const std::regex link("\\]\\((doc/[^)#]+\\.md)");
  int links = 0;
  for (std::sregex_iterator i(text.begin(), text.end(), link), end; i != end; ++i, ++links)
    EXPECT_TRUE(exists(folder + (*i)[1].str())) << readme << " links to " << (*i)[1];
  EXPECT_GT(links, 0) << readme;
}

// Why an artefact the tests expected is not there.
std::string missing(const std::string& artefact, const std::string& what) {
  const std::string why = left_out_reason(artefact);
  return "no " + what + " in the release: " + (why.empty() ? "the release gave no reason" : why);
}

// The highest minor version of the C library's 2.x that `text` names in
// the form `prefix`2.N (GLIBC_2.34, libc6 (>= 2.34)), or 0 for none.
int newest_glibc(const std::string& text, const std::string& prefix) {
  const std::regex version(prefix + "2\\.([0-9]+)");
  int newest = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), version);
       it != std::sregex_iterator(); ++it)
    newest = std::max(newest, std::stoi((*it)[1]));
  return newest;
}

// The program needs the C library and its loader only, and none of the C
// library's calls newer than 2.34: it runs on RHEL 9, Ubuntu 22.04 and
// Debian 12, whichever system built it.
void expect_needs_only_the_c_library_up_to_2_34(const std::string& program) {
  if (!have("readelf") || !have("objdump")) GTEST_SKIP() << "needs readelf and objdump (binutils)";
  const Output needed = capture("readelf -d '" + program + "' | grep NEEDED");
  std::istringstream lines(needed.text);
  std::string line;
  int libraries = 0;
  while (std::getline(lines, line)) {
    ++libraries;
    EXPECT_TRUE(line.find("[libc.so.6]") != std::string::npos ||
                line.find("[ld-linux-x86-64.so.2]") != std::string::npos)
        << program << ": " << line;
  }
  EXPECT_GE(libraries, 1) << program;
  const Output symbols = capture("objdump -T '" + program + "'");
  const int newest = newest_glibc(symbols.text, "GLIBC_");
  EXPECT_GT(newest, 0) << symbols.text.substr(0, 500);
  EXPECT_LE(newest, 34) << program << " needs GLIBC_2." << newest << ":\n" << symbols.text;
}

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
  const Output install =
      capture("cmake --install '" THROVA_BUILD_DIR "' --prefix '" + prefix.path + "'");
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

// The version is the project's (CMakeLists.txt); the texts that carry it
// as well must say the same.
TEST(Version, ManualPageAndChangelogsCarryTheProjectsVersion) {
  EXPECT_NE(read_file(THROVA_SOURCE_DIR "/doc/throva.1").find("\"THROVA " THROVA_VERSION "\""),
            std::string::npos);
  EXPECT_EQ(read_file(THROVA_SOURCE_DIR "/packaging/changelog").find("throva (" THROVA_VERSION ")"),
            0u);
  EXPECT_NE(
      read_file(THROVA_SOURCE_DIR "/packaging/rpm-changelog").find(" - " THROVA_VERSION "-1\n"),
      std::string::npos);
}

TEST(ManualPage, RendersWithoutWarnings) {
  if (!have("man")) GTEST_SKIP() << "needs man (man-db)";
  expect_clean_manual_page(THROVA_SOURCE_DIR "/doc/throva.1");
}

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("dpkg-deb")) GTEST_SKIP() << "needs dpkg-deb";
    if (!left_out_reason("deb").empty()) GTEST_SKIP() << missing("deb", "Debian package");
    ASSERT_TRUE(exists(THROVA_PACKAGE)) << THROVA_PACKAGE << " was not built";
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
            "./usr/share/doc/throva/README.md\n"
            "./usr/share/doc/throva/changelog.gz\n"
            "./usr/share/doc/throva/copyright\n"
            "./usr/share/doc/throva/doc/developer-guide.md\n"
            "./usr/share/doc/throva/doc/user-guide.md\n"
            "./usr/share/man/man1/throva.1.gz\n");
  EXPECT_EQ(read_file(path("/usr/share/doc/throva/README.md")),
            read_file(THROVA_SOURCE_DIR "/README.md"));
  expect_readme_links_resolve(path("/usr/share/doc/throva/README.md"));
  EXPECT_NE(read_file(path("/usr/share/doc/throva/copyright")).find("License: Expat"),
            std::string::npos);
  // Installed, not enabled: nothing under /etc links the unit in.
  EXPECT_NE(access(path("/etc").c_str(), F_OK), 0);

  const Output run = capture("'" + path("/usr/bin/throva") + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.text.find(BANNER_LINE), std::string::npos);
  if (have("file")) {
    const Output type = capture("file '" + path("/usr/bin/throva") + "'");
    EXPECT_NE(type.text.find(", stripped"), std::string::npos) << type.text;
  }
}

// The package holds the portable program, so it installs wherever the C
// library is 2.34 or later (a package made on Debian 13 from its own
// build asked for libc6 2.38 and would not install on Debian 12).
TEST_F(Package, DependsOnTheCLibraryUpTo2_34Only) {
  const Output control = capture("dpkg-deb -f '" THROVA_PACKAGE "' Package Version Depends");
  EXPECT_TRUE(std::regex_match(control.text, std::regex("Package: throva\nVersion: " THROVA_VERSION
                                                        "\nDepends: libc6 \\(>= 2\\.[0-9]+\\)\n")))
      << control.text;
  const int bound = newest_glibc(control.text, "libc6 \\(>= ");
  EXPECT_GT(bound, 0) << control.text;
  EXPECT_LE(bound, 34) << control.text;
  expect_needs_only_the_c_library_up_to_2_34(path("/usr/bin/throva"));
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
  const Output copy =
      capture("sed 's|^ExecStart=/usr/bin/throva|ExecStart=" + path("/usr/bin/throva") + "|' '" +
              path("/usr/lib/systemd/system/throva.service") + "' > '" + unit + "'");
  ASSERT_EQ(copy.status, 0) << copy.text;
  const Output verify = capture("systemd-analyze verify --man=no '" + unit + "'");
  EXPECT_EQ(verify.status, 0) << verify.text;
}

// rpm with a database of its own in a scratch folder: rpm opens its
// database even to read a package file, and the system's may be missing or
// closed to a user (rpm 4.20 on a fresh Debian 13: "Unable to open sqlite
// database" until root has run rpm once).
class RpmDatabase {
 public:
  RpmDatabase() {
    const Output init = capture(command() + " --initdb");
    if (init.status != 0)
      why_not_ = "rpm cannot make a database of its own here: " +
                 init.text.substr(0, init.text.find('\n'));
  }
  // "rpm --dbpath <the scratch folder>".
  std::string command() const { return "rpm --dbpath '" + dir_.path + "'"; }
  const std::string& why_not() const { return why_not_; }

 private:
  ScratchDir dir_;
  std::string why_not_;
};

class Rpm : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("rpm")) GTEST_SKIP() << "needs rpm";
    if (!exists(THROVA_RPM)) GTEST_SKIP() << missing("rpm", "RPM");
    if (!db.why_not().empty()) GTEST_SKIP() << db.why_not();
    const Output probe = capture(db.command() + " -qp --qf '%{NAME}' '" THROVA_RPM "'");
    if (probe.status != 0 || probe.text != "throva")
      GTEST_SKIP() << "rpm cannot read packages here" << (geteuid() == 0 ? "" : " as this user")
                   << ": " << probe.text.substr(0, probe.text.find('\n'));
  }
  // What rpm prints of the package on standard output.
  Output query(const std::string& what) {
    return capture(db.command() + " -qp " + what + " '" THROVA_RPM "'", false);
  }
  RpmDatabase db;
};

TEST_F(Rpm, HoldsTheProgramManualPageUnitReadmeAndLicense) {
  EXPECT_EQ(query("-l").text,
            "/usr/bin/throva\n"
            "/usr/lib/systemd/system/throva.service\n"
            "/usr/share/doc/throva\n"
            "/usr/share/doc/throva/LICENSE\n"
            "/usr/share/doc/throva/README.md\n"
            "/usr/share/doc/throva/doc\n"
            "/usr/share/doc/throva/doc/developer-guide.md\n"
            "/usr/share/doc/throva/doc/user-guide.md\n"
            "/usr/share/man/man1/throva.1.gz\n");
  EXPECT_EQ(
      query("--queryformat '%{NAME} %{VERSION} %{LICENSE} %{GROUP} %{URL}\\n%{SUMMARY}\\n'").text,
      "throva " THROVA_VERSION
      " MIT Applications/Internet https://example.org/throva\n"
      "Network throughput benchmark for TCP and UDP\n");
  EXPECT_NE(query("--queryformat '%{DESCRIPTION}'").text.find("THROVA measures"),
            std::string::npos);
}

// What rpm's own finder says the program needs: the C library up to
// 2.34 (the portable program carries the C++ and GCC runtimes), and rpm's
// own features.
TEST_F(Rpm, RequiresOnlyTheCLibraryUpTo2_34) {
  const Output requires_ = query("--requires");
  ASSERT_EQ(requires_.status, 0);
  const std::regex allowed(
      "(lib(c|m)\\.so\\.6|ld-linux-x86-64\\.so\\.2)(\\([^)]*\\))*|rpmlib\\(.*|rtld\\(GNU_HASH\\)");
  std::istringstream lines(requires_.text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, allowed)) << line;
  }
  EXPECT_GT(count, 1);
  const int newest = newest_glibc(requires_.text, "libc\\.so\\.6\\(GLIBC_");
  EXPECT_GT(newest, 0) << requires_.text;
  EXPECT_LE(newest, 34) << requires_.text;
}

TEST_F(Rpm, InstallsIntoAScratchRootAndRuns) {
  ScratchDir root;
  const Output install = capture("HOME='" + root.path + "' rpm -i --root '" + root.path +
                                 "' --nodeps '" THROVA_RPM "'");
  // rpm 4.20 as a user cannot change its root ("Unable to change root
  // directory"), however good the package.
  // rpm's error line, not the warnings before it.
  const size_t refused = install.text.find("Unable to change root directory");
  if (install.status != 0 && geteuid() != 0 && refused != std::string::npos) {
    const size_t line = install.text.rfind('\n', refused);
    const size_t from = line == std::string::npos ? 0 : line + 1;
    GTEST_SKIP() << "rpm cannot install into a root of its own as a user here: "
                 << install.text.substr(from, install.text.find('\n', refused) - from);
  }
  ASSERT_EQ(install.status, 0) << install.text;
  const Output run = capture("'" + root.path + "/usr/bin/throva'");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.text.find(BANNER_LINE), std::string::npos) << run.text;
  EXPECT_EQ(read_file(root.path + "/usr/share/doc/throva/LICENSE"),
            read_file(THROVA_SOURCE_DIR "/LICENSE"));
  const std::string unit = read_file(root.path + "/usr/lib/systemd/system/throva.service");
  EXPECT_NE(unit.find("\nExecStart=/usr/bin/throva -s\n"), std::string::npos) << unit;
}

TEST_F(Rpm, RpmlintFindsNoErrors) {
  if (!have("rpmlint")) GTEST_SKIP() << "needs rpmlint";
  const Output lint =
      capture("rpmlint -r '" THROVA_SOURCE_DIR "/packaging/throva.rpmlintrc' '" THROVA_RPM "'");
  EXPECT_NE(lint.text.find(" 0 errors"), std::string::npos) << lint.text;
  EXPECT_EQ(lint.text.find(": E: "), std::string::npos) << lint.text;
}

// An archive of the release unpacked into a scratch folder; path() names a
// file in its one top folder. Skipped where the archive was not made.
class Unpacked : public ::testing::Test {
 protected:
  void unpack(const std::string& archive, const std::string& command, const std::string& top,
              const std::string& artefact, const std::string& what) {
    if (!exists(archive)) GTEST_SKIP() << missing(artefact, what);
    top_ = top;
    const Output unpacked = capture(command + " '" + archive + "' '" + root.path + "'");
    ASSERT_EQ(unpacked.status, 0) << unpacked.text;
  }
  std::string path(const std::string& file) const { return root.path + "/" + top_ + "/" + file; }
  ScratchDir root;

 private:
  std::string top_;
};

class Tarball : public Unpacked {
 protected:
  void SetUp() override {
    unpack(THROVA_TARBALL, "sh -c 'tar -xzf \"$0\" -C \"$1\"'",
           "throva-" THROVA_VERSION "-linux-x86_64", "tarball", "portable Linux tarball");
  }
};

TEST_F(Tarball, OneFolderWithProgramManualPageUnitAndDocuments) {
  const Output files = capture("cd '" + root.path + "' && find . | sort");
  const std::string top = "./throva-" THROVA_VERSION "-linux-x86_64";
  EXPECT_EQ(files.text, ".\n" + top + "\n" + top + "/LICENSE\n" + top + "/README.md\n" + top +
                            "/doc\n" + top + "/doc/developer-guide.md\n" + top +
                            "/doc/user-guide.md\n" + top + "/throva\n" + top + "/throva.1\n" +
                            top + "/throva.service\n");
  expect_readme_links_resolve(path("README.md"));
  EXPECT_EQ(read_file(path("throva.1")), read_file(THROVA_SOURCE_DIR "/doc/throva.1"));
  EXPECT_NE(read_file(path("throva.service")).find("\nExecStart=/usr/local/bin/throva -s\n"),
            std::string::npos);
  const Output run = capture("'" + path("throva") + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.text.find(BANNER_LINE), std::string::npos) << run.text;
}

TEST_F(Tarball, ProgramNeedsOnlyTheCLibraryUpTo2_34) {
  expect_needs_only_the_c_library_up_to_2_34(path("throva"));
}

// The portable program measures against this build: the runtimes it
// carries work.
TEST_F(Tarball, ProgramMeasuresAgainstTheNativeBuild) {
  const std::string port = std::to_string(free_port_pair());
  Process server({path("throva"), "-s", "-t", "-h", "127.0.0.1", "-p", port});
  ASSERT_TRUE(server.wait_for_output("TCP server listening.", 10)) << server.out();
  const RunResult client = run_throva({"-t", "-b", "8k", "-p", port, "127.0.0.1"}, 40);
  EXPECT_EQ(client.status, 0) << client.out;
  EXPECT_NE(client.out.find(" Rx.\nDone.\n"), std::string::npos) << client.out;
}

class WindowsZip : public Unpacked {
 protected:
  void SetUp() override {
    if (!have("unzip")) GTEST_SKIP() << "needs unzip";
    unpack(THROVA_ZIP, "sh -c 'unzip -q \"$0\" -d \"$1\"'",
           "throva-" THROVA_VERSION "-windows-x86_64", "zip", "Windows zip");
  }
};

TEST_F(WindowsZip, HoldsTheProgramAndDocumentsWithWindowsLineEnds) {
  const Output files = capture("unzip -Z1 '" THROVA_ZIP "' | sort");
  const std::string top = "throva-" THROVA_VERSION "-windows-x86_64/";
  EXPECT_EQ(files.text, top + "\n" + top + "LICENSE.txt\n" + top + "README.txt\n" + top +
                            "doc/\n" + top + "doc/developer-guide.md\n" + top +
                            "doc/user-guide.md\n" + top + "throva.exe\n" + top + "throva.txt\n");
  expect_readme_links_resolve(path("README.txt"));
  for (const char* document : {"README.txt", "LICENSE.txt", "throva.txt", "doc/user-guide.md",
                               "doc/developer-guide.md"}) {
    const std::string text = read_file(path(document));
    EXPECT_GT(count_of(text, "\r\n"), 10) << document;
    EXPECT_EQ(count_of(text, "\n"), count_of(text, "\r\n")) << document << ": a bare line end";
  }
  // The manual page as plain text: no formatting left in it.
  const std::string manual = read_file(path("throva.txt"));
  EXPECT_NE(manual.find("\r\nEXIT STATUS\r\n"), std::string::npos);
  EXPECT_EQ(manual.find('\b'), std::string::npos);
  EXPECT_NE(read_file(path("LICENSE.txt")).find("MIT License"), std::string::npos);
}

TEST_F(WindowsZip, ProgramShowsItsBannerUnderWine) {
  if (std::string(THROVA_WINE).empty() || std::string(THROVA_WINESERVER).empty())
    GTEST_SKIP() << "needs Wine (wine64)";
  ScratchDir prefix;
  const std::string wine = "WINEPREFIX='" + prefix.path + "' WINEDEBUG=-all ";
  const Output run = capture(wine + "'" THROVA_WINE "' '" + path("throva.exe") + "' 2>/dev/null");
  shell(wine + "'" THROVA_WINESERVER "' -k");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.text.find(BANNER_LINE + "\r\n"), std::string::npos) << run.text;
}

// Every artefact of the release is in SHA256SUMS and matches its sum.
TEST(Release, EveryArtefactMatchesItsSum) {
  if (!have("sha256sum")) GTEST_SKIP() << "needs sha256sum";
  ASSERT_TRUE(exists(THROVA_RELEASE_DIR "/SHA256SUMS"));
  // A release with every artefact left out (the sanitizer runs turn their
  // builds off) has nothing to sum; each artefact's tests say why.
  if (read_file(THROVA_RELEASE_DIR "/SHA256SUMS").empty())
    GTEST_SKIP() << "the release made no artefact here";
  const Output check = capture("cd '" THROVA_RELEASE_DIR "' && sha256sum -c SHA256SUMS");
  EXPECT_EQ(check.status, 0) << check.text;
  for (const char* artefact :
       {THROVA_PACKAGE, THROVA_RPM, THROVA_TARBALL, THROVA_ZIP, THROVA_IMAGE_ARCHIVE}) {
    if (!exists(artefact)) continue;  // not made here; its own tests say so
    const std::string name =
        std::string(artefact).substr(std::string(THROVA_RELEASE_DIR).size() + 1);
    EXPECT_NE(check.text.find(name + ": OK\n"), std::string::npos) << check.text;
  }
}

// The packages' modes come from the build, not from the umask of whoever
// built them: nothing in them is writable by group or others (a user's
// umask 0002 made /usr/share/doc/throva 775).
TEST(Release, NoFileIsWritableByGroupOrOthers) {
  const RpmDatabase rpm;
  struct Listing {
    const char* artefact;
    std::string command;  // one line per entry, its mode text first
    const char* tool;
  } listings[] = {
      {THROVA_PACKAGE, "dpkg-deb -c '" THROVA_PACKAGE "'", "dpkg-deb"},
      {THROVA_TARBALL, "tar tvzf '" THROVA_TARBALL "'", "tar"},
      {THROVA_RPM,
       rpm.command() + " -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\\n]' '" THROVA_RPM "'", "rpm"},
  };
  int checked = 0;
  for (const Listing& l : listings) {
    if (!exists(l.artefact) || !have(l.tool)) continue;  // not made here; its own tests say so
    const Output list = capture(l.command, false);
    std::istringstream lines(list.text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.size() < 10 || line[0] == 'l') continue;  // a symbolic link's mode means nothing
      EXPECT_TRUE(line[5] != 'w' && line[8] != 'w') << l.artefact << ": " << line;
      ++checked;
    }
  }
  if (checked == 0) GTEST_SKIP() << "no package was made here";
}

}  // namespace
