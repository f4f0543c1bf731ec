// The reports' texts, byte for byte, through a printer on a string.
#include "report/client_report.h"
#include "report/server_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "report/string_sink_test.h"

namespace throva {

namespace {

BenchmarkSettings test_settings(UnitMode mode = UnitMode::Auto) {
  BenchmarkSettings settings;
  settings.unit_mode = mode;
  settings.timing.silence_ms = 7000;
  settings.timing.overrun_ms = 9000;
  settings.timing.queued_idle_ms = 4000;
  return settings;
}

std::string client_printed(const std::function<void(ClientReport&)>& write,
                           UnitMode mode = UnitMode::Auto) {
  StringSink sink;
  LinePrinter printer(sink);
  const BenchmarkSettings settings = test_settings(mode);
  ClientReport out(settings, printer);
  write(out);
  return sink.text;
}

std::string server_printed(const std::function<void(ServerReport&)>& write,
                           Protocol protocol = Protocol::Tcp) {
  StringSink sink;
  LinePrinter printer(sink);
  const BenchmarkSettings settings = test_settings();
  ServerReport out(settings, protocol, printer);
  write(out);
  return sink.text;
}

// A direction's result of 1 KiB in a second: " 1024 Byte/s".
DirectionResult one_kib(Direction direction, PhaseEnd end = PhaseEnd::Completed) {
  return DirectionResult(direction, 1024, 1024, end);
}

// The same with a UDP direction's loss.
DirectionResult one_kib_lost(Direction direction, long percent) {
  DirectionResult result = one_kib(direction);
  result.loss_percent = percent;
  return result;
}

// A server's phase of 6 MiB in six seconds: " 1024.00 KByte/s".
DirectionResult server_phase(int64_t bytes = 6 << 20) {
  return DirectionResult(Direction::Send, 6144, bytes);
}

// A client's Rx result of 1 KiB (with a loss where `loss_percent` is 0 or
// more) and its notes, as printed.
std::string client_notes(std::vector<ResultNote> notes, long loss_percent = -1) {
  DirectionResult rx = one_kib_lost(Direction::Receive, loss_percent);
  rx.notes = std::move(notes);
  return client_printed([&](ClientReport& r) { r.result(rx); });
}

// A server's phase of 6 MiB in six seconds (none: no bytes) and its notes,
// as printed.
std::string server_notes(std::vector<ResultNote> notes, int64_t bytes = 6 << 20) {
  DirectionResult phase = server_phase(bytes);
  phase.notes = std::move(notes);
  return server_printed([&](ServerReport& r) { r.result(phase); });
}

// A test's bounds shorter than a second, or between whole seconds, are
// named to the millisecond; a run's are whole seconds.
TEST(Report, ABoundOfPartsOfASecondIsNamedAsItIs) {
  BenchmarkSettings settings;
  settings.timing.silence_ms = 250;
  settings.timing.overrun_ms = 1500;
  StringSink sink;
  LinePrinter printer(sink);
  Report out(settings, printer);
  out.connection_ended(outcome::ended(Ending::PeerSilent));
  out.phase_ended(outcome::ended(Ending::PastDeadline), Direction::Send);
  EXPECT_EQ(sink.text,
            "\nPeer silent for 0.25 seconds, connection ended."
            "\nSend phase still running 1.5 seconds after its end, connection ended.");
}

// Every line any role writes, byte for byte.
TEST(Report, EveryTextOfAnyRole) {
  const struct {
    const char* kind;
    std::function<void(Report&)> write;
    const char* text;
  } cases[] = {
      {"error line", [](Report& r) { r.error_line(Call::RecvFrom, 98); },
       "recvfrom(): error code 98\n"},
      // A common cause gets a note in words after its line (a client's
      // receiver here; 98 is Linux's EADDRINUSE).
      {"error line and note", [](Report& r) { r.error_line(Call::BindDatagram, 98); },
       "bind(DGRAM): error code 98\n"
       "  UDP port 18768 is taken on this host: a server here too? give each end its own address "
       "with -h\n"},
      {"lookup", [](Report& r) { r.lookup_error("nosuch.invalid", 1); },
       "gethostbyname(): error code 1\n"
       "  the name nosuch.invalid is not known here: check its spelling, or give the address\n"},
      {"named failure", [](Report& r) { r.error_line(outcome::failed(104, Call::Recv)); },
       "recv(): error code 104\n"},
      {"quiet failure", [](Report& r) { r.error_line(outcome::failed(104)); }, ""},
      {"timer", [](Report& r) { r.timer_error(); }, "Timer error.\n"},
      {"worker thread", [](Report& r) { r.no_worker_thread(); },
       "Cannot create additional thread.\n"},
      {"silent peer", [](Report& r) { r.connection_ended(outcome::ended(Ending::PeerSilent)); },
       "\nPeer silent for 7 seconds, connection ended."},
      {"cut off",
       [](Report& r) { r.phase_ended(outcome::ended(Ending::PastDeadline), Direction::Receive); },
       "\nReceive phase still running 9 seconds after its end, connection ended."},
      {"send phase cut off",
       [](Report& r) { r.phase_ended(outcome::ended(Ending::PastDeadline), Direction::Send, 180); },
       "\nSend phase still running 180 seconds after its end, connection ended."},
      {"silent in a phase",
       [](Report& r) { r.phase_ended(outcome::ended(Ending::PeerSilent), Direction::Send); },
       "\nPeer silent for 7 seconds, connection ended."},
      {"waited for a turn",
       [](Report& r) { r.connection_ended(outcome::ended(Ending::PeerSilent), 180); },
       "\nPeer silent for 180 seconds, connection ended."},
      {"given up", [](Report& r) { r.connection_ended(outcome::ended(Ending::GivenUp)); },
       "\nIdle for 4 seconds while another client waits, connection ended."},
      {"closed peer",
       [](Report& r) { r.phase_ended(outcome::ended(Ending::PeerClosed), Direction::Send); }, ""},
      {"failures",
       [](Report& r) {
         FailureList list;
         list.add(90, 1000);
         list.add(9, 126);
         list.add(90, 1);
         r.datagram_failures(list, Direction::Send);
       },
       "sendto(): error code 90\nsendto(): error code 9\nsendto() failed for 1127 datagrams.\n"},
      {"receive failures",
       [](Report& r) {
         FailureList list;
         list.add(11, 3);
         r.datagram_failures(list, Direction::Receive);
       },
       "recvfrom(): error code 11\nrecvfrom() failed for 3 calls.\n"},
      {"no failures", [](Report& r) { r.datagram_failures(FailureList(), Direction::Receive); },
       ""},
      {"empty line", [](Report& r) { r.empty_line(); }, "\n"},
  };
  for (const auto& c : cases) {
    StringSink sink;
    LinePrinter printer(sink);
    const BenchmarkSettings settings = test_settings();
    Report out(settings, printer);
    c.write(out);
    EXPECT_EQ(sink.text, c.text) << c.kind;
  }
}

// Every line a client writes.
TEST(Report, EveryTextOfAClient) {
  const struct {
    const char* kind;
    std::function<void(ClientReport&)> write;
    const char* text;
  } cases[] = {
      {"connected", [](ClientReport& r) { r.connected(Protocol::Udp); },
       "\nUDP connection established.\n"},
      {"size label", [](ClientReport& r) { r.size_label(32767); }, "Packet size 32k bytes: "},
      {"too large", [](ClientReport& r) { r.datagram_too_large(); },
       "no datagram carries more than 65507 bytes over IPv4, none sent.\n"},
      {"server hung up", [](ClientReport& r) { r.server_hung_up(); },
       "Server ended the connection before the end of the run.\n"},
      {"done", [](ClientReport& r) { r.done(); }, "Done.\n"},
      {"not a count", [](ClientReport& r) { r.not_a_count(1); },
       " the server replied command 1 instead of a count, run ended.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(client_printed(c.write), c.text) << c.kind;
}

// Every way a client's direction can end, in the line's words.
TEST(Report, EveryResultOfAClient) {
  DirectionResult waited = one_kib(Direction::Send);
  waited.waited_seconds = 9.84;
  // A direction whose end was said already (a reply that was no count):
  // its notes alone.
  DirectionResult said = one_kib(Direction::Receive, PhaseEnd::AlreadySaid);
  said.notes.push_back(ResultNote::resent(12, 4321));
  const struct {
    const char* kind;
    DirectionResult result;
    const char* text;
  } cases[] = {
      {"rate", DirectionResult(Direction::Send, 6144, int64_t{6} << 30), " 1.000 GByte/s Tx, "},
      {"clock failed", DirectionResult(Direction::Send, -1, 1), "Timer error.\n (failed) Tx, "},
      {"rx", one_kib(Direction::Receive), " 1024 Byte/s Rx.\n"},
      {"tx waited", waited, " 1024 Byte/s Tx (waited 9.8 s for the server to read), "},
      {"cut short", one_kib(Direction::Receive, PhaseEnd::CutShort),
       " 1024 Byte/s Rx, cut short.\n"},
      {"tx cut short", one_kib(Direction::Send, PhaseEnd::CutShort),
       " 1024 Byte/s Tx, cut short.\n"},
      // Why it was cut short, where that is still to be said, comes first.
      {"cut off",
       DirectionResult(Direction::Receive, 1024, 1024, PhaseEnd::CutShort,
                       outcome::ended(Ending::PastDeadline)),
       "\nReceive phase still running 9 seconds after its end, connection ended. 1024 Byte/s Rx, "
       "cut short.\n"},
      {"server closed", one_kib(Direction::Send, PhaseEnd::ServerClosed),
       "\nServer ended the connection. 1024 Byte/s Tx, cut short.\n"},
      {"tx loss", one_kib_lost(Direction::Send, 50), " 1024 Byte/s (50%) Tx, "},
      {"rx loss", one_kib_lost(Direction::Receive, 0), " 1024 Byte/s (0%) Rx.\n"},
      {"rx not measured", one_kib(Direction::Receive, PhaseEnd::NotMeasured),
       "Rx not measured: none of ours reached the server.\n"},
      {"already said", said, "  Tx retransmitted 12 of 4,321 segments (0.28%).\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(client_printed([&](ClientReport& r) { r.result(c.result); }), c.text) << c.kind;
}

// Every line a server writes, TCP's and UDP's.
TEST(Report, EveryTextOfAServer) {
  const struct {
    const char* kind;
    Protocol protocol;
    std::function<void(ServerReport&)> write;
    const char* text;
  } cases[] = {
      {"listening", Protocol::Udp, [](ServerReport& r) { r.listening(); },
       "UDP server listening.\n"},
      {"tcp listening", Protocol::Tcp, [](ServerReport& r) { r.listening(); },
       "TCP server listening.\n"},
      {"connected", Protocol::Tcp, [](ServerReport& r) { r.connected(); },
       "TCP connection established ... "},
      {"receiving", Protocol::Tcp, [](ServerReport& r) { r.phase_line(Direction::Receive, 1024); },
       "\nReceiving from client, packet size  1k ... "},
      {"sending", Protocol::Udp, [](ServerReport& r) { r.phase_line(Direction::Send, 1000); },
       "\nSending to client, packet size 1000 ... "},
      {"rate", Protocol::Tcp,
       [](ServerReport& r) { r.result(DirectionResult(Direction::Receive, 1024, 1048576)); },
       " 1024.00 KByte/s"},
      {"cut short", Protocol::Tcp,
       [](ServerReport& r) {
         r.result(DirectionResult(Direction::Receive, 2048, 100, PhaseEnd::CutShort));
       },
       " 50 Byte/s, cut short"},
      {"cut off", Protocol::Tcp,
       [](ServerReport& r) {
         r.result(DirectionResult(Direction::Send, 2048, 100, PhaseEnd::CutShort,
                                  outcome::ended(Ending::PastDeadline)));
       },
       "\nSend phase still running 9 seconds after its end, connection ended. 50 Byte/s, cut "
       "short"},
      {"clock failed", Protocol::Tcp,
       [](ServerReport& r) { r.result(DirectionResult(Direction::Receive, -1, 100)); },
       "Timer error.\n"},
      {"invalid size", Protocol::Tcp, [](ServerReport& r) { r.invalid_size(70000); },
       "\nInvalid packet size 70000, connection ended."},
      {"done", Protocol::Udp, [](ServerReport& r) { r.done(); }, "\nDone.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(server_printed(c.write, c.protocol), c.text) << c.kind;
}

// A note after a result is a line of its own indented by two spaces: after
// a server's open result line it begins one, after a client's closed line
// it ends its own; a result's notes follow it.
TEST(Report, WindowNoteFollowsAnOpenOrAClosedLine) {
  EXPECT_EQ(server_notes({ResultNote::held_back(50.0, 131072)}),
            " 1024.00 KByte/s\n  Figure limited by THROVA's 128 KiB socket buffers at a 50.0 ms "
            "round trip: at most 2.50 MByte/s.");
  EXPECT_EQ(client_notes({ResultNote::held_back(50.0, 131072)}),
            " 1024 Byte/s Rx.\n  Tx limited by THROVA's 128 KiB socket buffers at a 50.0 ms round "
            "trip: at most 2.50 MByte/s.\n");
}

// A TCP sending phase that sent segments again: the client's note names
// its Tx, the server's follows its open line; the counts in full, the
// share as the loss notes give theirs. Nothing where none was sent again
// or the system did not tell.
TEST(Report, RetransmitNotes) {
  EXPECT_EQ(client_notes({ResultNote::resent(12, 4321)}),
            " 1024 Byte/s Rx.\n  Tx retransmitted 12 of 4,321 segments (0.28%).\n");
  EXPECT_EQ(server_notes({ResultNote::resent(4, 360443)}),
            " 1024.00 KByte/s\n  Retransmitted 4 of 360,443 segments (<0.01%).");
  EXPECT_EQ(server_notes({ResultNote::resent(1234, 98765)}),
            " 1024.00 KByte/s\n  Retransmitted 1,234 of 98,765 segments (1.2%).");
  for (const int64_t segments : {0, -1})
    EXPECT_EQ(client_notes({ResultNote::resent(segments, 4321)}), " 1024 Byte/s Rx.\n");
  EXPECT_EQ(server_notes({ResultNote::resent(3, 0)}), " 1024.00 KByte/s");
}

// A sending phase whose every datagram this host's queue refused: the
// client's note names its Tx, the server's follows its open line; the
// fragments are said where they are why.
TEST(Report, QueueRefusalNotes) {
  const std::string refused = ": this host's queue refused every datagram";
  EXPECT_EQ(client_notes({ResultNote::refused(23)}, 0),
            " 1024 Byte/s (0%) Rx.\n  Tx not measured" + refused +
                ": its 23 fragments exceed the queue.\n");
  EXPECT_EQ(client_notes({ResultNote::refused(0)}, 0),
            " 1024 Byte/s (0%) Rx.\n  Tx not measured" + refused + ".\n");
  EXPECT_EQ(server_notes({ResultNote::refused(45)}, 0),
            " 0 Byte/s\n  Not measured" + refused + ": its 45 fragments exceed the queue.");
}

// A connection's phases within their lines are shown whole; the first one
// past them says once that later phases are not shown, and from there the
// phases' texts, rates, notes and failure lines are left out, not the
// lines that end the connection. The 65th phase ends it. The next
// connection is shown again.
TEST(Report, PhasesPastTheirLinesAreHushedOnce) {
  const std::string text = server_printed(
      [](ServerReport& r) {
        r.connected();
        for (int phase = 0; phase < CONNECTION_PHASES; ++phase) {
          ASSERT_TRUE(r.phase_begins(ServerPhase::Receiving));
          r.phase_line(Direction::Receive, 1024);
          FailureList list;
          list.add(9, 1);
          r.datagram_failures(list, Direction::Receive);
          DirectionResult received = one_kib(Direction::Receive);
          received.notes = {ResultNote::host_drops(NoteKind::SocketDrops, 1, 1, false)};
          r.result(received);
        }
        EXPECT_FALSE(r.phase_begins(ServerPhase::Silent));
        r.connection_ended(outcome::ended(Ending::PeerSilent));
        r.done();
        r.connected();
        EXPECT_TRUE(r.phase_begins(ServerPhase::Receiving));
        r.phase_line(Direction::Receive, 1024);
      },
      Protocol::Udp);
  // Four line ends each, within the 34 of a connection's phases, where a
  // UDP phase may print twelve (a line per kind of failure among them).
  const std::string one_phase =
      "\nReceiving from client, packet size  1k ... recvfrom(): error code 9\n"
      "recvfrom() failed for 1 calls.\n 1024 Byte/s"
      "\n  1.0% of arrivals (1) were dropped by this host's own full receive buffer.";
  std::string expected = "UDP connection established ... ";
  for (int phase = 0; phase < 6; ++phase) expected += one_phase;
  expected +=
      "\n  Later phases of this connection are not shown."
      "\nMore than 64 phases asked for, connection ended."
      "\nPeer silent for 7 seconds, connection ended.\nDone.\n"
      "UDP connection established ... \nReceiving from client, packet size  1k ... ";
  EXPECT_EQ(text, expected);
}

// The host's own drops: after the server's open line and the client's
// closed one, the share to one decimal (two below 1 %), an exact count in
// full and an estimate to three digits with "about"; the receive buffer's,
// the send queue's and the reassembly buffer's.
TEST(Report, HostDropNotes) {
  const auto drops = [](NoteKind kind, double percent, int64_t datagrams, bool estimated) {
    return std::vector<ResultNote>{ResultNote::host_drops(kind, percent, datagrams, estimated)};
  };
  const std::string said = " of arrivals (";
  const std::string rest = ") were dropped by this host's own full receive buffer.";
  EXPECT_EQ(server_notes(drops(NoteKind::SocketDrops, 25.1149, 9891055, true)),
            " 1024.00 KByte/s\n  25.1%" + said + "about 9,890,000" + rest);
  EXPECT_EQ(client_notes(drops(NoteKind::SocketDrops, 0.4567, 1234, false), 0),
            " 1024 Byte/s (0%) Rx.\n  0.46%" + said + "1,234" + rest + "\n");
  EXPECT_EQ(client_notes(drops(NoteKind::SocketDrops, 0.004, 999, true)),
            " 1024 Byte/s Rx.\n  <0.01%" + said + "about 999" + rest + "\n");
  EXPECT_EQ(client_notes(drops(NoteKind::SendDrops, 92.71, 14483132, false)),
            " 1024 Byte/s Rx.\n  92.7% of the datagrams (14,483,132) were dropped by this host's "
            "send queue, not sent.\n");
  // Nothing where none was dropped.
  EXPECT_EQ(server_notes(drops(NoteKind::SendDrops, 0, 0, false)), " 1024.00 KByte/s");
  // The reassembly buffer's, always an estimate: one datagram, or many.
  const std::string reassembly = " dropped by this host's full reassembly buffer.";
  EXPECT_EQ(server_notes(drops(NoteKind::Reassembly, 0, 1, true)),
            " 1024.00 KByte/s\n  Fragments of about 1 datagram were" + reassembly);
  EXPECT_EQ(client_notes(drops(NoteKind::Reassembly, 0, 282345, true)),
            " 1024 Byte/s Rx.\n  Fragments of about 282,000 datagrams were" + reassembly + "\n");
}

// A receiving direction's arrivals: the jitter to three decimals, then
// the datagrams out of order and the duplicates where there are any; from
// a jitter of 0.01 ms on, or with any of them; the client's names its Rx,
// the server's follows its open line.
TEST(Report, ArrivalNotes) {
  const auto rx = [](uint32_t reordered, uint32_t duplicates, double jitter_ms) {
    return client_notes({ResultNote::arrived(reordered, duplicates, jitter_ms)});
  };
  EXPECT_EQ(rx(1234, 5, 6.6666),
            " 1024 Byte/s Rx.\n  Rx: jitter 6.667 ms, 1,234 datagrams out of order, 5 "
            "duplicates not counted.\n");
  EXPECT_EQ(rx(1, 1, 0),
            " 1024 Byte/s Rx.\n  Rx: jitter 0.000 ms, 1 datagram out of order, 1 duplicate not "
            "counted.\n");
  EXPECT_EQ(rx(0, 0, 0.01), " 1024 Byte/s Rx.\n  Rx: jitter 0.010 ms.\n");
  EXPECT_EQ(rx(0, 2, 0.0099),
            " 1024 Byte/s Rx.\n  Rx: jitter 0.010 ms, 2 duplicates not counted.\n");
  EXPECT_EQ(rx(0, 0, 0.0099), " 1024 Byte/s Rx.\n");
  EXPECT_EQ(rx(0, 0, 1234.5678), " 1024 Byte/s Rx.\n  Rx: jitter 1235 ms.\n");
  EXPECT_EQ(server_notes({ResultNote::arrived(17, 0, 12.3454)}),
            " 1024.00 KByte/s\n  Jitter 12.345 ms, 17 datagrams out of order.");
}

// The exact loss where the whole number hides it, one direction or both,
// and fragmentation; at most three notes after a result, the first asked
// for, and three again after the next result line begins; none longer
// than 100 characters with the largest counts.
TEST(Report, LossNotesAndTheirLimit) {
  const LossCount tx{0.808, 57, 7054}, rx{99.94, 4294967000LL, 4294967295LL};
  EXPECT_EQ(client_printed([&](ClientReport& r) {
              DirectionResult first = one_kib(Direction::Receive);
              first.notes = {ResultNote::exact_loss(&tx, nullptr),
                             ResultNote::fragmenting(8192, 6, 1500),
                             ResultNote::host_drops(NoteKind::SendDrops, 1, 1, false),
                             ResultNote::host_drops(NoteKind::Reassembly, 0, 5, true)};
              r.result(first);
              r.size_label(1024);
              DirectionResult next(Direction::Send, 0, 0, PhaseEnd::AlreadySaid);
              next.notes = {ResultNote::exact_loss(&tx, &rx)};
              r.result(next);
            }),
            " 1024 Byte/s Rx.\n  Loss: Tx 0.81% (57 of 7,054).\n"
            "  8k datagrams cross this path as 6 IP fragments (MTU 1500): a lost fragment loses "
            "its datagram.\n"
            "  1.0% of the datagrams (1) were dropped by this host's send queue, not sent.\n"
            "Packet size  1k bytes: "
            "\n  Loss: Tx 0.81% (57 of 7,054), Rx 99.94% (4,294,967,000 of 4,294,967,295).");
  const std::string longest[] = {
      client_notes({ResultNote::exact_loss(&rx, &rx)}),
      client_notes({ResultNote::host_drops(NoteKind::SendDrops, 0.004, 4294967295LL, true)}),
      client_notes({ResultNote::host_drops(NoteKind::SocketDrops, 0.004, 4294967295LL, true)}),
      client_notes({ResultNote::fragmenting(65536, 45, 1500)}),
      client_notes({ResultNote::fragmenting(65507, 45, 1500, 120, 552)}),
      client_notes({ResultNote::fragmenting(65507, 2, 65535, 120, 552)}),
      client_notes({ResultNote::host_drops(NoteKind::Reassembly, 0, 4294967295LL, true)}),
      client_notes({ResultNote::arrived(4294967295u, 4294967295u, 1e300)}),
      server_notes({ResultNote::arrived(4294967295u, 4294967295u, 1e300)}),
  };
  for (const std::string& text : longest) {
    const std::string note = text.substr(text.find('\n') + 1);
    EXPECT_LE(note.size(), 101u) << note;  // with its line end
  }
}

// One total over one second in each forced unit, and Auto choosing by the
// total.
TEST(Report, RatesInEveryUnit) {
  const struct {
    UnitMode mode;
    const char* text;
  } cases[] = {
      {UnitMode::Auto, " 3072.00 KByte/s"},   {UnitMode::Bytes, " 3145728 Byte/s"},
      {UnitMode::KBytes, " 3072.00 KByte/s"}, {UnitMode::MBytes, " 3.00 MByte/s"},
      {UnitMode::GBytes, " 0.003 GByte/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        client_printed(
            [](ClientReport& r) { r.result(DirectionResult(Direction::Receive, 1024, 3 << 20)); },
            c.mode),
        std::string(c.text) + " Rx.\n")
        << static_cast<int>(c.mode);
  }
}

// Two workers' texts never share a line: a line one left open is ended
// before the other's text, and restated when its owner goes on with it; a
// line the owner leaves open when it goes is ended by the next writer as
// its own. An error line after a connection's ending sentence takes a line
// of its own.
TEST(Report, TextsOfTwoWritersNeverShareALine) {
  BenchmarkSettings settings;
  settings.timing.silence_ms = 60000;
  const struct {
    const char* name;
    std::function<void(ServerReport& udp, ServerReport& tcp)> write;
    const char* text;
  } cases[] = {
      {"two connections at once",
       [](ServerReport& udp, ServerReport& tcp) {
         udp.connected();
         tcp.connected();
         udp.phase_line(Direction::Receive, 1024);
         tcp.phase_line(Direction::Receive, 2048);
         udp.result(DirectionResult(Direction::Receive, 1024, 1 << 20));
         udp.done();
       },
       "UDP connection established ... \nTCP connection established ... \n"
       "Receiving from client, packet size  1k ... \n"
       "Receiving from client, packet size  2k ... \n"
       "Receiving from client, packet size  1k ...  1024.00 KByte/s\nDone.\n"},
      {"one worker alone, unchanged",
       [](ServerReport& udp, ServerReport&) {
         udp.connected();
         udp.phase_line(Direction::Receive, 1024);
         udp.done();
       },
       "UDP connection established ... \nReceiving from client, packet size  1k ... \nDone.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringSink sink;
    LinePrinter printer(sink);
    {
      ServerReport udp(settings, Protocol::Udp, printer), tcp(settings, Protocol::Tcp, printer);
      c.write(udp, tcp);
    }
    EXPECT_EQ(sink.text, c.text);
  }
  // An error line after a sentence that ended the connection.
  StringSink after_sentence;
  LinePrinter sentence_printer(after_sentence);
  {
    ClientReport client(settings, sentence_printer);
    client.connection_ended(outcome::ended(Ending::PeerSilent));
    client.error_line(Call::Send, 32);
    client.done();
  }
  EXPECT_EQ(after_sentence.text,
            "\nPeer silent for 60 seconds, connection ended.\nsend(): error code 32\nDone.\n");
  // A line left open by a writer that has gone is the next writer's to end.
  StringSink sink;
  LinePrinter printer(sink);
  {
    ClientReport client(settings, printer);
    client.size_label(1024);
  }
  Report(settings, printer).empty_line();
  EXPECT_EQ(sink.text, "Packet size  1k bytes: \n");
}

// An error line and its note reach the output in one write, so the other
// worker's error line (a second server on taken ports: both binds fail at
// once) cannot come between them; a server's never-blocking output too.
TEST(Report, AnErrorLineAndItsNoteAreOneWrite) {
  struct WriteSink : Sink {
    std::vector<std::string> writes;
    void write(const std::string& bytes, bool) override { writes.push_back(bytes); }
    size_t write_if_room(const char* bytes, size_t length) override {
      writes.emplace_back(bytes, length);
      return length;
    }
  };
  BenchmarkSettings settings;
  settings.is_server = true;
  for (const bool never_blocks : {false, true}) {
    SCOPED_TRACE(never_blocks ? "never blocks" : "waits");
    WriteSink sink;
    LinePrinter printer(sink);
    if (never_blocks) printer.never_blocks();
    ServerReport tcp(settings, Protocol::Tcp, printer), udp(settings, Protocol::Udp, printer);
    tcp.error_line(Call::Bind, 98);
    udp.error_line(Call::BindDatagram, 98);
    tcp.lookup_error("elp", 1);
    ASSERT_EQ(sink.writes.size(), 3u);
    EXPECT_EQ(sink.writes[0],
              "bind(): error code 98\n"
              "  TCP port 18767 is taken on this host: another server here? give this one other "
              "ports with -p\n");
    EXPECT_EQ(sink.writes[1],
              "bind(DGRAM): error code 98\n"
              "  UDP port 18768 is taken on this host: another server here? give this one other "
              "ports with -p\n");
    EXPECT_EQ(sink.writes[2],
              "gethostbyname(): error code 1\n"
              "  the name elp is not known here: check its spelling, or give the address\n");
  }
}

}  // namespace

}  // namespace throva
