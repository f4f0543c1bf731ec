// The figures in the notes after a result: counts with thousands
// separators, estimates to three digits, shares of datagrams; and the
// window, retransmission and queue notes both kinds of role give. Pure text
// functions; any thread.
#ifndef THROVA_REPORT_NOTE_TEXT_H
#define THROVA_REPORT_NOTE_TEXT_H

#include <cstdint>
#include <string>

namespace throva {

// 9890000 as "9,890,000".
std::string with_thousands(int64_t n);

// A share of datagrams: "0.14%", "11.1%", "<0.01%".
std::string share_text(double percent);

// A count of datagrams, "about" it to three digits where it is an
// estimate: "about 9,890,000" for an estimated 9891055.
std::string count_text(int64_t datagrams, bool estimated);

// The note on a TCP sending phase held back by THROVA's `buffer_bytes`
// socket buffers at a round trip of `rtt_ms`: "<figure> limited by ...",
// where the figure is "Tx" (a client's) or "Figure" (a server's).
std::string window_text(const char* figure, double rtt_ms, int32_t buffer_bytes);

// The note on a TCP sending phase that sent `segments` of its `sent` data
// segments again: "<lead> 12 of 4,321 segments (0.28%).", where the lead
// is "Tx retransmitted" (a client's) or "Retransmitted" (a server's).
std::string retransmit_text(const char* lead, int64_t segments, int64_t sent);

// The note on a UDP sending phase whose every datagram this host's queue
// refused: "<lead>: this host's queue refused every datagram", and where
// `fragments` (more than 1) are why, ": its 23 fragments exceed the
// queue."; the lead is "Tx not measured" (a client's) or "Not measured"
// (a server's).
std::string queue_refusal_text(const char* lead, int fragments);

// The note on a UDP receiving phase's numbered datagrams: "<lead>jitter
// 6.667 ms" (milliseconds, three decimals below a second), then where they
// are not 0 ", 1,234 datagrams out of order" and ", 5 duplicates not
// counted", and a full stop; the lead is "Rx: " (a client's) or "" (a
// server's, whose "Jitter" is then capitalised). Within 100 columns for any
// counts.
std::string arrival_text(const char* lead, uint32_t reordered, uint32_t duplicates,
                         double jitter_ms);

}  // namespace throva

#endif
