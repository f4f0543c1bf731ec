// A server worker's report.
#include "report/server_report.h"

#include <cstdio>

#include "report/note_text.h"
#include "report/result_text.h"

namespace throva {

ServerReport::ServerReport(const BenchmarkSettings& settings, Protocol protocol,
                           LinePrinter& printer)
    : Report(settings, printer, "waiting for the client"), protocol_(protocol) {}

void ServerReport::listening() {
  write(protocol_ == Protocol::Tcp ? "TCP server listening.\n" : "UDP server listening.\n");
}

void ServerReport::connected() {
  budget_ = ConnectionBudget();
  lines_counted_ = line_ends();
  format("%s connection established ... ", protocol_ == Protocol::Tcp ? "TCP" : "UDP");
}

int ServerReport::most_lines(ServerPhase phase) const {
  if (phase == ServerPhase::Silent) return 0;
  // A TCP phase's line, and for a sending phase the notes after it on its
  // retransmissions and its window; a UDP phase's line, the lines of its
  // failed calls (one per kind and their count) and its notes: a receiving
  // phase's on its socket and reassembly buffers and on its arrivals (as
  // many as a result may have), a sending phase's on its send queue.
  if (protocol_ == Protocol::Tcp) return phase == ServerPhase::Sending ? 3 : 1;
  const int udp_phase_notes = phase == ServerPhase::Receiving ? 3 : 2;
  return 1 + FailureList::KINDS + 1 + udp_phase_notes;
}

bool ServerReport::phase_begins(ServerPhase phase) {
  // The lines the phases so far printed while shown, also from the
  // commands that were part of them.
  if (budget_.shown()) budget_.add_lines(line_ends() - lines_counted_);
  lines_counted_ = line_ends();
  if (!budget_.begin_phase(most_lines(phase))) {
    char sentence[64];
    std::snprintf(sentence, sizeof sentence, "More than %d phases asked for, connection ended.",
                  CONNECTION_PHASES);
    closing_sentence(sentence);
    return false;
  }
  if (budget_.just_hushed()) {
    write("\n  Later phases of this connection are not shown.");
    hushed_ = true;
  }
  return true;
}

void ServerReport::phase_line(Direction direction, int32_t size) {
  result_begins();
  if (hushed_) return;
  format(direction == Direction::Receive ? "\nReceiving from client, packet size %s ... "
                                         : "\nSending to client, packet size %s ... ",
         format_block_size(size).c_str());
}

void ServerReport::result(const DirectionResult& r) {
  phase_ended(r.why, r.direction, r.bound_seconds);
  if (!hushed_) {
    if (r.elapsed == -1) {
      timer_error();
    } else {
      write(rate_text(r.bytes, r.elapsed, unit_mode_).c_str());
    }
    if (!r.completed()) write(", cut short");
    flush();
  }
  for (const ResultNote& n : r.notes) say_note(n);
}

void ServerReport::say_note(const ResultNote& n) {
  switch (n.kind) {
    case NoteKind::Window: return window_note(n.window.rtt_ms, n.window.buffer_bytes);
    case NoteKind::Retransmits: return retransmit_note(n.retransmits.segments, n.retransmits.sent);
    case NoteKind::QueueRefusal: return queue_refusal_note(n.refused_fragments);
    case NoteKind::ExactLoss:  // a client's alone
    case NoteKind::Fragments: break;
    case NoteKind::SendDrops:
    case NoteKind::SocketDrops:
    case NoteKind::Reassembly:
    case NoteKind::Arrivals: return shared_note(n);
  }
}

void ServerReport::window_note(double rtt_ms, int32_t buffer_bytes) {
  limited_note(window_text("Figure", rtt_ms, buffer_bytes).c_str());
}

void ServerReport::retransmit_note(int64_t segments, int64_t sent) {
  if (segments <= 0 || sent <= 0) return;
  limited_note(retransmit_text("Retransmitted", segments, sent).c_str());
}

void ServerReport::queue_refusal_note(int fragments) {
  limited_note(queue_refusal_text("Not measured", fragments).c_str());
}

void ServerReport::invalid_size(uint32_t size) {
  char sentence[64];
  std::snprintf(sentence, sizeof sentence, "Invalid packet size %u, connection ended.", size);
  closing_sentence(sentence);
}

void ServerReport::done() {
  hushed_ = false;
  write("\nDone.\n");
}

}  // namespace throva
