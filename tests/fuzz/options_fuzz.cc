// Fuzz target: the command line. The input is split at NUL bytes into an
// argument vector; scanning it must never crash, and what it yields must
// stay inside the settings' ranges.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/command_line.h"

namespace throva {
namespace {

// One input, as the entry point below is handed it.
int fuzz_one_input(const uint8_t* data, size_t size) {
  // The scanner's diagnostics go to a sink; sanitizer and fuzzer reports
  // still reach file descriptor 2.
  static FILE* quiet = stderr = std::fopen("/dev/null", "w");
  (void)quiet;
  std::vector<std::string> args{"throva"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 24; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) args.push_back(current);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());

  BenchmarkSettings scanned;
  CommandLine line;
  if (scan_options(argc, argv.data(), &scanned, &line)) {
    if (line.operand_index < 1 || line.operand_index > argc) std::abort();
  }
  for (int32_t b : scanned.block_sizes)
    if (b < 1 || b > LARGEST_BLOCK_SIZE) std::abort();
  if (static_cast<uint32_t>(scanned.udp_port) != static_cast<uint32_t>(scanned.tcp_port) + 1u)
    std::abort();
  for (const auto& a : args) {
    const int32_t b = parse_block_size(a.c_str());
    if (b < 1 || b > LARGEST_BLOCK_SIZE) std::abort();
    parse_port(a.c_str());
  }
  return 0;
}

}  // namespace
}  // namespace throva

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return throva::fuzz_one_input(data, size);
}
