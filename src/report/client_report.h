// A client's report: the events of a run, from the connection to "Done.",
// on the result line of each block size ("Packet size  8k bytes: " and a
// figure per direction) and the notes after it. The driver makes it, for
// its own start-up texts too, and hands it to the client it runs. One
// thread (the main one).
#ifndef THROVA_REPORT_CLIENT_REPORT_H
#define THROVA_REPORT_CLIENT_REPORT_H

#include <cstdint>

#include "report/report.h"

namespace throva {

class ClientReport : public Report {
 public:
  explicit ClientReport(const BenchmarkSettings& settings,
                        LinePrinter& printer = LinePrinter::standard_output());

  void connected(Protocol protocol);  // "TCP connection established."
  void size_label(int32_t size);      // "Packet size  8k bytes: "
  // A direction measured, in the line's words, then its notes: why it
  // ended early where that is still to be said, its figure (or "Timer
  // error." and " (failed)" when its clock failed), a UDP direction's
  // loss, and " Tx, " or " Rx." and the line end; a sending phase that a
  // server that did not read kept past its end says how long: " Tx
  // (waited 9.8 s for the server to read), ". One cut short: " Tx, cut
  // short." and the line end (the run ends), after "Server ended the
  // connection." where the server closed instead of giving its count. A
  // UDP Rx in which nothing could arrive (none of this host's datagrams
  // reached the server, so its own had none to follow back, and none
  // came): "Rx not measured: ..." in place of its figure and loss.
  void result(const DirectionResult& result);
  void datagram_too_large();
  // A UDP server's reply that should have been a count was another
  // command: the run ends.
  void not_a_count(uint32_t command);
  // The server ended the connection before the client's end of the run.
  void server_hung_up();
  void done();  // "Done."

  // On a terminal, the waits that can last: for the server to take up a
  // size (busy with another client), and for a UDP phase's count.
  LiveScope waiting_for_server();
  LiveScope waiting_for_count();

 private:
  // A TCP sending phase held back by THROVA's socket buffers on a path
  // with a real round trip: the note after the result line.
  void window_note(double rtt_ms, int32_t buffer_bytes);
  // A TCP sending phase that sent `segments` of its `sent` data segments
  // again: "Tx retransmitted 12 of 4,321 segments (0.28%)." Nothing where
  // none was sent again or nothing is known (negative, or none sent).
  void retransmit_note(int64_t segments, int64_t sent);
  // The exact loss of the directions whose whole-number percentage hides
  // part of it (a null direction is left out; both null: nothing).
  void exact_loss_note(const LossCount* tx, const LossCount* rx);
  // Datagrams of `size` bytes that the path carries as `fragments` IP
  // packets each, at this host's `mtu`; with a `path_mtu` (above 0), the
  // path's reported MTU is lower and makes `path_fragments` of each.
  void fragment_note(int32_t size, int fragments, int mtu, int path_fragments = 0,
                     int path_mtu = 0);
  // A UDP sending phase that sent nothing: this host's queue refused every
  // datagram, with `fragments` more than 1 where they are more than it
  // holds.
  void queue_refusal_note(int fragments);

  // The figure, loss and direction word of a result that has a figure.
  void words(const DirectionResult& result);
  // A result's note, in a client's words.
  void say_note(const ResultNote& note);
  // The server closed the connection while the result line was open: why
  // the direction that follows was cut short, on a line of its own.
  void server_closed();
};

}  // namespace throva

#endif
