// The option scanner.
#include "driver/option_scanner.h"

#include <cstdio>
#include <cstring>

namespace throva {

namespace {

// Writes "<program><text><c>\n" as three unbuffered writes.
void diagnose(const char* program, const char* text, char c) {
  // No terminating zero here, so it is written by length.
  const char tail[2] = {c, '\n'};
  std::fputs(program, stderr);
  std::fputs(text, stderr);
  std::fwrite(tail, 1, 2, stderr);
}

}  // namespace

int next_option(OptionScanner* sc, int argc, char* const argv[], const char* options) {
  // Position 1 means a new argument begins. Inside a cluster such as "-st" these end checks are
  // skipped.
  if (sc->position == 1) {
    if (sc->index >= argc) return OPTIONS_END;
    const char* arg = argv[sc->index];
    // A lone "-" is an operand and index stays on it, whereas "--" is stepped over.
    if (arg[0] != '-' || arg[1] == '\0') return OPTIONS_END;
    if (std::strcmp(arg, "--") == 0) {
      ++sc->index;
      return OPTIONS_END;
    }
  }

  const char* arg = argv[sc->index];
  const char c = arg[sc->position];
  sc->last_option = c;
  // ':' is a marker in `options`, so strchr would find it and take it for an option.
  const char* entry = (c == ':') ? nullptr : std::strchr(options, c);

  if (entry == nullptr) {
    if (sc->report_errors) diagnose(argv[0], ": illegal option -- ", c);
    // The rest of the cluster is still scanned: "-txs" gives t, ?, s.
    ++sc->position;
    if (arg[sc->position] == '\0') {
      ++sc->index;
      sc->position = 1;
    }
    return '?';
  }

  if (entry[1] == ':') {
    // In "-sp8192" the text after p is the argument.
    if (arg[sc->position + 1] != '\0') {
      sc->argument = &arg[sc->position + 1];
      ++sc->index;
    } else {
      ++sc->index;
      if (sc->index >= argc) {
        if (sc->report_errors) diagnose(argv[0], ": option requires an argument -- ", c);
        sc->position = 1;
        return '?';
      }
      // Taken whatever it looks like: "-b -t" gives b the argument "-t".
      sc->argument = argv[sc->index];
      ++sc->index;
    }
    sc->position = 1;
    return c;
  }

  ++sc->position;
  if (arg[sc->position] == '\0') {
    sc->position = 1;
    ++sc->index;
  }
  // Clears what an earlier option left.
  sc->argument = nullptr;
  return c;
}

}  // namespace throva
