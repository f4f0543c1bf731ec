// Reading the command line.
#include "driver/command_line.h"

#include <cstdlib>

#include "driver/option_scanner.h"

namespace throva {

// A colon after a letter gives that option an argument, so p, h and b take one. 'd' is listed, so
// the scanner prints no diagnostic for it, yet scan_options still refuses it.
const char* const OPTION_STRING = "?stup:h:b:dBKMG";

int32_t parse_block_size(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);  // saturates; clamping follows anyway
  if (*end == 'k') {
    // The range checks come before the multiplication because 4194305 * 1024 is 4294968320, which
    // overflows a 32-bit long.
    if (value > LARGEST_BLOCK_SIZE) return LARGEST_BLOCK_SIZE;
    if (value < 1) return 1;
    value *= 1024;
  }
  if (value > 65535) return LARGEST_BLOCK_SIZE;
  if (value < 1) return 1;
  return static_cast<int32_t>(value);
}

std::string arguments_after_name(int argc, char* const argv[], int32_t operand_index) {
  std::string text;
  // Starts past the server name. Without a name operand_index equals argc, so the loop does not
  // run.
  for (int i = operand_index + 1; i < argc; ++i) {
    if (!text.empty()) text += ' ';
    text += argv[i];
  }
  return text;
}

int32_t parse_port(const char* text) {
  // atoi keeps the low 32 bits of what strtol read.
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtol(text, nullptr, 10)));
}

bool scan_options(int argc, char* const argv[], BenchmarkSettings* s, CommandLine* line) {
  OptionScanner scanner;
  for (;;) {
    const int c = next_option(&scanner, argc, argv, OPTION_STRING);
    if (c == OPTIONS_END) break;
    switch (c) {
      case 's': s->is_server = true; break;
      case 't': s->use_tcp = true; break;
      case 'u': s->use_udp = true; break;
      case 'b':
        // Replaces the whole list of sizes, so the last -b wins. The raw text is kept too, since
        // the parsed number no longer shows what followed the digits.
        s->block_sizes.assign(1, parse_block_size(scanner.argument));
        line->block_text = scanner.argument;
        break;
      case 'h': line->local_host = scanner.argument; break;
      case 'p':
        set_ports(s, parse_port(scanner.argument));
        line->port_text = scanner.argument;
        break;
      case 'B': s->unit_mode = UnitMode::Bytes; break;
      case 'K': s->unit_mode = UnitMode::KBytes; break;
      case 'M': s->unit_mode = UnitMode::MBytes; break;
      case 'G': s->unit_mode = UnitMode::GBytes; break;
      // Options scanned before the refused one have already changed `s`, while operand_index keeps
      // its old value.
      default: return false;  // '?', 'd' and anything else
    }
  }
  line->operand_index = scanner.index;
  // Only a server gets both protocols by default; a client with neither keeps both flags false,
  // which command_line_doubts reports.
  if (s->is_server && !s->use_tcp && !s->use_udp) {
    s->use_tcp = true;
    s->use_udp = true;
  }
  return true;
}

}  // namespace throva
