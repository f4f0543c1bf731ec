// The notes after a result, from their figures.
#include "report/direction_result.h"

namespace throva {

// Copies the figures, so the pointers need only last for the call. With `rx` null, `rx_noted`
// stays false and `rx` keeps its zeros.
ResultNote ResultNote::exact_loss(const LossCount* tx, const LossCount* rx) {
  ResultNote note(NoteKind::ExactLoss);
  // The flags tell a direction left out from one with no loss, since both hold zeros.
  note.loss.tx_noted = tx != nullptr, note.loss.rx_noted = rx != nullptr;
  if (tx != nullptr) note.loss.tx = *tx;
  if (rx != nullptr) note.loss.rx = *rx;
  return note;
}

ResultNote ResultNote::held_back(double rtt_ms, int32_t buffer_bytes) {
  ResultNote note(NoteKind::Window);
  note.window.rtt_ms = rtt_ms;
  note.window.buffer_bytes = buffer_bytes;
  return note;
}

// Keeps the figures as given, negative ones too: whether they make a note is left to whoever reads
// them.
ResultNote ResultNote::resent(int64_t segments, int64_t sent) {
  ResultNote note(NoteKind::Retransmits);
  note.retransmits.segments = segments;
  note.retransmits.sent = sent;
  return note;
}

ResultNote ResultNote::refused(int fragments) {
  ResultNote note(NoteKind::QueueRefusal);
  note.refused_fragments = fragments;
  return note;
}

// `kind` comes from the caller and is not checked; the figures land in `drops` whatever it is.
ResultNote ResultNote::host_drops(NoteKind kind, double percent, int64_t datagrams,
                                  bool estimated) {
  ResultNote note(kind);
  note.drops.percent = percent;
  note.drops.datagrams = datagrams;
  note.drops.estimated = estimated;
  return note;
}

// Called with three arguments, both path figures are 0, which stands for no lower MTU reported on
// the path.
ResultNote ResultNote::fragmenting(int32_t size, int count, int mtu, int path_count, int path_mtu) {
  ResultNote note(NoteKind::Fragments);
  note.fragments.size = size;
  note.fragments.count = count, note.fragments.mtu = mtu;
  note.fragments.path_count = path_count, note.fragments.path_mtu = path_mtu;
  return note;
}

ResultNote ResultNote::arrived(uint32_t reordered, uint32_t duplicates, double jitter_ms) {
  ResultNote note(NoteKind::Arrivals);
  note.arrivals.reordered = reordered;
  note.arrivals.duplicates = duplicates;
  note.arrivals.jitter_ms = jitter_ms;
  return note;
}

}  // namespace throva
