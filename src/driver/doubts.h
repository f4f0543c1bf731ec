// Doubts about a command line: what it asks for where that is likely not
// what its writer meant ("-help" read as "-h elp", no benchmark chosen,
// "-b 32K", a listener no client can find, a dotted address that is not
// one). Each is a text for one line on standard error, "<program>: <text>";
// the run itself goes on as the command line says. Pure; touches nothing.
#ifndef THROVA_DRIVER_DOUBTS_H
#define THROVA_DRIVER_DOUBTS_H

#include <string>
#include <vector>

#include "driver/command_line.h"
#include "settings/settings.h"

namespace throva {

// The doubts about a scanned command line, in the order of its options.
std::vector<std::string> command_line_doubts(int argc, char* const argv[],
                                             const BenchmarkSettings& s, const CommandLine& line);

// A client given both -t and -u (the usage follows).
extern const char* const BOTH_PROTOCOLS_DOUBT;

// Whether `text` is an IPv4 address in the dotted forms inet_addr reads
// (one to four numbers, each decimal, octal with a leading 0 or hex with
// 0x), and the address it spells, in host byte order.
bool read_dotted(const char* text, uint32_t* address);

}  // namespace throva

#endif
