// The command line as a user meets it: banner, usage, diagnostics, exit
// statuses and start-up failures, from the real program.
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <string>

#include "process.h"
#include "sandbox.h"

namespace {

const std::string BANNER =
    "\nTHROVA - Network Throughput Benchmark, Version 1.31\n"
    "TCP and UDP throughput between two IPv4 hosts\n";

std::string usage(int port) {
  return "\n"
         "Usage: throva [options] [<server>]\n"
         "\n"
         "  -s            run server side of benchmark (otherwise run client)\n"
         "  -b <size>[k]  use this block size (otherwise run with 1,2,4,8,16 and 32k)\n"
         "  -B -K -M -G   force number formatting to Bytes, k, M or G Bytes\n"
         "\n"
         "  -t            use TCP protocol for benchmark\n"
         "  -u            use UDP protocol for benchmark\n"
         "  -h <addr>     bind TCP and UDP servers to this local host address/name only\n"
         "                (default is to bind to all local addresses)\n"
         "  -p <port>     bind TCP and UDP servers to this port (default is " +
         std::to_string(port) +
         ")\n"
         "\n"
         "  <server>      If the client side of the benchmark is running,\n"
         "                a server name or address is required.\n"
         "\n"
         "The server side can run either TCP (-t) or UDP (-u) protocol or both\n"
         "(default, if neither -t or -u is specified). The client runs one of\n"
         "these protocols only (must specify -t or -u).\n"
         "\n";
}

// A refused connection's error line and its note, for a client given
// -p `port` that connected to `connected_port`.
std::string refused(int port, int connected_port) {
  return "connect(): error code 111\n  nothing is listening on 127.0.0.1 TCP port " +
         std::to_string(connected_port) + ": is `throva -s -p " + std::to_string(port) +
         "` running there?\n";
}

// Standard error with the program named as in the usage's diagnostics.
std::string err_of(const RunResult& r) {
  std::string err = r.err;
  for (size_t at; (at = err.find(throva_binary())) != std::string::npos;)
    err.replace(at, throva_binary().size(), "throva");
  return err;
}

TEST(CommandLineProgram, UsageCases) {
  struct Case {
    std::vector<std::string> args;
    int port;
    std::string diagnostics;
  } cases[] = {
      {{}, 18767, ""},
      {{"-d"}, 18767, ""},
      {{"-?"}, 18767, ""},
      {{"-t", "-u", "127.0.0.1"},
       18767,
       "throva: -t and -u both given: a client runs one benchmark, TCP (-t) or UDP (-u)\n"},
      {{"-t"}, 18767, ""},
      {{"-p", "8192", "-z"}, 8192, "throva: illegal option -- z\n"},
      {{"-s", "-p"}, 18767, "throva: option requires an argument -- p\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run_throva(c.args);
    const std::string first = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, 1) << first;
    EXPECT_EQ(r.out, BANNER + usage(c.port)) << first;
    // The diagnostic names the program as it was started.
    EXPECT_EQ(err_of(r), c.diagnostics) << first;
  }
}

TEST(CommandLineProgram, ClientWithoutProtocolDoesNothing) {
  // Scanning stops at the server name, so -t is never seen; -h is never
  // looked up without a protocol.
  for (auto args : {std::vector<std::string>{"localhost", "-t"},
                    std::vector<std::string>{"-h", "no-such-host.invalid", "localhost"}}) {
    RunResult r = run_throva(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + "\n");
  }
}

// A client that could not connect did not run: status 3.
TEST(CommandLineProgram, RefusedConnectionEndsWithStatusThree) {
  const int port = free_port_pair();
  RunResult r = run_throva({"-t", "-p", std::to_string(port), "127.0.0.1"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, BANNER + refused(port, port) + "\n");
  // The UDP client's control connection goes to the port after -p.
  r = run_throva({"-u", "-p", std::to_string(port), "-h", "127.0.0.1", "127.0.0.1"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, BANNER + refused(port, port + 1) + "\n");
  // Port 0 is no server's: the note says to fix -p, not to start a server
  // on it.
  r = run_throva({"-t", "-p", "0", "127.0.0.1"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, BANNER +
                       "connect(): error code 111\n  no server can listen on TCP port 0: use the "
                       "server's -p here, or no -p at either end (18767)\n\n");
}

// Arguments after a client's server name are never read: standard error
// names them in one line, and standard output and the status are those of
// the options that were read. Nothing is said when nothing follows.
TEST(CommandLineProgram, SaysWhichArgumentsAfterTheServerNameItIgnores) {
  const int number = free_port_pair();
  const std::string port = std::to_string(number);
  const std::string refused_out = BANNER + refused(number, number) + "\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"-t", "-p", port, "127.0.0.1", "-b", "1k"},
       3,
       refused_out,
       "throva: ignoring arguments after the server name: -b 1k (options go before it)\n"},
      {{"127.0.0.1", "-t", "-p", port},
       0,
       BANNER + "\n",
       "throva: ignoring arguments after the server name: -t -p " + port +
           " (options go before it)\n"
           "throva: no benchmark chosen for 127.0.0.1: put -t (TCP) or -u (UDP) before the server "
           "name\n"},
      {{"-t", "-p", port, "127.0.0.1"}, 3, refused_out, ""},
      {{"-t", "-p", port, "--", "127.0.0.1"}, 3, refused_out, ""},
  };
  for (const auto& c : cases) {
    RunResult r = run_throva(c.args);
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(err_of(r), c.err);
  }
}

TEST(CommandLineProgram, TextStartingWithADigitIsNeverLookedUp) {
  // inet_addr turns it into 255.255.255.255; the connect fails, not a lookup.
  RunResult r = run_throva({"-t", "-p", std::to_string(free_port_pair()), "9nine.example"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out.find("gethostbyname()"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("connect(): error code "), std::string::npos) << r.out;
}

TEST(CommandLineProgram, FailedLookupsExitOne) {
  if (geteuid() != 0 || !shell("command -v unshare && unshare --net true"))
    GTEST_SKIP() << "needs root and unshare --net, so that no query leaves the machine";
  const std::string bad = "no-such-host.invalid";
  const std::vector<std::vector<std::string>> cases = {
      {"-t", bad},
      {"-u", bad},
      {"-t", "-u", bad},  // the lookup comes before the test for both protocols
      {"-t", "-h", bad, "127.0.0.1"},
      {"-s", "-h", bad},
      {"-t", "-"},  // a lone "-" is the server text
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv{"unshare", "--net", throva_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p(argv);
    EXPECT_EQ(p.wait_exit(30), 1) << args[0] << " " << args[1];
    const std::string out = p.out();
    ASSERT_EQ(out.rfind(BANNER, 0), 0u) << out;
    const std::string rest = out.substr(BANNER.size());
    EXPECT_EQ(rest.rfind("gethostbyname(): error code ", 0), 0u) << rest;
    // Its note names the name; nothing follows.
    EXPECT_EQ(count_of(rest, "\n"), 2) << rest;
    EXPECT_NE(rest.find("\n  "), std::string::npos) << rest;
    EXPECT_NE(rest.find(args.back() == "127.0.0.1" ? bad : args.back()), std::string::npos) << rest;
  }
}

TEST(CommandLineProgram, DoubleDashEndsOptions) {
  const int port = free_port_pair();
  RunResult r = run_throva({"-t", "-p", std::to_string(port), "--", "127.0.0.1"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, BANNER + refused(port, port) + "\n");
}

// What a command line likely did not mean is said in a line on standard
// error; standard output and the status stay those of what it asked for.
TEST(CommandLineProgram, SaysWhatACommandLineLikelyDidNotMean) {
  const int number = free_port_pair();
  const std::string port = std::to_string(number);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"127.0.0.1"},
       0,
       BANNER + "\n",
       "throva: no benchmark chosen for 127.0.0.1: put -t (TCP) or -u (UDP) before the server "
       "name\n"},
      {{"-t", "-b", "32K", "-p", port, "127.0.0.1"},
       3,
       BANNER + refused(number, number) + "\n",
       "throva: -b 32K runs 32-byte blocks: only k multiplies\n"},
      // -help is -h elp, as the scanner must read it: no usage, status 0.
      {{"-help"},
       0,
       BANNER + "\n",
       "throva: -help is read as -h elp (elp as this host's address): -? prints the usage\n"
       "throva: no benchmark chosen: a client needs -t (TCP) or -u (UDP) and a server name\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    RunResult r = run_throva(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(err_of(r), c.err);
  }
  // A server on a port no client can find says so, and listens all the
  // same.
  Process server({throva_binary(), "-s", "-t", "-h", "127.0.0.1", "-p", "0"});
  EXPECT_TRUE(server.wait_for_output("TCP server listening.\n", 10)) << server.out();
  server.signal(SIGINT);
  EXPECT_EQ(server.wait_exit(10), 0);
  EXPECT_EQ(server.err(), throva_binary() +
                              ": -p 0 puts the TCP server on a port the system picks: no client "
                              "can find it\n");
}

}  // namespace
