// The container image as its users take it: the release's OCI archive read
// as plain files (one layer: the static program and the files its name
// lookups read; the configuration and labels), then loaded into podman, in
// a store of the test's own under the build directory, and run with host
// networking: as a server for the native client, as a client of the native
// server, stopped by podman stop, as an unprivileged user; and the
// Kubernetes DaemonSet's server container, as its manifest starts it, in a
// network namespace of the test's own standing for a node.
//
// Where the sandbox refuses a container runtime's setrlimit, podman runs
// through tests/oci-runtime-without-rlimits; where no container can run at
// all, or podman or the archive is missing, the tests say they are skipped.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "left_out.h"
#include "process.h"
#include "sandbox.h"

namespace {

const std::string IMAGE = "localhost/throva:" THROVA_VERSION;
const std::string BANNER_LINE =
    "THROVA - Network Throughput Benchmark, Version " THROVA_VERSION "\n";

bool exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// Why the release holds no OCI archive, in the release's words.
std::string missing_archive() {
  const std::string why = left_out_reason("oci");
  return "no OCI archive in the release: " + (why.empty() ? "the release gave no reason" : why);
}

// The lines of `text` that start with `key` and a space, without the key.
std::vector<std::string> values(const std::string& text, const std::string& key) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line.compare(0, key.size() + 1, key + " ") == 0)
      found.push_back(line.substr(key.size() + 1));
  return found;
}

std::string value(const std::string& text, const std::string& key) {
  const std::vector<std::string> found = values(text, key);
  if (found.size() == 1) return found[0];
  return "(" + std::to_string(found.size()) + " lines of " + key + ")";
}

// A Python that can import `module`: Debian's python3-yaml installs into
// /usr/bin/python3, which need not be the first python3 on the path.
std::string python_with(const std::string& module) {
  for (const char* python : {"python3", "/usr/bin/python3"})
    if (shell(std::string(python) + " -c 'import " + module + "'")) return python;
  return "";
}

// tests/image_facts.py's lines for the archive or the manifest.
RunResult facts(const std::string& python, const std::string& what, const std::string& file) {
  return run_command({python, THROVA_SOURCE_DIR "/tests/image_facts.py", what, file});
}

// The release's archive as image_facts.py reads it.
class ImageArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!exists(THROVA_IMAGE_ARCHIVE)) GTEST_SKIP() << missing_archive();
    const std::string python = python_with("json");
    if (python.empty()) GTEST_SKIP() << "needs python3";
    image = facts(python, "archive", THROVA_IMAGE_ARCHIVE);
    ASSERT_EQ(image.status, 0) << image.err;
  }
  RunResult image{-1, "", ""};
};

TEST_F(ImageArchive, OneLayerOfTheStaticProgramAndTheFilesItsLookupsRead) {
  EXPECT_EQ(value(image.out, "ref"), IMAGE);
  EXPECT_EQ(value(image.out, "layers"), "1");
  // Everything root's and read-only to the user the program runs as.
  std::string files;
  long others = 0, program = 0;
  for (const std::string& file : values(image.out, "file")) {
    std::istringstream fields(file);
    std::string name, mode, owner;
    long size = 0;
    fields >> name >> mode >> owner >> size;
    files += name + " " + mode + " " + owner + "\n";
    (name == "usr/bin/throva" ? program : others) += size;
  }
  EXPECT_EQ(files,
            "etc/group 0644 0:0\n"
            "etc/hosts 0644 0:0\n"
            "etc/nsswitch.conf 0644 0:0\n"
            "etc/passwd 0644 0:0\n"
            "usr/bin/throva 0755 0:0\n");
  EXPECT_TRUE(values(image.out, "other").empty()) << image.out;
  EXPECT_GT(program, 0);
  EXPECT_LT(others, 300 * 1024);
  // Static: no loader and no C library to find in the image.
  EXPECT_EQ(value(image.out, "interpreter usr/bin/throva"), "no");
}

TEST_F(ImageArchive, RunsTheServerUnprivilegedStopsOnTheInterruptAndCarriesItsLabels) {
  EXPECT_EQ(value(image.out, "config User"), "10001:10001");
  EXPECT_EQ(value(image.out, "config Entrypoint"), "[\"/usr/bin/throva\"]");
  EXPECT_EQ(value(image.out, "config Cmd"), "[\"-s\"]");
  EXPECT_EQ(value(image.out, "config ExposedPorts"), "18767/tcp 18768/tcp 18768/udp");
  EXPECT_EQ(value(image.out, "config StopSignal"), "SIGINT");
  EXPECT_EQ(value(image.out, "label org.opencontainers.image.title"), "throva");
  EXPECT_EQ(value(image.out, "label org.opencontainers.image.version"), THROVA_VERSION);
  EXPECT_EQ(value(image.out, "label org.opencontainers.image.licenses"), "MIT");
  EXPECT_EQ(value(image.out, "label org.opencontainers.image.source"),
            "https://example.org/throva");
  EXPECT_NE(value(image.out, "label org.opencontainers.image.description").find("throughput"),
            std::string::npos);
}

