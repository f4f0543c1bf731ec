// The Windows build under Wine, held to the Linux build: the same banner,
// usage and exit status, the socket layer's own error codes, and a real TCP
// benchmark between the two builds over loopback in both arrangements,
// which shows that both speak the same wire format, each server ended by
// the interrupt with status 0. Wine's own start-up messages go to standard
// error and are not looked at.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "process.h"
#include "terminal.h"

namespace {

const char RATE[] = " [0-9]+\\.[0-9]+ (KByte|MByte|GByte)/s";

// Why the Windows build cannot be run here, or empty.
std::string why_not() {
  if (std::string(THROVA_WINDOWS_BINARY).empty())
    return "needs the MinGW-w64 cross compiler (g++-mingw-w64-x86-64-posix)";
  if (std::string(THROVA_WINE).empty()) return "needs Wine (wine64)";
  return "";
}

#define SKIP_WITHOUT_WINE()                            \
  do {                                                 \
    if (!why_not().empty()) GTEST_SKIP() << why_not(); \
  } while (0)

// The Windows build under Wine, in the prefix the suite's fixture made.
std::vector<std::string> windows(std::vector<std::string> args) {
  setenv("WINEPREFIX", THROVA_WINE_PREFIX, 1);
  setenv("WINEDEBUG", "-all", 1);
  args.insert(args.begin(), {THROVA_WINE, THROVA_WINDOWS_BINARY});
  return args;
}

std::vector<std::string> linux_build(std::vector<std::string> args) {
  args.insert(args.begin(), throva_binary());
  return args;
}

// Windows writes its console text with CR LF line ends; apart from that
// the two builds print the same bytes. Fails the test where a line end is
// bare.
std::string without_carriage_returns(const std::string& windows_text) {
  std::string text;
  for (size_t i = 0; i < windows_text.size(); ++i) {
    if (windows_text[i] == '\r' && i + 1 < windows_text.size() && windows_text[i + 1] == '\n')
      continue;
    if (windows_text[i] == '\n') {
      EXPECT_TRUE(i > 0 && windows_text[i - 1] == '\r') << "bare line end at " << i;
    }
    text += windows_text[i];
  }
  return text;
}

TEST(WindowsBuild, PrintsTheSameBannerUsageAndErrorsAsTheLinuxBuild) {
  SKIP_WITHOUT_WINE();
  const int closed_port = free_port_pair();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string linux_error, windows_error;  // the code differs by platform
  } cases[] = {
      {{}, 1, "", ""},
      {{"-t"}, 1, "", ""},
      {{"-p", "8192", "-d"}, 1, "", ""},
      {{"-t", "-p", std::to_string(closed_port), "127.0.0.1"},
       3,
       "connect(): error code 111",
       "connect(): error code 10061"},
  };
  for (const Case& c : cases) {
    const RunResult on_linux = run_throva(c.args, 30);
    const RunResult on_windows = run_command(windows(c.args), 90);
    EXPECT_EQ(on_windows.status, c.status) << on_windows.out;
    std::string expected = on_linux.out;
    if (!c.linux_error.empty()) {
      const size_t at = expected.find(c.linux_error);
      ASSERT_NE(at, std::string::npos) << expected;
      expected.replace(at, c.linux_error.size(), c.windows_error);
    }
    EXPECT_EQ(without_carriage_returns(on_windows.out), expected);
  }
}

std::string client_text() {
  return "\nTCP connection established\\.\nPacket size  2k bytes: " + std::string(RATE) + " Tx, " +
         RATE + " Rx\\.\nDone\\.\n\n$";
}

std::string server_text() {
  return "\nTCP server listening\\.\nTCP connection established \\.\\.\\. "
         "\nReceiving from client, packet size  2k \\.\\.\\. " +
         std::string(RATE) + "\nSending to client, packet size  2k \\.\\.\\. " + RATE +
         "\nDone\\.\nTCP server listening\\.\n$";
}

// One block size of the TCP benchmark between a server and a client of
// either build; checks both sides' lines and shows them in the test log.
void benchmark(const std::vector<std::string>& server_argv, bool windows_server,
               const std::vector<std::string>& client_argv, bool windows_client) {
  Process server(server_argv);
  ASSERT_TRUE(server.wait_for_output("TCP server listening.", 90)) << server.out();
  Process client(client_argv);
  ASSERT_EQ(client.wait_exit(120), 0) << client.out();
  ASSERT_TRUE(server.wait_for_output("TCP server listening.", 30, 2)) << server.out();

  const std::string client_out =
      windows_client ? without_carriage_returns(client.out()) : client.out();
  const std::string server_out =
      windows_server ? without_carriage_returns(server.out()) : server.out();
  EXPECT_TRUE(std::regex_search(client_out, std::regex(client_text()))) << client_out;
  EXPECT_TRUE(std::regex_search(server_out, std::regex(server_text()))) << server_out;
  std::printf("client (%s):%s\nserver (%s):%s\n", windows_client ? "Windows" : "Linux",
              client_out.c_str(), windows_server ? "Windows" : "Linux", server_out.c_str());
  // The interrupt ends either server with status 0.
  server.signal(SIGINT);
  EXPECT_EQ(server.wait_exit(30), 0);
}

TEST(WindowsBuild, ServesTheLinuxClient) {
  SKIP_WITHOUT_WINE();
  const std::string port = std::to_string(free_port_pair());
  benchmark(windows({"-s", "-t", "-h", "127.0.0.1", "-p", port}), true,
            linux_build({"-t", "-b", "2k", "-p", port, "127.0.0.1"}), false);
}

TEST(WindowsBuild, MeasuresAgainstTheLinuxServer) {
  SKIP_WITHOUT_WINE();
  const std::string port = std::to_string(free_port_pair());
  benchmark(linux_build({"-s", "-t", "-h", "127.0.0.1", "-p", port}), false,
            windows({"-t", "-b", "2k", "-p", port, "127.0.0.1"}), true);
}

// On Wine's console (a pseudo-terminal behind it) the Windows client shows
// its live readout, redrawn with carriage returns (Wine takes the
// virtual-terminal mode but would print the sequences), and the screen
// ends with the lines a pipe gets.
TEST(WindowsBuild, ConsoleShowsTheReadoutThenThePipeText) {
  SKIP_WITHOUT_WINE();
  const std::string port = std::to_string(free_port_pair());
  Process server(linux_build({"-s", "-t", "-h", "127.0.0.1", "-p", port}));
  ASSERT_TRUE(server.wait_for_output("TCP server listening.", 30)) << server.out();
  OnTerminal client(windows({"-t", "-b", "1k", "-p", port, "127.0.0.1"}), 100);
  ASSERT_EQ(client.wait_exit(120), 0) << client.screen();
  const std::string label = "Packet size  1k bytes: ";
  EXPECT_GE(client.rows_starting(label + "[").size(), 3u) << client.bytes();
  EXPECT_EQ(client.unknown_bytes(), 0) << client.bytes();
  const std::string screen = client.screen();
  EXPECT_TRUE(std::regex_search(screen, std::regex("\nTCP connection established\\.\n" + label +
                                                   RATE + " Tx, " + RATE + " Rx\\.\nDone\\.$")))
      << screen;
  server.signal(SIGINT);
  EXPECT_EQ(server.wait_exit(30), 0);
}

}  // namespace
