// The figures in the notes.
#include "report/note_text.h"

#include <cstdio>

namespace throva {

namespace {

// An estimate to three significant digits: 9891055 as 9890000.
int64_t to_three_digits(int64_t n) {
  // The scale grows until at most three digits stand above it: 9891055 stops at 10000, and adding
  // half of that before the division rounds to nearest, giving 989 * 10000. Below 1000 the scale
  // stays 1 and the count is unchanged.
  int64_t scale = 1;
  while (n / scale >= 1000) scale *= 10;
  return (n + scale / 2) / scale * scale;
}

}  // namespace

std::string with_thousands(int64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an inserted comma never shifts a place still to be visited: 9890000
  // becomes 9890,000, then 9,890,000.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string share_text(double percent) {
  char share[32];
  if (percent < 0.01) {
    std::snprintf(share, sizeof share, "<0.01%%");
  } else {
    // Two decimals below 1 percent keep small shares apart, as in 0.14%; from 1 on one is enough,
    // as in 11.1%.
    std::snprintf(share, sizeof share, percent < 1 ? "%.2f%%" : "%.1f%%", percent);
  }
  return share;
}

std::string count_text(int64_t datagrams, bool estimated) {
  return estimated ? "about " + with_thousands(to_three_digits(datagrams))
                   : with_thousands(datagrams);
}

std::string window_text(const char* figure, double rtt_ms, int32_t buffer_bytes) {
  // At most one buffer is under way per round trip: 65536 bytes at 10 ms make 6553600 bytes a
  // second, or 6.25 MByte/s. rtt_ms must be above 0.
  const double window_rate = buffer_bytes / (rtt_ms / 1000) / 1048576;
  char text[256];
  std::snprintf(text, sizeof text,
                "%s limited by THROVA's %d KiB socket buffers at a %.1f ms round trip: at most "
                "%.2f MByte/s.",
                figure, buffer_bytes / 1024, rtt_ms, window_rate);
  return text;
}

std::string retransmit_text(const char* lead, int64_t segments, int64_t sent) {
  // `sent` must not be 0, as it divides; 12 of 4321 gives 0.28%.
  const double percent = 100.0 * static_cast<double>(segments) / static_cast<double>(sent);
  return std::string(lead) + " " + with_thousands(segments) + " of " + with_thousands(sent) +
         " segments (" + share_text(percent) + ").";
}

std::string queue_refusal_text(const char* lead, int fragments) {
  char text[160];
  if (fragments > 1) {
    std::snprintf(text, sizeof text,
                  "%s: this host's queue refused every datagram: its %d fragments exceed the "
                  "queue.",
                  lead, fragments);
  } else {
    std::snprintf(text, sizeof text, "%s: this host's queue refused every datagram.", lead);
  }
  return text;
}

std::string arrival_text(const char* lead, uint32_t reordered, uint32_t duplicates,
                         double jitter_ms) {
  // Three decimals; from a second on, whole milliseconds (a peer's
  // made-up send times can make any jitter: the text keeps its width).
  const double shown = jitter_ms < 0 ? 0 : jitter_ms < 9999999 ? jitter_ms : 9999999;
  char text[160];
  // An empty lead means the word opens the sentence, hence the capital. The format is chosen on
  // the clamped value: 6.667 prints as 6.667 ms, 1234.5 without decimals.
  std::snprintf(text, sizeof text, shown < 1000 ? "%s%citter %.3f ms" : "%s%citter %.0f ms", lead,
                *lead == 0 ? 'J' : 'j', shown);
  std::string note = text;
  // A count of 0 adds nothing, so a phase with neither kind ends right after its jitter.
  if (reordered > 0)
    note += ", " + with_thousands(reordered) + (reordered == 1 ? " datagram" : " datagrams") +
            " out of order";
  if (duplicates > 0)
    note += ", " + with_thousands(duplicates) + (duplicates == 1 ? " duplicate" : " duplicates") +
            " not counted";
  return note + ".";
}

}  // namespace throva