// The manifest as Kubernetes reads it: the image of this version, the
// node's network, the image's own ports, a TCP readiness check.
TEST(DaemonSet, RunsThisVersionsServerInTheNodesNetworkOnTheImagesPorts) {
  const std::string python = python_with("yaml");
  if (python.empty()) GTEST_SKIP() << "needs python3-yaml";
  const RunResult manifest = facts(python, "daemonset", THROVA_DAEMONSET);
  ASSERT_EQ(manifest.status, 0) << manifest.err;
  EXPECT_EQ(value(manifest.out, "daemonsets"), "1");
  EXPECT_EQ(value(manifest.out, "hostNetwork"), "True");
  EXPECT_EQ(value(manifest.out, "runAsNonRoot"), "True");
  EXPECT_EQ(value(manifest.out, "image"), IMAGE);
  EXPECT_EQ(value(manifest.out, "readiness tcp"), "18767");
  const std::vector<std::string> ports = values(manifest.out, "port");
  std::string listed;
  for (const std::string& port : std::set<std::string>(ports.begin(), ports.end()))
    listed += port + " ";
  EXPECT_EQ(ports.size(), 3u);
  EXPECT_EQ(listed, "18767/tcp 18768/tcp 18768/udp ");
  if (exists(THROVA_IMAGE_ARCHIVE)) {
    const RunResult image = facts(python, "archive", THROVA_IMAGE_ARCHIVE);
    EXPECT_EQ(listed, value(image.out, "config ExposedPorts") + " ");
  }
  const std::string requests = value(manifest.out, "requests");
  EXPECT_EQ(requests.find('-'), std::string::npos) << "a request for CPU and memory: " << requests;
}

// podman with a store of its own in /tmp (vfs: plain files; its run folder
// holds sockets, so its path must be short whatever the build directory's
// depth), the release's archive loaded into it. Where the runtime cannot
// set the containers' resource limits it runs them through the wrapper.
// Removes every container and image of the store, and the store, when it
// goes out of scope.
class Podman {
 public:
  Podman() {
    if (!shell("command -v podman")) {
      why_not_ = "needs podman";
      return;
    }
    if (!exists(THROVA_IMAGE_ARCHIVE)) {
      why_not_ = missing_archive();
      return;
    }
    char pattern[] = "/tmp/throva-containers-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      why_not_ = "cannot make a folder for podman's store";
      return;
    }
    dir_ = pattern;
    base_ = {"podman",      "--root",           dir_ + "/root", "--runroot",
             dir_ + "/run", "--tmpdir",         dir_ + "/tmp",  "--storage-driver",
             "vfs",         "--events-backend", "none"};
    const RunResult load = podman({"load", "-q", "-i", THROVA_IMAGE_ARCHIVE}, 60);
    if (load.status != 0) {
      why_not_ = "podman load failed: " + load.out + load.err;
      return;
    }
    // A container that shows the usage: whether containers run here, and
    // how.
    RunResult probe = podman({"run", "--rm", "--network", "host", IMAGE, "-x"}, 60);
    if (probe.out.find(BANNER_LINE) == std::string::npos &&
        probe.err.find("rlimit") != std::string::npos) {
      base_.insert(base_.begin() + 1,
                   {"--runtime", THROVA_SOURCE_DIR "/tests/oci-runtime-without-rlimits"});
      probe = podman({"run", "--rm", "--network", "host", IMAGE, "-x"}, 60);
    }
    if (probe.out.find(BANNER_LINE) == std::string::npos || probe.status != 1) {
      // podman's error line, not the warnings before it.
      const size_t error = probe.err.find("Error");
      const std::string why = probe.err.substr(error == std::string::npos ? 0 : error);
      why_not_ = "no container can run here: " + why.substr(0, why.find('\n'));
    }
  }
  ~Podman() {
    if (dir_.empty()) return;
    podman({"rm", "-a", "-f", "-t", "0"}, 60);
    podman({"rmi", "-a", "-f"}, 60);
    // A container's /dev/shm, should its removal have failed.
    shell("grep -o ' " + dir_ + "/[^ ]*' /proc/self/mounts | xargs -r -n1 umount -l");
    shell("rm -rf '" + dir_ + "'");
  }
  Podman(const Podman&) = delete;
  Podman& operator=(const Podman&) = delete;

  bool ok() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }

  std::vector<std::string> command(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = base_;
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  RunResult podman(const std::vector<std::string>& args, double seconds = 30) const {
    return run_command(command(args), seconds);
  }

 private:
  std::string dir_, why_not_;
  std::vector<std::string> base_;
};

