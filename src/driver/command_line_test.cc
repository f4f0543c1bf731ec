/*
 * Checks how option texts become settings, from single values up to whole command lines. The
 * parsers for -b and -p are called directly, the latter through set_ports to see both resulting
 * ports. The other tests build an argument vector, run scan_options on fresh settings and look at
 * the settings, the operand index and the kept texts. The `scan` helper does this for the role and
 * usage tests and silences the scanner's diagnostics.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace throva {

namespace {

TEST(CommandLine, BlockSizeParsingAndClamping) {
  // Multiplied by 1024, "4194305k" and "-2097153k" would leave the 32-bit range, so they must be
  // clamped first. In "1kb" just the character after the number counts, and in "2K" the capital
  // letter does not multiply.
  struct Case {
    const char* text;
    int32_t size;
  } cases[] = {
      {"4k", 4096},
      {"1000", 1000},
      {"100000", 65536},
      {"65535", 65535},
      {"64k", 65536},
      {"4194305k", 65536},
      {"99999999999999999999", 65536},
      {"0", 1},
      {"-5", 1},
      {"-2097153k", 1},
      {"x", 1},
      {"2K", 2},
      {"  7k", 7168},
      {"+3", 3},
      {"1kb", 1024},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_block_size(c.text), c.size) << c.text;
}

// A client's options after its server name are never read; what follows
// the name is named on standard error by the program.
TEST(CommandLine, ArgumentsAfterTheServerName) {
  struct Case {
    std::vector<std::string> args;
    std::string after;
  } cases[] = {
      {{"throva", "-t", "127.0.0.1"}, ""},
      {{"throva", "-t", "127.0.0.1", "-p", "30602", "-b", "1k"}, "-p 30602 -b 1k"},
      {{"throva", "127.0.0.1", "-t"}, "-t"},
      {{"throva", "-t", "--", "host", "-u"}, "-u"},
      {{"throva", "-t"}, ""},  // no name at all
  };
  // Not const, because argv needs writable pointers into the case's own strings.
  for (auto& c : cases) {
    std::vector<char*> argv;
    for (auto& a : c.args) argv.push_back(&a[0]);
    BenchmarkSettings s;
    CommandLine line;
    ASSERT_TRUE(scan_options(static_cast<int>(argv.size()), argv.data(), &s, &line));
    EXPECT_EQ(arguments_after_name(static_cast<int>(argv.size()), argv.data(), line.operand_index),
              c.after)
        << c.args[1];
  }
}

TEST(CommandLine, PortsWrap) {
  BenchmarkSettings s;
  set_ports(&s, parse_port("8192"));
  EXPECT_EQ(s.tcp_port, 8192);
  EXPECT_EQ(s.udp_port, 8193);
  // The UDP port is one above the TCP port, and past the largest int32_t it must wrap to
  // INT32_MIN.
  set_ports(&s, parse_port("2147483647"));
  EXPECT_EQ(s.udp_port, INT32_MIN);
  // Text without a leading number reads as 0, which leaves UDP on port 1.
  set_ports(&s, parse_port("junk"));
  EXPECT_EQ(s.tcp_port, 0);
  EXPECT_EQ(s.udp_port, 1);
}

// `line` holds pointers into `args`, so the two must stay together. Returning a Scanned from
// `scan` is fine, as moving a vector leaves its strings in place, but a copy's `line` would still
// point into the original.
struct Scanned {
  std::vector<std::string> args;  // what `line` points into
  bool scanned;
  BenchmarkSettings settings;
  CommandLine line;
};

Scanned scan(std::vector<std::string> args) {
  Scanned out;
  out.args = std::move(args);
  // The name goes in before pointers are taken, since the insertion moves the strings.
  out.args.insert(out.args.begin(), "throva");
  std::vector<char*> argv;
  for (auto& a : out.args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(out.args.size());
  testing::internal::CaptureStderr();
  out.scanned = scan_options(argc, argv.data(), &out.settings, &out.line);
  testing::internal::GetCapturedStderr();
  return out;
}

TEST(CommandLine, RolesProtocolsAndUnits) {
  Scanned server = scan({"-s"});
  EXPECT_TRUE(server.scanned);
  EXPECT_TRUE(server.settings.use_tcp && server.settings.use_udp);

  Scanned udp_server = scan({"-s", "-u"});
  EXPECT_TRUE(!udp_server.settings.use_tcp && udp_server.settings.use_udp);

  // The later unit, -K, wins. Counting the program name as 0, "host" is argument 7.
  Scanned client = scan({"-M", "-K", "-b", "2k", "-h", "lo", "host"});
  EXPECT_FALSE(client.settings.use_tcp || client.settings.use_udp);
  EXPECT_EQ(client.settings.unit_mode, UnitMode::KBytes);
  EXPECT_EQ(client.settings.block_sizes, std::vector<int32_t>{2048});
  EXPECT_STREQ(client.line.local_host, "lo");
  EXPECT_EQ(client.line.operand_index, 7);

  EXPECT_EQ(scan({}).settings.block_sizes,
            (std::vector<int32_t>{1024, 2048, 4096, 8192, 16384, 32767}));
  // -d and -? are listed options that are refused, -z is unknown, and -p lacks its argument.
  for (const char* bad : {"-d", "-?", "-z", "-p"}) EXPECT_FALSE(scan({bad}).scanned) << bad;
}

// A failed scan keeps the port set before the error, because the usage text is given that port.
TEST(CommandLine, UsageNamesThePortSetSoFar) {
  Scanned s = scan({"-p", "8192", "-z"});
  EXPECT_FALSE(s.scanned);
  EXPECT_EQ(s.settings.tcp_port, 8192);
}

}  // namespace

}  // namespace throva
