#include "report/reporter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

std::string printed(const std::function<void(Reporter&)>& write, UnitMode mode = UnitMode::Auto) {
  BenchmarkSettings settings;
  settings.unit_mode = mode;
  settings.timing.silence_seconds = 7;
  settings.timing.overrun_seconds = 9;
  settings.timing.queued_idle_seconds = 4;
  Reporter out(settings);
  testing::internal::CaptureStdout();
  write(out);
  return testing::internal::GetCapturedStdout();
}

// Every line a role writes, byte for byte.
TEST(Reporter, EveryTextOfEveryRole) {
  const struct {
    const char* kind;
    std::function<void(Reporter&)> write;
    const char* text;
  } cases[] = {
      {"error line", [](Reporter& r) { r.error_line("recvfrom()", 98); }, "recvfrom(): error code 98\n"},
      // A common cause gets a note in words after its line (a client's
      // receiver here; 98 is Linux's EADDRINUSE).
      {"error line and note", [](Reporter& r) { r.error_line("bind(DGRAM)", 98); },
       "bind(DGRAM): error code 98\n"
       "  UDP port 18768 is taken on this host: a server here too? give each end its own address with -h\n"},
      {"lookup", [](Reporter& r) { r.lookup_error("nosuch.invalid", 1); },
       "gethostbyname(): error code 1\n"
       "  the name nosuch.invalid is not known here: check its spelling, or give the address\n"},
      {"named failure", [](Reporter& r) { r.error_line(failed(104, "recv()")); }, "recv(): error code 104\n"},
      {"quiet failure", [](Reporter& r) { r.error_line(failed(104)); }, ""},
      {"timer", [](Reporter& r) { r.timer_error(); }, "Timer error.\n"},
      {"worker thread", [](Reporter& r) { r.no_worker_thread(); }, "Cannot create additional thread.\n"},
      {"silent peer", [](Reporter& r) { r.early_end(ended(Ending::PeerSilent), ""); },
       "\nPeer silent for 7 seconds, connection ended."},
      {"cut off", [](Reporter& r) { r.early_end(ended(Ending::PastDeadline), "Receive"); },
       "\nReceive phase still running 9 seconds after its end, connection ended."},
      {"waited for a turn", [](Reporter& r) { r.early_end(ended(Ending::PeerSilent), "", 180); },
       "\nPeer silent for 180 seconds, connection ended."},
      {"given up", [](Reporter& r) { r.early_end(ended(Ending::GivenUp), ""); },
       "\nIdle for 4 seconds while another client waits, connection ended."},
      {"closed peer", [](Reporter& r) { r.early_end(ended(Ending::PeerClosed), "Send"); }, ""},
      {"failures",
       [](Reporter& r) {
         FailureList list;
         list.add(90, 1000);
         list.add(9, 126);
         list.add(90, 1);
         r.failures(list, "sendto()", "datagrams");
       },
       "sendto(): error code 90\nsendto(): error code 9\nsendto() failed for 1127 datagrams.\n"},
      {"no failures", [](Reporter& r) { r.failures(FailureList(), "recvfrom()", "calls"); }, ""},
      {"listening", [](Reporter& r) { r.listening("UDP server listening."); }, "UDP server listening.\n"},
      {"server connected", [](Reporter& r) { r.connected("TCP"); }, "TCP connection established ... "},
      {"receiving", [](Reporter& r) { r.receiving_from_client(1024); },
       "\nReceiving from client, packet size  1k ... "},
      {"sending", [](Reporter& r) { r.sending_to_client(1000); },
       "\nSending to client, packet size 1000 ... "},
      {"server rate", [](Reporter& r) { r.server_rate(1024, 1048576, true); }, " 1024.00 KByte/s"},
      {"server cut short", [](Reporter& r) { r.server_rate(2048, 100, false); }, " 50 Byte/s, cut short"},
      {"server clock failed", [](Reporter& r) { r.server_rate(-1, 100, true); }, "Timer error.\n"},
      {"invalid size", [](Reporter& r) { r.invalid_size(70000); },
       "\nInvalid packet size 70000, connection ended."},
      {"server done", [](Reporter& r) { r.server_done(); }, "\nDone.\n"},
      {"client connected", [](Reporter& r) { r.client_connected("UDP"); }, "\nUDP connection established.\n"},
      {"size label", [](Reporter& r) { r.size_label(32767); }, "Packet size 32k bytes: "},
      {"client rate", [](Reporter& r) { r.client_rate(6144, int64_t{6} << 30); }, " 1.000 GByte/s"},
      {"client clock failed", [](Reporter& r) { r.client_rate(-1, 1); }, "Timer error.\n (failed)"},
      {"tx", [](Reporter& r) { r.tx_done(); }, " Tx, "},
      {"rx", [](Reporter& r) { r.rx_done(); }, " Rx.\n"},
      {"cut short", [](Reporter& r) { r.cut_short("Rx"); }, " Rx, cut short.\n"},
      {"tx loss", [](Reporter& r) { r.tx_loss(50); }, " (50%) Tx, "},
      {"rx loss", [](Reporter& r) { r.rx_loss(0); }, " (0%) Rx.\n"},
      {"too large", [](Reporter& r) { r.datagram_too_large(); },
       "no datagram carries more than 65507 bytes over IPv4, none sent.\n"},
      {"rx not measured", [](Reporter& r) { r.rx_not_measured(); },
       "Rx not measured: none of ours reached the server.\n"},
      {"server hung up", [](Reporter& r) { r.server_hung_up(); },
       "Server ended the connection before the end of the run.\n"},
      {"client done", [](Reporter& r) { r.client_done(); }, "Done.\n"},
      {"tx waited", [](Reporter& r) { r.tx_done(9.84); }, " Tx (waited 9.8 s for the server to read), "},
      {"not a count", [](Reporter& r) { r.not_a_count(1); },
       " the server replied command 1 instead of a count, run ended.\n"},
      {"hushed", [](Reporter& r) { r.phases_hushed(); }, "\n  Later phases of this connection are not shown."},
      {"too many phases", [](Reporter& r) { r.too_many_phases(64); },
       "\nMore than 64 phases asked for, connection ended."},
      {"empty line", [](Reporter& r) { r.empty_line(); }, "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(printed(c.write), c.text) << c.kind;
}

// A note after a result is a line of its own indented by two spaces: after
// a server's open result line it begins one, after a client's closed line
// it ends its own.
TEST(Reporter, WindowNoteFollowsAnOpenOrAClosedLine) {
  EXPECT_EQ(printed([](Reporter& r) {
              r.server_rate(6144, 6 << 20, true);
              EXPECT_TRUE(r.line_open());
              r.window_note("Figure", 50.0, 131072);
            }),
            " 1024.00 KByte/s\n  Figure limited by THROVA's 128 KiB socket buffers at a 50.0 ms round "
            "trip: at most 2.50 MByte/s.");
  EXPECT_EQ(printed([](Reporter& r) {
              r.rx_done();
              EXPECT_FALSE(r.line_open());
              r.window_note("Tx", 50.0, 131072);
            }),
            " Rx.\n  Tx limited by THROVA's 128 KiB socket buffers at a 50.0 ms round trip: "
            "at most 2.50 MByte/s.\n");
}

// A hushed server leaves out its phases' texts, rates, notes and failure
// lines, not the lines that end a connection; it counts what it wrote.
TEST(Reporter, HushedPhasesPrintOnlyWhatEndsTheConnection) {
  EXPECT_EQ(printed([](Reporter& r) {
              r.hush(true);
              r.receiving_from_client(1024);
              r.server_rate(1024, 1024, true);
              FailureList list;
              list.add(9, 1);
              r.failures(list, "sendto()", "datagrams");
              r.window_note("Figure", 50.0, 131072);
              r.early_end(ended(Ending::PeerSilent), "");
              r.server_done();
              EXPECT_EQ(r.line_ends(), 3);
            }),
            "\nPeer silent for 7 seconds, connection ended.\nDone.\n");
}

// The host's own drops: after the server's open line and the client's
// closed one, the share to one decimal (two below 1 %), an exact count in
// full and an estimate to three digits with "about"; the receive buffer's
// and the send queue's.
TEST(Reporter, HostDropNotes) {
  const std::string said = " of arrivals (";
  const std::string rest = ") were dropped by this host's own full receive buffer.";
  EXPECT_EQ(printed([](Reporter& r) {
              r.server_rate(6144, 6 << 20, true);
              r.socket_drop_note(25.1149, 9891055, true);
            }),
            " 1024.00 KByte/s\n  25.1%" + said + "about 9,890,000" + rest);
  EXPECT_EQ(printed([](Reporter& r) {
              r.rx_loss(0);
              r.socket_drop_note(0.4567, 1234, false);
            }),
            " (0%) Rx.\n  0.46%" + said + "1,234" + rest + "\n");
  EXPECT_EQ(printed([](Reporter& r) {
              r.rx_done();
              r.socket_drop_note(0.004, 999, true);
            }),
            " Rx.\n  <0.01%" + said + "about 999" + rest + "\n");
  EXPECT_EQ(printed([](Reporter& r) {
              r.rx_done();
              r.send_drop_note(92.71, 14483132, false);
            }),
            " Rx.\n  92.7% of the datagrams (14,483,132) were dropped by this host's send queue, "
            "not sent.\n");
}

// The exact loss where the whole number hides it, one direction or both,
// and fragmentation; at most two notes after a result, the first asked
// for, and two again after the next result line begins; none longer than
// 100 characters with the largest counts.
TEST(Reporter, LossNotesAndTheirLimit) {
  const Reporter::LossCount tx{0.808, 57, 7054}, rx{99.94, 4294967000LL, 4294967295LL};
  EXPECT_EQ(printed([&](Reporter& r) {
              r.rx_done();
              r.exact_loss_note(&tx, nullptr);
              r.fragment_note(8192, 6, 1500);
              r.send_drop_note(1, 1, false);
              r.size_label(1024);
              r.exact_loss_note(&tx, &rx);
            }),
            " Rx.\n  Loss: Tx 0.81% (57 of 7,054).\n"
            "  8k datagrams cross this path as 6 IP fragments (MTU 1500): a lost fragment loses "
            "its datagram.\n"
            "Packet size  1k bytes: "
            "\n  Loss: Tx 0.81% (57 of 7,054), Rx 99.94% (4,294,967,000 of 4,294,967,295).");
  const std::string longest[] = {
      printed([&](Reporter& r) { r.rx_done(); r.exact_loss_note(&rx, &rx); }),
      printed([](Reporter& r) { r.rx_done(); r.send_drop_note(0.004, 4294967295LL, true); }),
      printed([](Reporter& r) { r.rx_done(); r.socket_drop_note(0.004, 4294967295LL, true); }),
      printed([](Reporter& r) { r.rx_done(); r.fragment_note(65536, 45, 1500); }),
  };
  for (const std::string& text : longest) {
    const std::string note = text.substr(text.find('\n') + 1);
    EXPECT_LE(note.size(), 101u) << note;  // with its line end
  }
}

// One total over one second in each forced unit, and Auto choosing by the
// total.
TEST(Reporter, RatesInEveryUnit) {
  const struct {
    UnitMode mode;
    const char* text;
  } cases[] = {
      {UnitMode::Auto, " 3072.00 KByte/s"}, {UnitMode::Bytes, " 3145728 Byte/s"},
      {UnitMode::KBytes, " 3072.00 KByte/s"}, {UnitMode::MBytes, " 3.00 MByte/s"},
      {UnitMode::GBytes, " 0.003 GByte/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printed([](Reporter& r) { r.client_rate(1024, 3 << 20); }, c.mode), c.text)
        << static_cast<int>(c.mode);
  }
}

// Two workers' texts never share a line: a line one left open is ended
// before the other's text, and restated when its owner goes on with it; a
// line the owner leaves open when it goes is ended by the next writer as
// its own. An error line after a connection's ending sentence takes a line
// of its own.
TEST(Reporter, TextsOfTwoWritersNeverShareALine) {
  BenchmarkSettings settings;
  settings.timing.silence_seconds = 60;
  const struct {
    const char* name;
    std::function<void(Reporter& udp, Reporter& tcp)> write;
    const char* text;
  } cases[] = {
      {"two connections at once",
       [](Reporter& udp, Reporter& tcp) {
         udp.connected("UDP");
         tcp.connected("TCP");
         udp.receiving_from_client(1024);
         tcp.receiving_from_client(2048);
         udp.server_rate(1024, 1 << 20, true);
         udp.server_done();
       },
       "UDP connection established ... \nTCP connection established ... \n"
       "Receiving from client, packet size  1k ... \n"
       "Receiving from client, packet size  2k ... \n"
       "Receiving from client, packet size  1k ...  1024.00 KByte/s\nDone.\n"},
      {"one worker alone, unchanged",
       [](Reporter& udp, Reporter&) {
         udp.connected("UDP");
         udp.receiving_from_client(1024);
         udp.server_done();
       },
       "UDP connection established ... \nReceiving from client, packet size  1k ... \nDone.\n"},
      {"silence, then a failed send",
       [](Reporter& client, Reporter&) {
         client.early_end(ended(Ending::PeerSilent), "");
         client.error_line("send()", 32);
         client.client_done();
       },
       "\nPeer silent for 60 seconds, connection ended.\nsend(): error code 32\nDone.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    {
      Reporter udp(settings), tcp(settings);
      c.write(udp, tcp);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
  }
  // A line left open by a writer that has gone is the next writer's to end.
  testing::internal::CaptureStdout();
  {
    Reporter client(settings);
    client.size_label(1024);
  }
  Reporter(settings).empty_line();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Packet size  1k bytes: \n");
}

}  // namespace