// The ID inside a user namespace for `host`, by its map (`inside outside
// count` lines), or -1.
long inside(const std::string& map_file, long host) {
  std::ifstream map(map_file);
  for (long in, out, count; map >> in >> out >> count;)
    if (host >= out && host < out + count) return in + (host - out);
  return -1;
}

// A container of the image run in the foreground in the host's network
// (or the one of `network`, a namespace's file), podman's output captured;
// the container is removed by its name when this goes out of scope.
class Container {
 public:
  Container(const Podman& podman, const std::string& name, const std::vector<std::string>& args,
            const std::string& network = "host")
      : podman_(podman), name_(name), network_(network), process(podman.command(run(args))) {}
  ~Container() { podman_.podman({"rm", "-f", "-t", "0", name_}); }
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  // The user and group IDs of the container's program (real, effective,
  // saved, file system) as the container sees them: /proc/PID/status
  // through the container's ID maps (one to one where podman runs as root).
  std::string ids() const {
    const RunResult pid = podman_.podman({"inspect", "--format", "{{.State.Pid}}", name_});
    const std::string proc = "/proc/" + pid.out.substr(0, pid.out.find('\n'));
    std::ifstream status(proc + "/status");
    std::string line, ids;
    while (std::getline(status, line)) {
      const bool uid = line.compare(0, 4, "Uid:") == 0;
      if (!uid && line.compare(0, 4, "Gid:") != 0) continue;
      std::istringstream fields(line.substr(4));
      ids += line.substr(0, 4);
      const std::string map = proc + (uid ? "/uid_map" : "/gid_map");
      for (long host; fields >> host;) ids += " " + std::to_string(inside(map, host));
      ids += "\n";
    }
    return ids;
  }

 private:
  std::vector<std::string> run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"run", "--rm", "--name", name_, "--network", network_, IMAGE};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  const Podman& podman_;
  std::string name_, network_;

 public:
  Process process;
};

std::string container_name(const std::string& what) {
  return "throva-test-" + what + "-" + std::to_string(getpid());
}

class Image : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!podman.ok()) GTEST_SKIP() << podman.why_not();
  }
  Podman podman;
};

TEST_F(Image, ServerWithHostNetworkingServesTheNativeClientAsAnUnprivilegedUser) {
  const std::string port = std::to_string(free_port_pair());
  Container server(podman, container_name("server"), {"-s", "-p", port});
  ASSERT_TRUE(server.process.wait_for_output("TCP server listening.", 20))
      << server.process.out() << server.process.err();
  EXPECT_NE(server.process.out().find(BANNER_LINE), std::string::npos);
  // The passwd entry's user and group, every one of their IDs.
  EXPECT_EQ(server.ids(), "Uid: 10001 10001 10001 10001\nGid: 10001 10001 10001 10001\n");

  const RunResult client = run_throva({"-t", "-b", "8k", "-p", port, "127.0.0.1"}, 40);
  EXPECT_EQ(client.status, 0) << client.out << client.err;
  EXPECT_NE(client.out.find("TCP connection established.\nPacket size  8k bytes: "),
            std::string::npos)
      << client.out;
  EXPECT_NE(client.out.find(" Rx.\nDone.\n"), std::string::npos) << client.out;
  EXPECT_TRUE(server.process.wait_for_output("Sending to client, packet size  8k", 10))
      << server.process.out();
}

// The image's stop signal is the interrupt, which ends THROVA at once with
// status 0 (as the container's first process THROVA would not end on a
// signal it does not handle, and podman would wait out its ten seconds).
TEST_F(Image, PodmanStopEndsTheServerWithStatus0Within2Seconds) {
  const std::string port = std::to_string(free_port_pair());
  const std::string name = container_name("stop");
  Container server(podman, name, {"-s", "-p", port});
  ASSERT_TRUE(server.process.wait_for_output("UDP server listening.", 20))
      << server.process.out() << server.process.err();
  ASSERT_TRUE(server.process.wait_for_output("TCP server listening.", 5)) << server.process.out();

  const auto start = std::chrono::steady_clock::now();
  const RunResult stop = podman.podman({"stop", name}, 20);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_LT(seconds, 2.0);
  EXPECT_EQ(server.process.wait_exit(10), 0) << server.process.out() << server.process.err();
}

