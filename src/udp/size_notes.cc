// The notes after a UDP client's result line.
#include "udp/size_notes.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include "udp/loss.h"

void report_size_notes(const SizeFindings& f, int32_t size, ClientReport& out) {
  const double tx_loss = f.tx_measured ? exact_loss_percent(f.tx_sent, f.tx_received) : 0;
  const double rx_loss = f.rx_measured ? exact_loss_percent(f.rx_sent, f.rx_received) : 0;
  const bool tx_hidden = f.tx_measured && loss_hidden_by_rounding(f.tx_sent, f.tx_received);
  const bool rx_hidden = f.rx_measured && loss_hidden_by_rounding(f.rx_sent, f.rx_received);
  const ClientReport::LossCount tx{tx_loss, int64_t{f.tx_sent} - f.tx_received, f.tx_sent};
  const ClientReport::LossCount rx{rx_loss, int64_t{f.rx_sent} - f.rx_received, f.rx_sent};
  const double largest_loss = tx_loss > rx_loss ? tx_loss : rx_loss;
  // A path reported smaller than this host's MTU splits the datagrams
  // further (or the report was forged); said where it makes more of them.
  const int path_fragments =
      f.path_mtu > 0 && f.path_mtu < f.mtu ? fragments_per_datagram(size, f.path_mtu) : 0;
  const bool path_smaller = path_fragments > f.fragments;
  const double hidden = (tx_hidden ? hidden_loss_points(f.tx_sent, f.tx_received) : 0) +
                        (rx_hidden ? hidden_loss_points(f.rx_sent, f.rx_received) : 0);
  struct Note {
    double weight;  // the share of datagrams it accounts for, in percent
    std::function<void()> write;
  } notes[] = {
      // It accounts for every datagram of the direction.
      {f.tx_refused ? 100.0 : -1, [&] { out.queue_refusal_note(f.refused_fragments); }},
      {f.tx_dropped.datagrams > 0 ? f.tx_dropped.percent : -1,
       [&] {
         out.send_drop_note(f.tx_dropped.percent, f.tx_dropped.datagrams, f.tx_dropped.estimated);
       }},
      {f.rx_dropped.datagrams > 0 ? f.rx_dropped.percent : -1,
       [&] {
         out.socket_drop_note(f.rx_dropped.percent, f.rx_dropped.datagrams, f.rx_dropped.estimated);
       }},
      {f.rx_unassembled.datagrams > 0 ? f.rx_unassembled.percent : -1,
       [&] { out.reassembly_note(f.rx_unassembled.datagrams); }},
      {(f.fragments > 1 || path_smaller) && largest_loss >= 0.05 ? largest_loss : -1,
       [&] {
         if (path_smaller) {
           out.fragment_note(size, f.fragments, f.mtu, path_fragments, f.path_mtu);
         } else {
           out.fragment_note(size, f.fragments, f.mtu);
         }
       }},
      {tx_hidden || rx_hidden ? hidden : -1,
       [&] { out.exact_loss_note(tx_hidden ? &tx : nullptr, rx_hidden ? &rx : nullptr); }},
  };
  std::stable_sort(std::begin(notes), std::end(notes),
                   [](const Note& a, const Note& b) { return a.weight > b.weight; });
  for (const Note& note : notes)
    if (note.weight >= 0) note.write();
}
