// What one measured direction of a benchmark came to, handed whole to its
// role's report, which writes it in the order of the line's words: its
// figure, how its phase ended, what a client's Tx waited for its server,
// a UDP direction's loss, and the notes that follow it. Plain values that
// the phases fill; any thread.
#ifndef THROVA_REPORT_DIRECTION_RESULT_H
#define THROVA_REPORT_DIRECTION_RESULT_H

#include <cstdint>
#include <vector>

#include "platform/outcome.h"

namespace throva {

// A direction of a benchmark, as this host sees it: it sends (a client's
// Tx, a server's "Sending to client") or it receives.
enum class Direction { Send, Receive };

// How a direction's phase ended.
enum class PhaseEnd : uint8_t {
  Completed,     // whole: its figure stands
  CutShort,      // ended early, for the result's `why`: " Tx, cut short."
  ServerClosed,  // a client's: the server ended the connection instead of giving its count
  NotMeasured,   // a UDP client's Rx in which nothing could arrive: no figure
  AlreadySaid,   // ended as a text already said (its request failed, its reply was none)
};

// A note after a result, by what it is about; its figures are the
// members of ResultNote its kind names.
enum class NoteKind : uint8_t {
  ExactLoss,     // loss
  Window,        // window
  Retransmits,   // retransmits
  QueueRefusal,  // refused_fragments
  SendDrops,     // drops: by this host's send queue
  SocketDrops,   // drops: by this host's own receive buffer
  Reassembly,    // drops.datagrams: by this host's reassembly buffer
  Fragments,     // fragments
  Arrivals,      // arrivals
};

// The exact loss of one direction: its share, and the datagrams lost of
// those sent.
struct LossCount {
  double percent = 0;
  int64_t lost = 0, sent = 0;
};

struct ResultNote {
  NoteKind kind = NoteKind::Arrivals;
  // The exact loss of the directions whose whole-number share hides part
  // of it (the others left out).
  struct {
    bool tx_noted = false, rx_noted = false;
    LossCount tx, rx;
  } loss;
  // A TCP sending phase held back by THROVA's socket buffers at a round trip.
  struct {
    double rtt_ms = 0;
    int32_t buffer_bytes = 0;
  } window;
  // A TCP sending phase's data segments sent again, of those it sent
  // (negative or none sent: nothing is known, no note).
  struct {
    int64_t segments = 0, sent = 0;
  } retransmits;
  // A UDP sending phase whose every datagram this host's queue refused:
  // the fragments each had, where more than the queue holds (else 0).
  int refused_fragments = 0;
  // Datagrams this host dropped itself: their share, number, and whether
  // that is an estimate (none dropped: no note).
  struct {
    double percent = 0;
    int64_t datagrams = 0;
    bool estimated = false;
  } drops;
  // Datagrams of `size` bytes that leave as `count` IP packets each at
  // this host's `mtu`; with a `path_mtu` above 0, the path's reported MTU
  // is lower and makes `path_count` of each.
  struct {
    int32_t size = 0;
    int count = 1, mtu = 0, path_count = 0, path_mtu = 0;
  } fragments;
  // A receiving phase's numbered datagrams: out of order, duplicated, and
  // their jitter.
  struct {
    uint32_t reordered = 0, duplicates = 0;
    double jitter_ms = 0;
  } arrivals;

  explicit ResultNote(NoteKind k) : kind(k) {}

  // Each kind from its figures.
  static ResultNote exact_loss(const LossCount* tx, const LossCount* rx);  // null: left out
  static ResultNote held_back(double rtt_ms, int32_t buffer_bytes);        // Window
  static ResultNote resent(int64_t segments, int64_t sent);                // Retransmits
  static ResultNote refused(int fragments);                                // QueueRefusal
  // SendDrops, SocketDrops or Reassembly.
  static ResultNote host_drops(NoteKind kind, double percent, int64_t datagrams, bool estimated);
  static ResultNote fragmenting(int32_t size, int count, int mtu, int path_count = 0,
                                int path_mtu = 0);
  static ResultNote arrived(uint32_t reordered, uint32_t duplicates, double jitter_ms);
};

// What a direction came to.
struct DirectionResult {
  DirectionResult(Direction d, int32_t elapsed_units, int64_t total,
                  PhaseEnd ending = PhaseEnd::Completed, const Outcome& ended_by = Outcome())
      : direction(d), elapsed(elapsed_units), bytes(total), end(ending), why(ended_by) {}

  Direction direction;
  // The figure: `bytes` over `elapsed` units of 1/1024 s; -1: the clock
  // failed ("Timer error.").
  int32_t elapsed;
  int64_t bytes;
  PhaseEnd end;
  // What ended the phase, where that is still to be said before the
  // figure: a failed call, a silent peer, a phase cut off past its overrun
  // limit, a connection given up for a waiting client (Moved, a closed
  // peer, or one already said: nothing).
  Outcome why;
  // The bound `why` names where it is not the timing's own (a client's
  // first phase waiting its turn).
  int bound_seconds = 0;
  // A client's Tx that a server that did not read kept past its end.
  double waited_seconds = 0;
  // A UDP direction's loss as a whole-number percentage; -1: none (TCP).
  long loss_percent = -1;
  // What follows the result, in the order to say it; the report says as
  // many as a result may have.
  std::vector<ResultNote> notes;

  bool completed() const { return end == PhaseEnd::Completed; }
};

}  // namespace throva

#endif
