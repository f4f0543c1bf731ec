// Doubts about a command line, in words.
#include "driver/doubts.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace throva {

// Printed by the client role just before the usage; command_line_doubts adds nothing for this
// case, so it is said once.
const char* const BOTH_PROTOCOLS_DOUBT =
    "-t and -u both given: a client runs one benchmark, TCP (-t) or UDP (-u)";

namespace {

constexpr uint32_t ALL_ONES = 0xFFFFFFFF;

// Ports are held as 32-bit numbers but only 16 bits reach the socket: 65536 counts as port 0 here.
bool low_port_is_zero(int32_t port) { return (static_cast<uint32_t>(port) & 0xFFFF) == 0; }

// One number of a dotted address; `text` moves past it.
bool read_part(const char** text, uint64_t* value) {
  // Works on a copy of the position, so a failed read leaves the caller's `text` and `value`
  // untouched.
  const char* at = *text;
  int base = 10;
  if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
    base = 16;
    at += 2;
  } else if (at[0] == '0') {
    // The leading 0 is not skipped; it counts as a digit, which lets a plain "0" read as zero.
    base = 8;
  }
  uint64_t n = 0;
  const char* start = at;
  for (; *at != '\0'; ++at) {
    const int c = std::tolower(static_cast<unsigned char>(*at));
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      break;
    }
    // Rejects 8 and 9 in an octal number, as in "09".
    if (digit >= base) return false;
    n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checked after each digit, so `n` is at most 32 bits wide before the next step and the 64-bit
    // product cannot overflow, however long the text is.
    if (n > ALL_ONES) return false;
  }
  // Also refuses the empty parts in "1..2" and "1.2.3.".
  if (at == start && base != 8) return false;  // "0x" or nothing
  *value = n;
  *text = at;
  return true;
}

// The doubt about a host text that begins with a digit, so is read as a
// dotted address: none when it is one.
void dotted_doubt(const char* text, const std::string& what, std::vector<std::string>* doubts) {
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) return;
  uint32_t address = 0;
  // All ones from the parser is a doubt only if read_dotted does not confirm that the text really
  // spells that address.
  if (parse_dotted_address(text) != ALL_ONES ||
      (read_dotted(text, &address) && address == ALL_ONES))
    return;
  doubts->push_back(what + text +
                    " is not an IPv4 address: it stands for 255.255.255.255 (all ones)");
}

// "-help" is read as "-h elp" (so a server binds to, and first looks up,
// the name "elp"): the doubt says so and names the option that shows the
// usage. Options clustered before it are spelled out ("-shelp": -s -h elp).
void help_doubt(int argc, char* const argv[], const CommandLine& line,
                std::vector<std::string>* doubts) {
  const char* host = line.local_host;
  if (host == nullptr) return;
  for (int i = 1; i < argc && i < line.operand_index; ++i) {
    const char* arg = argv[i];
    const size_t length = std::strlen(arg);
    // The last -h's text sits within this argument, right after its h.
    if (host <= arg + 1 || host > arg + length || host[-1] != 'h') continue;
    std::string word(host - 1);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word != "help") return;
    std::string read;
    for (const char* c = arg + 1; c < host - 1; ++c) read += std::string("-") + *c + " ";
    doubts->push_back(std::string(arg) + " is read as " + read + "-h " + host + " (" + host +
                      " as this host's address): -? prints the usage");
    return;
  }
}

}  // namespace

bool read_dotted(const char* text, uint32_t* address) {
  uint64_t parts[4];
  int count = 0;
  for (;;) {
    // The count is tested first, so a fifth number is refused before it could be written past the
    // end of `parts`.
    if (count == 4 || !read_part(&text, &parts[count])) return false;
    ++count;
    if (*text != '.') break;
    ++text;
  }
  // Trailing blanks end the address, as inet_addr takes them.
  while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
  if (*text != '\0') return false;
  // The last number fills the bytes the others leave.
  const int last_bits = 32 - 8 * (count - 1);
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 255) return false;
  }
  // With two numbers the last has 24 bits, so 127.1 becomes 127 << 24 | 1 = 0x7F000001. A single
  // number has all 32 bits and was already limited by read_part; the first test also avoids a
  // needless shift.
  if (last_bits < 32 && parts[count - 1] >= (uint64_t{1} << last_bits)) return false;
  uint64_t value = parts[count - 1];
  for (int i = 0; i < count - 1; ++i) value |= parts[i] << (24 - 8 * i);
  *address = static_cast<uint32_t>(value);
  return true;
}

std::vector<std::string> command_line_doubts(int argc, char* const argv[],
                                             const BenchmarkSettings& s, const CommandLine& line) {
  std::vector<std::string> doubts;
  const bool has_name = line.operand_index < argc;
  help_doubt(argc, argv, line, &doubts);
  if (!s.is_server) {
    if (!s.use_tcp && !s.use_udp) {
      doubts.push_back(has_name
                           ? std::string("no benchmark chosen for ") + argv[line.operand_index] +
                                 ": put -t (TCP) or -u (UDP) before the server name"
                           : "no benchmark chosen: a client needs -t (TCP) or -u (UDP) and a "
                             "server name");
      return doubts;  // nothing is resolved or run
    }
    if (s.use_tcp && s.use_udp) return doubts;  // the usage follows, and says why
    if (line.block_text != nullptr) {
      char* end = nullptr;
      std::strtol(line.block_text, &end, 10);
      if (*end != '\0' && *end != 'k') {
        doubts.push_back(std::string("-b ") + line.block_text + " runs " +
                         std::to_string(s.block_sizes[0]) + "-byte blocks: only k multiplies");
      }
    }
  } else if (line.port_text != nullptr) {
    const std::string p = std::string("-p ") + line.port_text;
    if (s.use_tcp && low_port_is_zero(s.tcp_port)) {
      doubts.push_back(p +
                       " puts the TCP server on a port the system picks: no client can find it");
    }
    if (s.use_udp && low_port_is_zero(s.udp_port)) {
      doubts.push_back(p + " puts the UDP server on port 0 (one after " + line.port_text +
                       ", in 16 bits), which the system picks: no client can find it");
    }
  }
  if (line.local_host != nullptr) dotted_doubt(line.local_host, "-h ", &doubts);
  if (!s.is_server && has_name) dotted_doubt(argv[line.operand_index], "", &doubts);
  return doubts;
}

}  // namespace throva
