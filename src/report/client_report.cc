// A client's report.
#include "report/client_report.h"

#include <cstdio>
#include <string>

#include "net/control_message.h"
#include "report/note_text.h"
#include "report/result_text.h"

namespace throva {

namespace {

// Prints a client's run as it happens, building each size's line from several calls: the size
// label opens it, the Tx result adds its figure and leaves the line open, and the Rx result ends
// it. Each result first reports how its phase ended, then its figure where it has one, then its
// notes, which are dispatched by kind to methods that word them.
const char* direction_word(Direction direction) {
  return direction == Direction::Send ? "Tx" : "Rx";
}

}  // namespace

ClientReport::ClientReport(const BenchmarkSettings& settings, LinePrinter& printer)
    : Report(settings, printer, "waiting for the server", "Rx: ") {}

void ClientReport::connected(Protocol protocol) {
  format("\n%s connection established.\n", protocol == Protocol::Tcp ? "TCP" : "UDP");
}

void ClientReport::size_label(int32_t size) {
  result_begins();
  format("Packet size %s bytes: ", format_block_size(size).c_str());
}

// The closing sentence has to come before the figure, so ServerClosed prints it first and then
// shares the wording of a cut-short phase. AlreadySaid adds no words here, but its phase end is
// still reported above and its notes still follow below.
void ClientReport::result(const DirectionResult& r) {
  phase_ended(r.why, r.direction, r.bound_seconds);
  switch (r.end) {
    case PhaseEnd::ServerClosed:
      server_closed();
      words(r);
      break;
    case PhaseEnd::NotMeasured: write("Rx not measured: none of ours reached the server.\n"); break;
    case PhaseEnd::AlreadySaid: break;
    case PhaseEnd::Completed:
    case PhaseEnd::CutShort: words(r); break;
  }
  for (const ResultNote& n : r.notes) say_note(n);
}

void ClientReport::words(const DirectionResult& r) {
  // An elapsed time of -1 marks a failed clock, so no rate is worked out from it; the direction
  // word and line end below are still printed.
  if (r.elapsed == -1) {
    timer_error();
    write(" (failed)");
  } else {
    write(rate_text(r.bytes, r.elapsed, unit_mode_).c_str());
  }
  const bool sending = r.direction == Direction::Send;
  // The order of these tests matters: a cut-short phase ends the line in either direction and
  // shows no loss, and a known loss takes precedence over the waiting time. A negative
  // loss_percent means there is none to show. With a loss of 3, sending adds " (3%) Tx, " and
  // leaves the line open for Rx, while receiving adds " (3%) Rx." and ends it.
  if (!r.completed()) {
    format(" %s, cut short.\n", direction_word(r.direction));
  } else if (r.loss_percent >= 0) {
    format(sending ? " (%ld%%) Tx, " : " (%ld%%) Rx.\n", r.loss_percent);
  } else if (!sending) {
    write(" Rx.\n");
  } else if (r.waited_seconds > 0) {
    format(" Tx (waited %.1f s for the server to read), ", r.waited_seconds);
  } else {
    write(" Tx, ");
  }
}

void ClientReport::datagram_too_large() {
  format("no datagram carries more than %d bytes over IPv4, none sent.\n",
         static_cast<int>(LARGEST_DATAGRAM_SIZE));
}

void ClientReport::not_a_count(uint32_t command) {
  format(" the server replied command %u instead of a count, run ended.\n", command);
}

void ClientReport::server_hung_up() {
  write("Server ended the connection before the end of the run.\n");
}

void ClientReport::server_closed() { closing_sentence("Server ended the connection."); }

void ClientReport::done() { write("Done.\n"); }

void ClientReport::window_note(double rtt_ms, int32_t buffer_bytes) {
  limited_note(window_text("Tx", rtt_ms, buffer_bytes).c_str());
}

void ClientReport::retransmit_note(int64_t segments, int64_t sent) {
  // Zero or negative counts mean nothing was sent again or nothing is known, so no note appears.
  if (segments <= 0 || sent <= 0) return;
  limited_note(retransmit_text("Tx retransmitted", segments, sent).c_str());
}

void ClientReport::say_note(const ResultNote& n) {
  switch (n.kind) {
    case NoteKind::ExactLoss:
      // A direction not marked as noted is passed as null, which leaves it out of the sentence.
      return exact_loss_note(n.loss.tx_noted ? &n.loss.tx : nullptr,
                             n.loss.rx_noted ? &n.loss.rx : nullptr);
    case NoteKind::Window: return window_note(n.window.rtt_ms, n.window.buffer_bytes);
    case NoteKind::Retransmits: return retransmit_note(n.retransmits.segments, n.retransmits.sent);
    case NoteKind::QueueRefusal: return queue_refusal_note(n.refused_fragments);
    case NoteKind::Fragments:
      return fragment_note(n.fragments.size, n.fragments.count, n.fragments.mtu,
                           n.fragments.path_count, n.fragments.path_mtu);
    case NoteKind::SendDrops:
    case NoteKind::SocketDrops:
    case NoteKind::Reassembly:
    case NoteKind::Arrivals: return shared_note(n);
  }
}

void ClientReport::exact_loss_note(const LossCount* tx, const LossCount* rx) {
  if (tx == nullptr && rx == nullptr) return;
  char text[256];
  // Returns a string because piece dies with the call. Each part is at most 95 characters, so two
  // of them with the 9 characters around them make 199 and fit in text.
  const auto part = [](const char* direction, const LossCount& c) {
    char piece[96];
    std::snprintf(piece, sizeof piece, "%s %.2f%% (%s of %s)", direction, c.percent,
                  with_thousands(c.lost).c_str(), with_thousands(c.sent).c_str());
    return std::string(piece);
  };
  if (tx != nullptr && rx != nullptr) {
    std::snprintf(text, sizeof text, "Loss: %s, %s.", part("Tx", *tx).c_str(),
                  part("Rx", *rx).c_str());
  } else {
    std::snprintf(text, sizeof text, "Loss: %s.",
                  tx != nullptr ? part("Tx", *tx).c_str() : part("Rx", *rx).c_str());
  }
  limited_note(text);
}

void ClientReport::fragment_note(int32_t size, int fragments, int mtu, int path_fragments,
                                 int path_mtu) {
  const std::string label = format_block_size(size);
  // Skips the padding that lines sizes up in the result line, so that the sentence starts at the
  // number. The pointer reaches into label, which must outlive its use below.
  const char* name = label.c_str() + label.find_first_not_of(' ');
  char text[160];
  // A path_mtu of 0, the default, means no smaller path MTU was reported, and the plain fragment
  // wording is used. Above 0, both counts are given, and the host's own may be 1, hence the choice
  // between "packet" and "packets".
  if (path_mtu > 0) {
    // The datagrams leave at this host's MTU, whatever an ICMP message
    // (real, or forged) said of the path; a router on a path that small
    // splits them further.
    std::snprintf(text, sizeof text,
                  "%s datagrams go as %d IP packet%s at this host's MTU %d, as %d at the path's "
                  "reported %d.",
                  name, fragments, fragments == 1 ? "" : "s", mtu, path_fragments, path_mtu);
  } else {
    std::snprintf(text, sizeof text,
                  "%s datagrams cross this path as %d IP fragments (MTU %d): a lost fragment "
                  "loses its datagram.",
                  name, fragments, mtu);
  }
  limited_note(text);
}

void ClientReport::queue_refusal_note(int fragments) {
  limited_note(queue_refusal_text("Tx not measured", fragments).c_str());
}

LiveScope ClientReport::waiting_for_server() {
  return readout(0, "waiting for the server", nullptr);
}

LiveScope ClientReport::waiting_for_count() { return readout(0, "waiting for the count", nullptr); }

}  // namespace throva
