// The failures of one phase kept small: the distinct error codes in the
// order they first appeared (the first KINDS of them) and how many things
// failed, so that a path that refuses every datagram, or a receive that
// fails on every pass, is reported in a few lines, not one per call. The
// codes are the seam's (an Outcome's `error`), so the list lives beside
// outcome.h. A plain value: one thread fills it, a report prints it.
#ifndef THROVA_PLATFORM_FAILURE_LIST_H
#define THROVA_PLATFORM_FAILURE_LIST_H

#include <cstdint>

namespace throva {

struct FailureList {
  static constexpr int KINDS = 8;  // distinct codes kept; more are only counted
  uint32_t count = 0;              // datagrams not sent, or calls failed
  int kinds = 0;
  int codes[KINDS] = {};

  // Counts `n` more failures with `code`.
  void add(int code, uint32_t n) {
    count += n;
    for (int i = 0; i < kinds; ++i) {
      if (codes[i] == code) return;
    }
    if (kinds < KINDS) codes[kinds++] = code;
  }
};

}  // namespace throva

#endif
