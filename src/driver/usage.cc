// The banner and the usage text.
#include "driver/usage.h"

#include <cstdio>

#include "report/line_printer.h"

namespace throva {

namespace {

// version_text() depends on this exact layout: 11 characters, the version, then a space.
const char REVISION_KEYWORD[] = "$Revision: " THROVA_VERSION " $";

// This is a printf format: show_usage() fills its one %d with the port, so any other percent sign
// added here must be doubled.
const char USAGE_TEXT[] =
    "\n"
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
    "  -p <port>     bind TCP and UDP servers to this port (default is %d)\n"
    "\n"
    "  <server>      If the client side of the benchmark is running,\n"
    "                a server name or address is required.\n"
    "\n"
    "The server side can run either TCP (-t) or UDP (-u) protocol or both\n"
    "(default, if neither -t or -u is specified). The client runs one of\n"
    "these protocols only (must specify -t or -u).\n"
    "\n";

}  // namespace

std::string version_text() {
  // Skips the 11 characters up to and including the space after the colon: a version of 1.31
  // leaves "1.31 $", and the cut at the first space gives "1.31".
  std::string text(REVISION_KEYWORD + 11);
  return text.substr(0, text.find(' '));
}

void print_banner() {
  const std::string banner = "\nTHROVA - Network Throughput Benchmark, Version " + version_text() +
                             "\nTCP and UDP throughput between two IPv4 hosts\n";
  LinePrinter::Writer(LinePrinter::standard_output()).print(banner.c_str());
}

int show_usage(int32_t tcp_port) {
  // The number replaces the two characters of %d and is at most 11 long (-2147483648), so the text
  // grows by 9 at most and the 16 spare bytes hold it.
  char text[sizeof USAGE_TEXT + 16];
  std::snprintf(text, sizeof text, USAGE_TEXT, tcp_port);
  LinePrinter::Writer out(LinePrinter::standard_output());
  out.print(text);
  out.flush();
  return 1;
}

}  // namespace throva
