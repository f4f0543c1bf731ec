// Reading the command line into BenchmarkSettings: the options, -b and -p
// parsing, and the choice of protocols. Pure apart from the scanner's
// diagnostics on standard error; touches only the settings it is given.
#ifndef THROVA_DRIVER_COMMAND_LINE_H
#define THROVA_DRIVER_COMMAND_LINE_H

#include <cstdint>
#include <string>

#include "settings/settings.h"

namespace throva {

extern const char* const OPTION_STRING;

struct CommandLine {
  const char* local_host = nullptr;  // text given with -h, resolved later
  const char* block_text = nullptr;  // text of the last -b
  const char* port_text = nullptr;   // text of the last -p
  int32_t operand_index = 0;         // first argument after the options
};

// Scans the options into `s` and settles the protocols (a server with
// neither -t nor -u runs both). Returns true, or false when the usage must
// be shown (an unknown option, -d, -?, a missing argument).
bool scan_options(int argc, char* const argv[], BenchmarkSettings* s, CommandLine* line);

// What the scan left unread after a client's server name (the scan stops
// at the first argument that is not an option): the arguments after
// argv[operand_index], joined by spaces; empty when there are none.
std::string arguments_after_name(int argc, char* const argv[], int32_t operand_index);

// The -b value: a leading base-10 number (0 if none), times 1024 when a
// lower-case 'k' follows it, clamped to 1..65536.
int32_t parse_block_size(const char* text);

// The -p value, as atoi reads it.
int32_t parse_port(const char* text);

}  // namespace throva

#endif