// The client in the image, the name looked up by the image's own files
// (podman leaves /etc/hosts alone with --no-hosts): the static program's
// lookups work without a module of the C library.
TEST_F(Image, ClientFromTheImageMeasuresAgainstTheNativeServerByName) {
  const std::string port = std::to_string(free_port_pair());
  Process server({throva_binary(), "-s", "-t", "-h", "127.0.0.1", "-p", port});
  ASSERT_TRUE(server.wait_for_output("TCP server listening.", 10)) << server.out();
  const std::string name = container_name("client");
  const RunResult client =
      podman.podman({"run", "--rm", "--name", name, "--network", "host", "--no-hosts", IMAGE, "-t",
                     "-b", "8k", "-p", port, "localhost"},
                    60);
  podman.podman({"rm", "-f", "-t", "0", name});
  EXPECT_EQ(client.status, 0) << client.out << client.err;
  EXPECT_EQ(client.out.find(BANNER_LINE), 1u) << client.out;
  EXPECT_NE(client.out.find("TCP connection established.\nPacket size  8k bytes: "),
            std::string::npos)
      << client.out;
  EXPECT_NE(client.out.find(" Rx.\nDone.\n"), std::string::npos) << client.out;
  EXPECT_TRUE(server.wait_for_output("Receiving from client, packet size  8k", 10)) << server.out();
}

// The DaemonSet's container arguments, started in the image in a network
// namespace of its own standing for a node (hostNetwork): it listens on
// exactly the manifest's ports, its readiness check connects, and a TCP and
// a UDP client on another host (the other namespace) complete their runs.
TEST_F(Image, DaemonSetsServerListensOnItsPortsAndServesClientsOnTheNode) {
  const std::string python = python_with("yaml");
  if (python.empty()) GTEST_SKIP() << "needs python3-yaml";
  NamespacePair hosts;
  if (!hosts.ok()) GTEST_SKIP() << hosts.why_not();
  const RunResult manifest = facts(python, "daemonset", THROVA_DAEMONSET);
  ASSERT_EQ(manifest.status, 0) << manifest.err;
  const std::vector<std::string> args = values(manifest.out, "arg");
  ASSERT_FALSE(args.empty()) << manifest.out;

  Container server(podman, container_name("daemonset"), args, "ns:" + hosts.server_path());
  ASSERT_TRUE(server.process.wait_for_output("UDP server listening.", 20))
      << server.process.out() << server.process.err();
  ASSERT_TRUE(server.process.wait_for_output("TCP server listening.", 5)) << server.process.out();

  // What listens in the node's network: the manifest's ports, no more.
  std::set<std::string> listening;
  for (const char* protocol : {"tcp", "udp"}) {
    const RunResult sockets =
        run_command(hosts.in_server({"ss", "-Hln", std::string("-") + protocol[0]}));
    std::istringstream lines(sockets.out);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string state, receive, send, local;
      fields >> state >> receive >> send >> local;
      listening.insert(local.substr(local.rfind(':') + 1) + "/" + protocol);
    }
  }
  const std::vector<std::string> ports = values(manifest.out, "port");
  EXPECT_EQ(listening, std::set<std::string>(ports.begin(), ports.end()));

  // The readiness check's connection, as the kubelet makes it to the node.
  const RunResult probe =
      run_command(hosts.in_client({"bash", "-c",
                                   "exec 3<>/dev/tcp/" + std::string(SERVER_IP) + "/" +
                                       value(manifest.out, "readiness tcp")}),
                  10);
  EXPECT_EQ(probe.status, 0) << probe.err;

  for (const char* protocol : {"-t", "-u"}) {
    const RunResult client =
        run_command(hosts.in_client({throva_binary(), protocol, "-b", "8k", SERVER_IP}), 60);
    EXPECT_EQ(client.status, 0) << protocol << "\n" << client.out << client.err;
    // A UDP run may note what the receiving socket dropped after its line.
    EXPECT_TRUE(std::regex_search(client.out, std::regex(" Rx\\.\n(  [^\n]*\n){0,3}Done\\.\n")))
        << protocol << "\n"
        << client.out;
  }
  EXPECT_TRUE(server.process.wait_for_output("Sending to client, packet size  8k", 10, 2))
      << server.process.out();
}

}  // namespace
