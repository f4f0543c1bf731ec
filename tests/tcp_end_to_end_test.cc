// A real TCP server and a real TCP client over loopback.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "process.h"

namespace {

// Runs the program's server and client as two processes and matches everything they print against
// regular expressions. A Pair starts both, the server first; each test waits for the client to
// exit, then for the server to listen again, and only then compares the server's output.
const char RATE[] = " [0-9]+\\.[0-9]+ (KByte|MByte|GByte)/s";

struct Pair {
  explicit Pair(const std::vector<std::string>& client_options)
      : port(std::to_string(free_port_pair())),
        server({throva_binary(), "-s", "-t", "-h", "127.0.0.1", "-p", port}) {
    // A client started before this line appears could find nobody listening on the port.
    server.wait_for_output("TCP server listening.\n", 10);
    std::vector<std::string> argv{throva_binary(), "-t", "-p", port};
    argv.insert(argv.end(), client_options.begin(), client_options.end());
    argv.push_back("127.0.0.1");
    client.reset(new Process(argv));
  }
  // Must stay declared before server, whose initializer reads it.
  std::string port;
  Process server;
  std::unique_ptr<Process> client;
};

std::string client_line(const std::string& label) {
  // RATE starts with a space of its own, so two spaces follow "bytes:".
  return "Packet size " + label + " bytes: " + RATE + " Tx, " + RATE + " Rx\\.\n";
}

std::string server_lines(const std::string& label) {
  // Each line opens with its newline and leaves the last one unended, so blocks for several sizes
  // join directly.
  return "\nReceiving from client, packet size " + label + " \\.\\.\\. " + RATE +
         "\nSending to client, packet size " + label + " \\.\\.\\. " + RATE;
}

TEST(TcpEndToEnd, OneBlockSize) {
  Pair pair({"-b", "2k"});
  EXPECT_EQ(pair.client->wait_exit(40), 0);
  EXPECT_TRUE(std::regex_search(
      pair.client->out(),
      std::regex("\nTCP connection established\\.\n" + client_line(" 2k") + "Done\\.\n\n$")))
      << pair.client->out();
  // The second listening line marks the connection as finished; before it the server's text may be
  // incomplete.
  ASSERT_TRUE(pair.server.wait_for_output("TCP server listening.\n", 10, 2));
  EXPECT_TRUE(std::regex_search(
      pair.server.out(),
      std::regex("\nTCP server listening\\.\nTCP connection established \\.\\.\\. " +
                 server_lines(" 2k") + "\nDone\\.\nTCP server listening\\.\n$")))
      << pair.server.out();
  pair.server.signal(SIGINT);
  EXPECT_EQ(pair.server.wait_exit(10), 0);
}

// Exactly these lines on both sides: over loopback no figure is said to be
// held back by the socket buffers.
TEST(TcpEndToEnd, DefaultRunOfSixSizes) {
  Pair pair({});
  // Six sizes with two six-second phases each take about 72 seconds.
  EXPECT_EQ(pair.client->wait_exit(150), 0);
  std::string client_lines, server_text;
  // Labels are padded to three characters, as printed.
  for (const char* label : {" 1k", " 2k", " 4k", " 8k", "16k", "32k"}) {
    client_lines += client_line(label);
    server_text += server_lines(label);
  }
  EXPECT_TRUE(std::regex_search(pair.client->out(), std::regex("\nTCP connection established\\.\n" +
                                                               client_lines + "Done\\.\n\n$")))
      << pair.client->out();
  ASSERT_TRUE(pair.server.wait_for_output("TCP server listening.\n", 10, 2));
  EXPECT_TRUE(std::regex_search(pair.server.out(), std::regex(server_text + "\nDone\\.\n")))
      << pair.server.out();
}

}  // namespace
