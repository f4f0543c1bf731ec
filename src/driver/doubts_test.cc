#include "driver/doubts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace throva {

namespace {

// `line` and `argv` point into `args`, which lives until the return; the doubts are strings of
// their own, so they outlast it.
std::vector<std::string> doubts_of(std::vector<std::string> args) {
  args.insert(args.begin(), "throva");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  BenchmarkSettings s;
  CommandLine line;
  // A command line that would end in the usage fails the test here, so the table can hold only
  // lines that scan.
  EXPECT_TRUE(scan_options(static_cast<int>(argv.size()), argv.data(), &s, &line));
  return command_line_doubts(static_cast<int>(argv.size()), argv.data(), s, line);
}

TEST(Doubts, WhatACommandLineLikelyDidNotMean) {
  using Texts = std::vector<std::string>;
  const struct {
    std::vector<std::string> args;
    Texts doubts;
  } cases[] = {
      {{"-t", "127.0.0.1"}, {}},
      {{"127.0.0.1"},
       {"no benchmark chosen for 127.0.0.1: put -t (TCP) or -u (UDP) before the server name"}},
      {{"-b", "1k"},
       {"no benchmark chosen: a client needs -t (TCP) or -u (UDP) and a server name"}},
      // Only a lower-case k multiplies; what the scanner stops at is said.
      {{"-t", "-b", "32K", "host"}, {"-b 32K runs 32-byte blocks: only k multiplies"}},
      {{"-u", "-b", "1.5k", "host"}, {"-b 1.5k runs 1-byte blocks: only k multiplies"}},
      {{"-t", "-b", "x", "host"}, {"-b x runs 1-byte blocks: only k multiplies"}},
      {{"-t", "-b", "4k", "host"}, {}},
      {{"-t", "-b", "4kB", "host"}, {}},  // 4096, as meant
      {{"-t", "-b", "100000", "host"}, {}},
      {{"-s", "-b", "32K"}, {}},  // a server does not use -b
      // Both protocols: the usage says it, with a line of its own.
      {{"-t", "-u", "-b", "2K", "host"}, {}},
      // A listener on port 0 gets a port the system picks.
      {{"-s", "-p", "0"},
       {"-p 0 puts the TCP server on a port the system picks: no client can find it"}},
      {{"-s", "-t", "-p", "abc"},
       {"-p abc puts the TCP server on a port the system picks: no client can find it"}},
      {{"-s", "-u", "-p", "abc"}, {}},  // UDP on port 1
      {{"-s", "-p", "65535"},
       {"-p 65535 puts the UDP server on port 0 (one after 65535, in 16 bits), which the system "
        "picks: no client can find it"}},
      {{"-s", "-t", "-p", "65535"}, {}},
      {{"-s", "-p", "65536"},
       {"-p 65536 puts the TCP server on a port the system picks: no client can find it"}},
      {{"-t", "-p", "0", "host"}, {}},  // a client's connect says it
      // -help is -h elp (the scanner must read it so); options clustered
      // before it are spelled out. A separate -h help, or a later -h, is
      // as meant.
      {{"-help"},
       {"-help is read as -h elp (elp as this host's address): -? prints the usage",
        "no benchmark chosen: a client needs -t (TCP) or -u (UDP) and a server name"}},
      {{"-s", "-hELP"},
       {"-hELP is read as -h ELP (ELP as this host's address): -? prints the usage"}},
      {{"-shelp"},
       {"-shelp is read as -s -h elp (elp as this host's address): -? prints the usage"}},
      {{"-t", "-help", "host"},
       {"-help is read as -h elp (elp as this host's address): -? prints the usage"}},
      {{"-s", "-h", "help"}, {}},
      {{"-s", "-help", "-h", "127.0.0.1"}, {}},
      {{"-s", "-hel"}, {}},
      // Dotted texts that are not addresses stand for all ones.
      {{"-s", "-h", "999.1.1.1"},
       {"-h 999.1.1.1 is not an IPv4 address: it stands for 255.255.255.255 (all ones)"}},
      {{"-t", "1.2.3.4.5"},
       {"1.2.3.4.5 is not an IPv4 address: it stands for 255.255.255.255 (all ones)"}},
      {{"-t", "255.255.255.255"}, {}},
      {{"-t", "0xffffffff"}, {}},
      {{"-t", "127.1"}, {}},
      {{"-s", "-h", "nosuch.invalid"}, {}},  // a name: its lookup says
      {{"-h", "999.1.1.1", "host"},
       {"no benchmark chosen for host: put -t (TCP) or -u (UDP) before the server name"}},
  };
  for (const auto& c : cases) {
    std::string args;
    for (const auto& a : c.args) args += a + " ";
    EXPECT_EQ(doubts_of(c.args), c.doubts) << args;
  }
}

// Short forms let the last number fill the remaining bytes: "10.1.2" is 10 << 24 | 1 << 16 | 2 =
// 0x0A010002. "1.65536.1" fails because a number before the last must fit one byte, and 4294967296
// because it needs 33 bits.
TEST(Doubts, DottedAddressesAsInetAddrReadsThem) {
  const struct {
    const char* text;
    bool valid;
    uint32_t address;
  } cases[] = {
      {"127.0.0.1", true, 0x7F000001},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"127.1", true, 0x7F000001},
      {"10.1.2", true, 0x0A010002},
      {"4294967295", true, 0xFFFFFFFF},
      {"0x7f.0.0.1", true, 0x7F000001},
      {"0177.0.0.1", true, 0x7F000001},
      {"1.2.3.4 ", true, 0x01020304},
      {"999.1.1.1", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1.2.3.256", false, 0},
      {"4294967296", false, 0},
      {"09.1.1.1", false, 0},
      {"1..2", false, 0},
      {"1.2.3.", false, 0},
      {"9nine.example", false, 0},
      {"1.65536.1", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t address = 0;
    EXPECT_EQ(read_dotted(c.text, &address), c.valid) << c.text;
    // A refused text leaves the address unwritten, so there is nothing to compare.
    if (c.valid) {
      EXPECT_EQ(address, c.address) << c.text;
    }
  }
}

}  // namespace

}  // namespace throva
