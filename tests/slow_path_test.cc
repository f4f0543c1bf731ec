// TCP over slow links: two namespaces whose veth ends are both shaped by a
// token bucket (tc tbf) to 1 Mbit/s or 10 Mbit/s. Each of the four figures
// of a run (the client's Tx and Rx, the server's Receiving and Sending)
// must come within 2 % of the payload rate the kernel carried in that
// direction, read from the server's interface counters while the run
// goes. A sender's socket holds up to 256 KiB more than the link has
// carried, two seconds' worth at 1 Mbit/s: a sender that counted what it
// handed over, or a client whose request waited behind its own blocks,
// misses by far more than 2 %.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "sandbox.h"

namespace {

// One reading of the server's end of the link.
struct Sample {
  double seconds;  // steady clock
  double rx_bytes, rx_packets, tx_bytes, tx_packets;
};

// Reads the interface counters of `device` as seen by process `pid` (in
// the server's namespace) every 10 ms until `stop`.
std::vector<Sample> sample_counters(pid_t pid, const std::string& device, const std::atomic<bool>& stop) {
  std::vector<Sample> samples;
  const std::string path = "/proc/" + std::to_string(pid) + "/net/dev";
  for (int i = 0; i < 20000 && !stop; ++i) {
    std::ifstream dev(path);
    std::string line;
    while (std::getline(dev, line)) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      name.erase(0, name.find_first_not_of(' '));
      if (name != device) continue;
      std::istringstream fields(line.substr(colon + 1));
      double v[10] = {};
      for (double& x : v) fields >> x;
      const double now =
          std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      samples.push_back({now, v[0], v[1], v[8], v[9]});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return samples;
}

// Every data segment carries an Ethernet (14), IPv4 (20) and TCP header
// with timestamps (32): one segment per packet on the shaped link.
constexpr double SEGMENT_HEADERS = 66;

// The payload rate, in KiB/s, of the longest stretch in which the counted
// direction carried data: samples whose packets average more than 400
// bytes (acknowledgements, with or without SACK blocks, are below 100),
// joined across gaps under 0.3 s. One phase per direction per run. The
// stretch runs from the sample before its first data to the one after its
// last, so it is up to one sampling interval (10 ms) longer at each edge;
// its start holds the token bucket's burst (8 KiB at once), as the phase
// the program timed does.
double kernel_rate(const std::vector<Sample>& samples, bool received) {
  double best_bytes = 0, best_seconds = 0, start = 0, end = 0, payload = 0;
  bool open = false;
  for (size_t i = 1; i < samples.size(); ++i) {
    const Sample &a = samples[i - 1], &b = samples[i];
    const double bytes = received ? b.rx_bytes - a.rx_bytes : b.tx_bytes - a.tx_bytes;
    const double packets = received ? b.rx_packets - a.rx_packets : b.tx_packets - a.tx_packets;
    if (packets <= 0 || bytes / packets <= 400) continue;
    if (!open || a.seconds - end > 0.3) {
      start = a.seconds;
      payload = 0;
      open = true;
    }
    end = b.seconds;
    payload += bytes - SEGMENT_HEADERS * packets;
    if (payload > best_bytes) {
      best_bytes = payload;
      best_seconds = end - start;
    }
  }
  return best_seconds > 0 ? best_bytes / best_seconds / 1024 : 0;
}

struct Row {
  const char* rate;
  const char* size;
};

struct Figures {
  std::string why_not;  // nonempty: skipped
  int status = -1;
  double tx = 0, rx = 0, receiving = 0, sending = 0;  // THROVA's, KByte/s
  double forward = 0, backward = 0;                    // the kernel's, client->server and back
  std::string client, server;
};

double figure(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? std::stod(m[1]) : 0;
}

Figures run_row(const Row& row) {
  Figures f;
  NamespacePair link;
  if (!link.ok()) {
    f.why_not = link.why_not();
    return f;
  }
  if (!link.shape(row.rate)) {
    f.why_not = "cannot shape the link with tc tbf here";
    return f;
  }
  const std::string port = std::to_string(free_port_pair());
  Process server(link.in_server({throva_binary(), "-s", "-t", "-K", "-p", port}));
  if (!server.wait_for_output("TCP server listening.\n", 10)) return f;
  std::atomic<bool> stop{false};
  std::vector<Sample> samples;
  std::thread sampler([&] { samples = sample_counters(server.pid(), link.server_device(), stop); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Process client(link.in_client({throva_binary(), "-t", "-K", "-b", row.size, "-p", port, SERVER_IP}));
  f.status = client.wait_exit(90);
  server.wait_for_output("TCP server listening.\n", 10, 2);
  stop = true;
  sampler.join();
  server.signal(SIGINT);
  server.wait_exit(10);
  f.client = client.out();
  f.server = server.out();
  f.tx = figure(f.client, " ([0-9.]+) KByte/s Tx, ");
  f.rx = figure(f.client, " ([0-9.]+) KByte/s Rx\\.\n");
  f.receiving = figure(f.server, "\nReceiving from client, packet size [ 0-9k]+ \\.\\.\\.  ([0-9.]+) KByte/s\n");
  f.sending = figure(f.server, "\nSending to client, packet size [ 0-9k]+ \\.\\.\\.  ([0-9.]+) KByte/s\n");
  f.forward = kernel_rate(samples, true);
  f.backward = kernel_rate(samples, false);
  return f;
}

TEST(SlowPath, EveryFigureIsWhatTheLinkCarried) {
  // The rows run at once, each over a link of its own.
  const Row rows[] = {{"1mbit", "1k"},  {"1mbit", "8k"},  {"1mbit", "32k"},
                      {"10mbit", "1k"}, {"10mbit", "8k"}, {"10mbit", "32k"}};
  constexpr size_t N = sizeof rows / sizeof rows[0];
  Figures results[N];
  std::vector<std::thread> runs;
  for (size_t i = 0; i < N; ++i) runs.emplace_back([&, i] { results[i] = run_row(rows[i]); });
  for (auto& t : runs) t.join();
  if (!results[0].why_not.empty()) GTEST_SKIP() << results[0].why_not;

  for (size_t i = 0; i < N; ++i) {
    const Figures& f = results[i];
    const std::string row = std::string(rows[i].rate) + " " + rows[i].size;
    ASSERT_EQ(f.status, 0) << row << "\n" << f.client << f.server;
    ASSERT_GT(f.forward, 0) << row;
    ASSERT_GT(f.backward, 0) << row;
    const struct {
      const char* name;
      double throva, kernel;
    } checks[] = {{"client Tx", f.tx, f.forward},
                  {"server Receiving", f.receiving, f.forward},
                  {"server Sending", f.sending, f.backward},
                  {"client Rx", f.rx, f.backward}};
    for (const auto& c : checks)
      EXPECT_LT(std::fabs(c.throva / c.kernel - 1), 0.02)
          << row << ": " << c.name << " " << c.throva << " KByte/s, kernel " << c.kernel << " KiB/s\n"
          << f.client << f.server;
    std::printf("%-6s %3s: Tx %.2f Receiving %.2f (kernel %.2f); Sending %.2f Rx %.2f (kernel %.2f)\n",
                rows[i].rate, rows[i].size, f.tx, f.receiving, f.forward, f.sending, f.rx, f.backward);
  }
}

}  // namespace
