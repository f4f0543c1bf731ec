// A real TCP server and a real TCP client over loopback.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "peer.h"
#include "process.h"

namespace {

const char RATE[] = " [0-9]+\\.[0-9]+ (KByte|MByte|GByte)/s";

struct Pair {
  explicit Pair(const std::vector<std::string>& client_options)
      : port(std::to_string(free_port_pair())),
        server({throva_binary(), "-s", "-t", "-h", "127.0.0.1", "-p", port}) {
    server.wait_for_output("TCP server listening.\n", 10);
    std::vector<std::string> argv{throva_binary(), "-t", "-p", port};
    argv.insert(argv.end(), client_options.begin(), client_options.end());
    argv.push_back("127.0.0.1");
    client.reset(new Process(argv));
  }
  std::string port;
  Process server;
  std::unique_ptr<Process> client;
};

std::string client_line(const std::string& label) {
  return "Packet size " + label + " bytes: " + RATE + " Tx, " + RATE + " Rx\\.\n";
}

std::string server_lines(const std::string& label) {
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
  EXPECT_EQ(pair.client->wait_exit(150), 0);
  std::string client_lines, server_text;
  for (const char* label : {" 1k", " 2k", " 4k", " 8k", "16k", "32k"}) {
    client_lines += client_line(label);
    server_text += server_lines(label);
  }
  EXPECT_TRUE(std::regex_search(
      pair.client->out(), std::regex("\nTCP connection established\\.\n" + client_lines + "Done\\.\n\n$")))
      << pair.client->out();
  ASSERT_TRUE(pair.server.wait_for_output("TCP server listening.\n", 10, 2));
  EXPECT_TRUE(std::regex_search(pair.server.out(), std::regex(server_text + "\nDone\\.\n")))
      << pair.server.out();
}

// A client that connects while the server serves another waits in the
// listen backlog: its send phase fills the socket buffers and then runs on
// while nobody reads. Its Tx figure is one of that waiting, not of the
// network, and its line says so; the run still completes.
TEST(TcpEndToEnd, AClientQueuedBehindAnotherSaysHowLongItWaited) {
  const std::string port = std::to_string(free_port_pair());
  Process server({throva_binary(), "-s", "-t", "-h", "127.0.0.1", "-p", port});
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10));
  Fd holder = tcp_connect("127.0.0.1", std::stoi(port), 10);
  ASSERT_TRUE(holder.valid());
  ASSERT_TRUE(server.wait_for_output("TCP connection established ... ", 10));
  Process client({throva_binary(), "-t", "-K", "-b", "8k", "-p", port, "127.0.0.1"});
  sleep(10);
  // The server is free for the queued client. (The client process holds a
  // copy of this descriptor: only a shutdown ends the connection.)
  shutdown(holder.get(), SHUT_RDWR);
  holder.reset();

  EXPECT_EQ(client.wait_exit(60), 0) << client.out();
  std::smatch m;
  const std::string out = client.out();
  ASSERT_TRUE(std::regex_search(
      out, m,
      std::regex("\nPacket size  8k bytes:  [0-9]+\\.[0-9]{2} KByte/s Tx \\(waited ([0-9]+\\.[0-9]) s "
                 "for the server to read\\),  [0-9]+\\.[0-9]{2} KByte/s Rx\\.\nDone\\.\n")))
      << out;
  EXPECT_GT(std::stod(m[1]), 4.0) << out;  // held about ten seconds
  ASSERT_TRUE(server.wait_for_output("TCP server listening.\n", 10, 3)) << server.out();
  server.signal(SIGINT);
  EXPECT_EQ(server.wait_exit(10), 0);
}

}  // namespace
