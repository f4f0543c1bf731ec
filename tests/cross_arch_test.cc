// Builds for other Linux architectures against the native one, over
// loopback, in both arrangements: the s390x build under qemu-user, whose
// host order is the wire's big-endian order, so that a byte-order slip on
// either side shows; and the i686 build, whose long is 32 bits, with phases
// whose byte totals pass 4 GiB, so that a total or a figure narrowed on the
// way shows as a figure the native peer does not see. Each server is ended
// by its PID when the test ends.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "process.h"

namespace {

std::vector<std::string> native(std::vector<std::string> args) {
  args.insert(args.begin(), throva_binary());
  return args;
}

std::vector<std::string> s390x(std::vector<std::string> args) {
  args.insert(args.begin(), {THROVA_QEMU_S390X, THROVA_s390x_BINARY});
  return args;
}

std::vector<std::string> i686(std::vector<std::string> args) {
  args.insert(args.begin(), THROVA_i686_BINARY);
  return args;
}

std::string why_not_s390x() {
  if (std::string(THROVA_s390x_BINARY).empty()) return "needs g++-s390x-linux-gnu";
  if (std::string(THROVA_QEMU_S390X).empty()) return "needs qemu-s390x (qemu-user)";
  return "";
}

std::string why_not_i686() {
  if (std::string(THROVA_i686_BINARY).empty()) return "needs g++-i686-linux-gnu";
  return "";
}

// The four figures of one block size, in GByte/s, from the client's line
// and the server's two lines; false where a line is missing.
struct Figures {
  double client_tx = 0, client_rx = 0, server_receiving = 0, server_sending = 0;
};

bool find_figure(const std::string& text, const std::string& pattern, double* figure) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return false;
  *figure = std::strtod(m[1].str().c_str(), nullptr);
  return true;
}

// One TCP block size between `server_argv` and `client_argv` (both get
// the port, loopback and `size` added), with every line checked.
Figures tcp_run(std::vector<std::string> server_argv, std::vector<std::string> client_argv,
                const std::string& size) {
  const std::string port = std::to_string(free_port_pair());
  for (const char* a : {"-s", "-t", "-G", "-h", "127.0.0.1", "-p"}) server_argv.push_back(a);
  server_argv.push_back(port);
  for (const char* a : {"-t", "-G", "-b"}) client_argv.push_back(a);
  for (const std::string& a : {size, std::string("-p"), port, std::string("127.0.0.1")})
    client_argv.push_back(a);

  Figures f;
  Process server(server_argv);
  EXPECT_TRUE(server.wait_for_output("TCP server listening.", 60)) << server.out();
  Process client(client_argv);
  EXPECT_EQ(client.wait_exit(90), 0) << client.out();
  EXPECT_TRUE(server.wait_for_output("TCP server listening.", 30, 2)) << server.out();
  const std::string rate = " ([0-9]+\\.[0-9]{3}) GByte/s";
  const std::string label = size == "32k" ? "32k" : " " + size;
  EXPECT_TRUE(
      find_figure(client.out(), "Packet size " + label + " bytes: " + rate + " Tx, ", &f.client_tx))
      << client.out();
  EXPECT_TRUE(find_figure(client.out(), " Tx, " + rate + " Rx\\.\nDone\\.\n", &f.client_rx))
      << client.out();
  EXPECT_TRUE(find_figure(
      server.out(), "Receiving from client, packet size " + label + " \\.\\.\\. " + rate + "\n",
      &f.server_receiving))
      << server.out();
  EXPECT_TRUE(
      find_figure(server.out(),
                  "Sending to client, packet size " + label + " \\.\\.\\. " + rate + "\nDone\\.\n",
                  &f.server_sending))
      << server.out();
  std::printf("client:%s\nserver:%s\n", client.out().c_str(), server.out().c_str());
  server.signal(SIGINT);
  EXPECT_EQ(server.wait_exit(30), 0);
  return f;
}

// The two ends of each direction measured about the same rate: a total
// that wrapped at 4 GiB, or a figure garbled on either side, does not.
void expect_sides_agree(const Figures& f) {
  EXPECT_GT(f.server_receiving, 0.0);
  EXPECT_GT(f.client_rx, 0.0);
  EXPECT_NEAR(f.server_receiving / f.client_tx, 1.0, 0.25);
  EXPECT_NEAR(f.client_rx / f.server_sending, 1.0, 0.25);
}

TEST(S390xBuild, ServesTheNativeClient) {
  if (!why_not_s390x().empty()) GTEST_SKIP() << why_not_s390x();
  expect_sides_agree(tcp_run(s390x({}), native({}), "8k"));
}

TEST(S390xBuild, MeasuresAgainstTheNativeServer) {
  if (!why_not_s390x().empty()) GTEST_SKIP() << why_not_s390x();
  expect_sides_agree(tcp_run(native({}), s390x({}), "8k"));
}

// Six seconds at this rate carry more than 4 GiB.
constexpr double PAST_4_GIB = 4.0 / 6 * 1.1;

TEST(I686Build, ServesTheNativeClientPast4GiB) {
  if (!why_not_i686().empty()) GTEST_SKIP() << why_not_i686();
  const Figures f = tcp_run(i686({}), native({}), "32k");
  if (f.client_tx < PAST_4_GIB || f.server_sending < PAST_4_GIB)
    GTEST_SKIP() << "loopback too slow here to pass 4 GiB in six seconds";
  expect_sides_agree(f);
}

TEST(I686Build, MeasuresAgainstTheNativeServerPast4GiB) {
  if (!why_not_i686().empty()) GTEST_SKIP() << why_not_i686();
  const Figures f = tcp_run(native({}), i686({}), "32k");
  if (f.client_tx < PAST_4_GIB || f.server_sending < PAST_4_GIB)
    GTEST_SKIP() << "loopback too slow here to pass 4 GiB in six seconds";
  expect_sides_agree(f);
}

}  // namespace
