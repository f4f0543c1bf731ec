// A single-character option scanner with the calling convention of getopt.
// It never reorders the argument vector: scanning stops at the first
// argument that is not an option. The state lives in the caller's
// OptionScanner, so separate scanners are independent; one scanner is not
// for use by two threads at once.
#ifndef THROVA_DRIVER_OPTION_SCANNER_H
#define THROVA_DRIVER_OPTION_SCANNER_H

#include <cstdint>

namespace throva {

constexpr int OPTIONS_END = -1;

struct OptionScanner {
  int32_t index = 1;               // argument being scanned
  int32_t position = 1;            // next option character inside it
  bool report_errors = true;       // write diagnostics to standard error
  const char* argument = nullptr;  // argument of the option just returned
  char last_option = 0;            // option character just examined
};

// Returns the next option character, '?' on an error (an unknown option or
// a missing argument, diagnosed on standard error when `report_errors`), or
// OPTIONS_END when the options are over; `index` is then the index of the
// first operand, or argc.
int next_option(OptionScanner* scanner, int argc, char* const argv[], const char* options);

}  // namespace throva

#endif
