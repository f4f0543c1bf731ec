// The notes after a UDP client's result line.
#include "udp/size_notes.h"

#include <algorithm>
#include <iterator>

#include "report/report.h"
#include "udp/loss.h"

namespace throva {

namespace {

// Where a note stands in the choice of the few that print: the lower
// first, and within a rank the one that accounts for more datagrams.
enum class Rank {
  LineOff,     // the exact loss, where a direction's whole number is half a point off or more
  HostDrop,    // datagrams this host dropped itself
  LossHidden,  // the exact loss, where the whole number hides less than that
  Path,        // fragmentation, where fragmented datagrams were lost
  Arrivals,    // how the Rx datagrams came: jitter, out of order, duplicates
};

// Points of loss a whole number hides that make the exact share a note,
// and that make that note one that never gives way.
constexpr double NOTED_POINTS = 0.05;
constexpr double ALWAYS_NOTED_POINTS = 0.5;

}  // namespace

ResultNote drops_note(NoteKind kind, const SocketDrops& drops) {
  return ResultNote::host_drops(kind, drops.percent, drops.datagrams, drops.estimated);
}

std::vector<ResultNote> size_notes(const SizeFindings& f, int32_t size) {
  const double tx_loss = f.tx_measured ? exact_loss_percent(f.tx_sent, f.tx_received) : 0;
  const double rx_loss = f.rx_measured ? exact_loss_percent(f.rx_sent, f.rx_received) : 0;
  const double tx_hidden = f.tx_measured ? hidden_loss_points(f.tx_sent, f.tx_received) : 0;
  const double rx_hidden = f.rx_measured ? hidden_loss_points(f.rx_sent, f.rx_received) : 0;
  const bool tx_noted = tx_hidden >= NOTED_POINTS, rx_noted = rx_hidden >= NOTED_POINTS;
  const bool line_off = tx_hidden >= ALWAYS_NOTED_POINTS || rx_hidden >= ALWAYS_NOTED_POINTS;
  const LossCount tx{tx_loss, int64_t{f.tx_sent} - f.tx_received, f.tx_sent};
  const LossCount rx{rx_loss, int64_t{f.rx_sent} - f.rx_received, f.rx_sent};
  const double largest_loss = tx_loss > rx_loss ? tx_loss : rx_loss;
  // A path reported smaller than this host's MTU splits the datagrams
  // further (or the report was forged); said where it makes more of them.
  const int path_fragments =
      f.path_mtu > 0 && f.path_mtu < f.mtu ? fragments_per_datagram(size, f.path_mtu) : 0;
  const bool path_smaller = path_fragments > f.fragments;
  // A host drop's weight is the datagrams it accounts for: the shares
  // are of different wholes (a receive buffer's of what arrived, a send
  // queue's of what it took).
  const auto count = [](const SocketDrops& d) { return static_cast<double>(d.datagrams); };
  struct Note {
    bool wanted;
    Rank rank;
    double weight;  // within its rank: the datagrams, or for the rest the loss points, it accounts for
    ResultNote note;
  } notes[] = {
      {tx_noted || rx_noted, line_off ? Rank::LineOff : Rank::LossHidden, tx_hidden + rx_hidden,
       ResultNote::exact_loss(tx_noted ? &tx : nullptr, rx_noted ? &rx : nullptr)},
      // It accounts for every datagram of the direction.
      {f.tx_refused, Rank::HostDrop, 1e18, ResultNote::refused(f.refused_fragments)},
      {f.tx_dropped.datagrams > 0, Rank::HostDrop, count(f.tx_dropped),
       drops_note(NoteKind::SendDrops, f.tx_dropped)},
      {f.rx_dropped.datagrams > 0, Rank::HostDrop, count(f.rx_dropped),
       drops_note(NoteKind::SocketDrops, f.rx_dropped)},
      {f.rx_unassembled.datagrams > 0, Rank::HostDrop, count(f.rx_unassembled),
       drops_note(NoteKind::Reassembly, f.rx_unassembled)},
      {(f.fragments > 1 || path_smaller) && largest_loss >= NOTED_POINTS, Rank::Path, largest_loss,
       path_smaller ? ResultNote::fragmenting(size, f.fragments, f.mtu, path_fragments, f.path_mtu)
                    : ResultNote::fragmenting(size, f.fragments, f.mtu)},
      {Report::arrival_note_due(f.rx_order.reordered, f.rx_order.duplicates, f.rx_order.jitter_ms),
       Rank::Arrivals, 0,
       ResultNote::arrived(f.rx_order.reordered, f.rx_order.duplicates, f.rx_order.jitter_ms)},
  };
  const auto before = [](const Note& a, const Note& b) {
    if (a.wanted != b.wanted) return a.wanted;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.weight > b.weight;
  };
  std::stable_sort(std::begin(notes), std::end(notes), before);
  // The first few print, the exact loss first among them: it is the
  // line's own figure, the others say where its datagrams went.
  const auto chosen = std::min<std::ptrdiff_t>(std::size(notes), Report::NOTES_PER_RESULT);
  std::stable_partition(notes, notes + chosen, [](const Note& n) {
    return n.rank == Rank::LineOff || n.rank == Rank::LossHidden;
  });
  std::vector<ResultNote> said;
  for (std::ptrdiff_t i = 0; i < chosen; ++i)
    if (notes[i].wanted) said.push_back(notes[i].note);
  return said;
}

}  // namespace throva
