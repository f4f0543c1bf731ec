// The live readout on a terminal: a real client and a real server, each on
// a pseudo-terminal of its own, over loopback (TCP) or between two network
// namespaces (UDP). During a phase the open line shows a readout that
// changes; at the end the screen holds exactly what the same run writes
// into a pipe, on a wide and on a narrow (40-column) terminal. The screen
// is the pty's byte stream through the tiny terminal of screen.h.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "sandbox.h"
#include "screen.h"
#include "terminal.h"

namespace {

const char RATE[] = " [0-9]+\\.[0-9]+ (KByte|MByte|GByte)/s";
const char BANNER[] =
    "\nTHROVA - Network Throughput Benchmark, Version [^\n]*\nTCP and UDP throughput between two "
    "IPv4 hosts\n";

// The stream as a pipe would have had it: the readouts' VT bytes (written
// after the cursor and stepped back over) and their erasures taken out.
std::string without_readouts(const std::string& stream) {
  const std::string drawn =
      std::regex_replace(stream, std::regex("\x1b\\[K[^\x1b]*\x1b\\[[0-9]+D"), "");
  return std::regex_replace(drawn, std::regex("\x1b\\[K"), "");
}

std::string rendered(const std::string& stream, int columns) {
  Screen screen(columns);
  screen.feed(stream);
  return screen.text();
}

// What a terminal must show at the end: the pipe's text, drawn on it.
void expect_screen_is_pipe_text(OnTerminal& t, int columns, const std::string& pipe_form) {
  const std::string stream = t.bytes();
  const std::string plain = without_readouts(stream);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << "bytes left that are no readout:\n" << plain;
  EXPECT_EQ(t.screen(), rendered(plain, columns)) << "the readouts left debris";
  EXPECT_EQ(t.unknown_bytes(), 0);
  // The pipe's own form, with no line ends but the program's (and, as in a
  // pipe's, no retransmission notes).
  std::string lines;
  for (char ch : plain)
    if (ch != '\r') lines += ch;
  lines = without_timing_notes(lines);
  EXPECT_TRUE(std::regex_match(lines, std::regex(pipe_form))) << lines;
}

std::string client_form(const char* protocol, const std::string& result) {
  return std::string(BANNER) + "\n" + protocol + " connection established\\.\n" + result +
         "Done\\.\n\n";
}

std::string tcp_server_form() {
  return std::string(BANNER) +
         "\nTCP server listening\\.\nTCP connection established \\.\\.\\. "
         "\nReceiving from client, packet size  1k \\.\\.\\. " +
         RATE + "\nSending to client, packet size  1k \\.\\.\\. " + RATE +
         "\nDone\\.\nTCP server listening\\.\n";
}

// A TCP run of one size with both sides on terminals `columns` wide.
struct TcpOnTerminals {
  explicit TcpOnTerminals(int columns)
      : port(std::to_string(free_port_pair())),
        server({throva_binary(), "-s", "-t", "-h", "127.0.0.1", "-p", port}, columns) {
    if (!server.wait_for("TCP server listening.", 10)) return;
    client = std::make_unique<OnTerminal>(
        std::vector<std::string>{throva_binary(), "-t", "-b", "1k", "-p", port, "127.0.0.1"},
        columns);
  }
  // Waits for the client's whole run, then interrupts the server once it
  // listens again.
  void finish() {
    ASSERT_TRUE(client && client->started());
    ASSERT_EQ(client->wait_exit(60), 0) << client->screen();
    ASSERT_TRUE(server.wait_for("TCP server listening.", 10, 2)) << server.screen();
    EXPECT_EQ(server.interrupt(10), 0);
  }
  std::string port;
  OnTerminal server;
  std::unique_ptr<OnTerminal> client;
};

TEST(LiveView, TcpClientAndServerShowTheirPhasesThenThePipeText) {
  TcpOnTerminals run(100);
  ASSERT_NO_FATAL_FAILURE(run.finish());

  // Each phase's open line, with a readout that changed at least twice.
  const std::string label = "Packet size  1k bytes: ";
  const std::string tx = label + "[";
  EXPECT_GE(run.client->rows_starting(tx).size(), 3u) << run.client->bytes();
  std::set<std::string> rx_rows;
  for (const std::string& row : run.client->rows_starting(label))
    if (std::regex_search(row, std::regex(" Tx, .*/6 s"))) rx_rows.insert(row);
  EXPECT_GE(rx_rows.size(), 3u) << run.client->bytes();
  EXPECT_GE(run.server.rows_starting("Receiving from client, packet size  1k ... [").size(), 3u);
  EXPECT_GE(run.server.rows_starting("Sending to client, packet size  1k ... [").size(), 3u);
  for (const std::string& row : run.client->rows_starting(tx))
    EXPECT_TRUE(std::regex_match(
        row, std::regex(label + "\\[[#-]{10}\\] [0-9]+/6 s  [0-9.]+ [KMG]?Byte " + RATE)))
        << row;

  expect_screen_is_pipe_text(*run.client, 100,
                             client_form("TCP", label + RATE + " Tx, " + RATE + " Rx\\.\n"));
  expect_screen_is_pipe_text(run.server, 100, tcp_server_form());
}

// At 40 columns the server's phase lines wrap and get no readout; the
// client's label leaves room for the time only. Nothing is left behind.
TEST(LiveView, NarrowTerminalLeavesNoDebris) {
  TcpOnTerminals run(40);
  ASSERT_NO_FATAL_FAILURE(run.finish());

  std::set<std::string> shown = run.client->rows_starting("Packet size  1k bytes: ");
  std::set<std::string> readouts;
  for (const std::string& row : shown)
    if (std::regex_match(row, std::regex("Packet size  1k bytes: [0-9]/6 s"))) readouts.insert(row);
  EXPECT_GE(readouts.size(), 2u) << run.client->bytes();
  for (const std::string& row : shown) EXPECT_LT(row.size(), 40u) << row;
  EXPECT_EQ(run.server.bytes().find("\x1b[K"), std::string::npos)
      << "a readout after a wrapped line";

  expect_screen_is_pipe_text(*run.client, 40,
                             client_form("TCP", std::string("Packet size  1k bytes: ") + RATE +
                                                    " Tx, " + RATE + " Rx\\.\n"));
  expect_screen_is_pipe_text(run.server, 40, tcp_server_form());
}

// UDP between two namespaces: the server on a VT terminal, the client on
// one without TERM, which is redrawn with carriage returns.
TEST(LiveView, UdpServerAndCarriageReturnClient) {
  NamespacePair hosts;
  if (!hosts.ok()) GTEST_SKIP() << hosts.why_not();
  const std::string port = std::to_string(free_port_pair());
  OnTerminal server(hosts.in_server({throva_binary(), "-s", "-u", "-M", "-p", port}), 100);
  ASSERT_TRUE(server.wait_for("UDP server listening.", 10));
  OnTerminal client(
      hosts.in_client({throva_binary(), "-u", "-M", "-b", "1k", "-p", port, SERVER_IP}), 100, "");
  ASSERT_EQ(client.wait_exit(60), 0) << client.screen();
  ASSERT_TRUE(server.wait_for("UDP server listening.", 10, 2)) << server.screen();
  EXPECT_EQ(server.interrupt(10), 0);

  const std::string label = "Packet size  1k bytes: ";
  EXPECT_GE(client.rows_starting(label + "[").size(), 3u) << client.bytes();
  std::set<std::string> rx_rows;
  for (const std::string& row : client.rows_starting(label))
    if (std::regex_search(row, std::regex("\\) Tx, .*/6 s"))) rx_rows.insert(row);
  EXPECT_GE(rx_rows.size(), 3u) << client.bytes();
  EXPECT_EQ(client.bytes().find('\x1b'), std::string::npos) << "VT bytes without TERM";
  EXPECT_GE(server.rows_starting("Receiving from client, packet size  1k ... [").size(), 3u);
  EXPECT_GE(server.rows_starting("Sending to client, packet size  1k ... [").size(), 3u);

  const std::string udp_rate = " [0-9]+\\.[0-9]{2} MByte/s";
  // After a result may come up to three notes (what a busy host's own
  // socket dropped at 1k, the exact loss), each within 100 columns.
  const std::string drop_note = "(  [^\n]*\n){0,3}";
  std::string screen = client.screen();
  EXPECT_TRUE(std::regex_match(
      screen + "\n\n",
      std::regex(client_form("UDP", label + udp_rate + " \\([0-9]+%\\) Tx, " + udp_rate +
                                        " \\([0-9]+%\\) Rx\\.\n" + drop_note))))
      << screen;
  EXPECT_EQ(client.unknown_bytes(), 0);
  expect_screen_is_pipe_text(server, 100,
                             std::string(BANNER) +
                                 "\nUDP server listening\\.\nUDP connection established \\.\\.\\. "
                                 "\nReceiving from client, packet size  1k \\.\\.\\. " +
                                 udp_rate + "(\n  [^\n]*){0,3}" +
                                 "\nSending to client, packet size  1k \\.\\.\\. " + udp_rate +
                                 "(\n  [^\n]*){0,3}" + "\nDone\\.\nUDP server listening\\.\n");
}

}  // namespace
