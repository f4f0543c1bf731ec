/*
 * Drives next_option over small argument vectors and compares the whole course of each scan with
 * an expected one. The `scan` helper turns the results into short texts and captures standard
 * error, so a test can check both the order of options and the exact diagnostics. The last test
 * calls the scanner directly, because it has to switch error reporting off first.
 */
#include "driver/option_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace throva {

namespace {

// Runs the scanner over `args` (argv[0] is "throva") and records each
// result as "c" or "c=argument", errors as "?", ending with "end@index".
struct Scan {
  std::vector<std::string> steps;
  std::string diagnostics;
};

Scan scan(std::vector<std::string> args) {
  // Inserted before the pointers are collected, as it moves the strings they point into.
  args.insert(args.begin(), "throva");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  OptionScanner scanner;
  Scan result;
  testing::internal::CaptureStderr();
  // Bounds the loop if the scanner ever stops advancing. The steps then lack their "end@" entry
  // and the comparison fails instead of hanging.
  for (int guard = 0; guard < 50; ++guard) {
    const int c =
        next_option(&scanner, static_cast<int>(args.size()), argv.data(), "?stup:h:b:dBKMG");
    if (c == OPTIONS_END) {
      result.steps.push_back("end@" + std::to_string(scanner.index));
      break;
    }
    std::string step(1, static_cast<char>(c));
    // An error return can leave the previous option's argument in place, so it is not recorded for
    // '?'.
    if (c != '?' && scanner.argument != nullptr) step += "=" + std::string(scanner.argument);
    result.steps.push_back(step);
  }
  result.diagnostics = testing::internal::GetCapturedStderr();
  return result;
}

using Steps = std::vector<std::string>;

TEST(OptionScanner, SequencesAndOperandIndex) {
  // The number after "end@" counts the program name as 0. For "-t", "--", "host" it is 3, past the
  // "--", but for "-t", "-", "host" it is 2, on the "-" itself. '?' is in the option string, so
  // these cases expect no diagnostics.
  struct Case {
    std::vector<std::string> args;
    Steps steps;
  } cases[] = {
      {{}, {"end@1"}},
      {{"-s", "-t"}, {"s", "t", "end@3"}},
      {{"-st", "host"}, {"s", "t", "end@2"}},
      {{"-sp8192", "x"}, {"s", "p=8192", "end@2"}},
      {{"-p", "8192", "-u"}, {"p=8192", "u", "end@4"}},
      {{"-b", "-t", "host"}, {"b=-t", "end@3"}},
      {{"-t", "--", "host"}, {"t", "end@3"}},
      {{"-t", "-", "host"}, {"t", "end@2"}},
      {{"host", "-t"}, {"end@1"}},
      {{"-?"}, {"?", "end@2"}},
      {{"-ts?u"}, {"t", "s", "?", "u", "end@2"}},
  };
  for (const auto& c : cases) {
    Scan s = scan(c.args);
    EXPECT_EQ(s.steps, c.steps) << "first argument: " << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(s.diagnostics, "");
  }
}

TEST(OptionScanner, Diagnostics) {
  Scan unknown = scan({"-x", "-t"});
  EXPECT_EQ(unknown.steps, (Steps{"?", "t", "end@3"}));
  EXPECT_EQ(unknown.diagnostics, "throva: illegal option -- x\n");

  Scan colon = scan({"-:"});
  EXPECT_EQ(colon.steps, (Steps{"?", "end@2"}));
  EXPECT_EQ(colon.diagnostics, "throva: illegal option -- :\n");

  // The missing argument is noticed after index has moved past "-p", so the scan ends at 3, which
  // is argc.
  Scan missing = scan({"-t", "-p"});
  EXPECT_EQ(missing.steps, (Steps{"t", "?", "end@3"}));
  EXPECT_EQ(missing.diagnostics, "throva: option requires an argument -- p\n");

  // An unknown character costs just itself: s, in the same argument, is still returned.
  Scan in_group = scan({"-txs"});
  EXPECT_EQ(in_group.steps, (Steps{"t", "?", "s", "end@2"}));
  EXPECT_EQ(in_group.diagnostics, "throva: illegal option -- x\n");
}

TEST(OptionScanner, SilentWhenErrorsAreNotReported) {
  // Arrays rather than literals, since argv takes pointers to non-const char.
  char a0[] = "throva", a1[] = "-x";
  char* argv[] = {a0, a1, nullptr};
  OptionScanner scanner;
  scanner.report_errors = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(next_option(&scanner, 2, argv, "st"), '?');
  // With reporting off, last_option is how a caller learns which character was refused.
  EXPECT_EQ(scanner.last_option, 'x');
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace

}  // namespace throva
