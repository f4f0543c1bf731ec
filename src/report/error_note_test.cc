/*
 * Checks the words of `error_note` and `lookup_note` as whole strings, then their length alone.
 * Each socket case starts from an `ErrorPlace` made by `client` or `server`, so no socket is
 * opened and no name is looked up. The exact texts cover chosen pairs of call and cause, while the
 * length test crosses its places, calls and causes and feeds in a name too long to fit.
 */
#include "report/error_note.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace throva {

namespace {

uint32_t address(unsigned a, unsigned b, unsigned c, unsigned d) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                  static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
  uint32_t n;
  std::memcpy(&n, bytes, sizeof n);
  return n;
}

// The second port is the one after `port`, as in the defaults, and is not wrapped here: 65535
// gives 65536, whose low 16 bits are 0, which is how a UDP client reaches the port 0 note.
ErrorPlace client(bool tcp, int32_t port, uint32_t server) {
  ErrorPlace place;
  place.use_tcp = tcp;
  place.tcp_port = port;
  place.udp_port = port + 1;
  place.server_address = server;
  return place;
}

// Starts from a TCP client for the ports alone. A bind note picks its port by the call and not by
// `use_tcp`, so `server(18767, 0)` names 18767 for `Bind` but 18768 for `BindStream` and
// `BindDatagram`.
ErrorPlace server(int32_t port, uint32_t local) {
  ErrorPlace place = client(true, port, 0);
  place.is_server = true;
  place.local_address = local;
  return place;
}

// The texts are compared whole, so a change of wording in a note must be made here too.
TEST(ErrorNote, SaysWhereAndWhatToTry) {
  const uint32_t loopback = address(127, 0, 0, 1);
  const struct {
    ErrorPlace place;
    Call call;
    ErrorCause cause;
    const char* note;
  } cases[] = {
      {client(true, 30799, loopback), Call::Connect, ErrorCause::Refused,
       "nothing is listening on 127.0.0.1 TCP port 30799: is `throva -s -p 30799` running there?"},
      // The UDP benchmark's control connection goes to the port after -p;
      // the default port needs no -p.
      {client(false, 18767, loopback), Call::Connect, ErrorCause::Refused,
       "nothing is listening on 127.0.0.1 TCP port 18768: is `throva -s` running there?"},
      // Port 0 (its low 16 bits) cannot be a server's, so the -p is the
      // fault, whatever the cause: a TCP client's -p 0, a UDP client's
      // -p 65535 (its control connection goes to the port after it).
      {client(true, 0, loopback), Call::Connect, ErrorCause::Refused,
       "no server can listen on TCP port 0: use the server's -p here, or no -p at either end "
       "(18767)"},
      {client(false, 65535, loopback), Call::Connect, ErrorCause::NotLocal,
       "no server can listen on TCP port 0: use the server's -p here, or no -p at either end "
       "(18767)"},
      {client(true, 18767, address(10, 1, 2, 3)), Call::Connect, ErrorCause::TimedOut,
       "no answer from 10.1.2.3 TCP port 18767: is the host up? a firewall in the way?"},
      {client(true, 18767, address(10, 1, 2, 3)), Call::Connect, ErrorCause::NoRoute,
       "no route from this host to 10.1.2.3: check the address and this host's network"},
      {client(false, 30699, 0), Call::BindDatagram, ErrorCause::InUse,
       "UDP port 30700 is taken on this host: a server here too? give each end its own address "
       "with -h"},
      {server(18767, 0), Call::BindDatagram, ErrorCause::InUse,
       "UDP port 18768 is taken on this host: another server here? give this one other ports with "
       "-p"},
      {server(18767, loopback), Call::Bind, ErrorCause::InUse,
       "TCP port 18767 is taken on 127.0.0.1: another server here? give this one other ports with "
       "-p"},
      {server(18767, 0), Call::BindStream, ErrorCause::InUse,
       "TCP port 18768 is taken on this host: another server here? give this one other ports with "
       "-p"},
      {server(18767, address(192, 0, 2, 7)), Call::Bind, ErrorCause::NotLocal,
       "192.0.2.7 is not an address of this host: -h takes one of its own addresses"},
      {server(80, 0), Call::Bind, ErrorCause::Denied,
       "TCP port 80 needs privileges on this host: choose a port from 1024 up with -p"},
      // Ports are their low 16 bits.
      {server(65536 + 80, 0), Call::Bind, ErrorCause::Denied,
       "TCP port 80 needs privileges on this host: choose a port from 1024 up with -p"},
      // Nothing to say: other causes, other calls, NotLocal without -h.
      {server(18767, 0), Call::Bind, ErrorCause::NotLocal, ""},
      {server(18767, 0), Call::Bind, ErrorCause::Other, ""},
      {client(true, 18767, loopback), Call::Connect, ErrorCause::InUse, ""},
      {client(true, 18767, loopback), Call::Send, ErrorCause::Refused, ""},
      {client(false, 18767, loopback), Call::SendTo, ErrorCause::NoRoute, ""},
  };
  // An empty expected text means that no note is to follow the error line.
  for (const auto& c : cases) {
    // The call is added to a failure's message; cases that share a call are told apart by the two
    // texts.
    EXPECT_EQ(error_note(c.place, c.call, c.cause), c.note) << call_text(c.call);
  }
}

// These names are short enough to stand uncut: the unknown-name note leaves 30 characters for the
// name, and "nosuch.invalid" takes 14.
TEST(ErrorNote, LookupNotesNameTheName) {
  EXPECT_EQ(lookup_note("nosuch.invalid", ErrorCause::NameUnknown),
            "the name nosuch.invalid is not known here: check its spelling, or give the address");
  EXPECT_EQ(lookup_note("mail.example", ErrorCause::NameNoAddress),
            "the name mail.example has no IPv4 address: give an IPv4 address or another name");
  EXPECT_EQ(lookup_note("far.example", ErrorCause::NameTryAgain),
            "no answer looking up far.example: can this host reach its DNS? or give the address");
  // `Other` stands for the causes without words of their own, which share the default branch.
  EXPECT_EQ(lookup_note("odd.example", ErrorCause::Other),
            "looking up odd.example failed: check the name and this host's DNS settings");
}

// A note is a line of at most 100 characters with its two blanks, for the
// longest addresses, ports and names.
TEST(ErrorNote, EveryNoteFitsItsLine) {
  // Four parts of three digits make 15 characters, the longest a dotted address can be.
  const uint32_t longest = address(255, 255, 255, 255);
  // 65534 is the highest port whose successor is still a port: 65535 would turn the UDP places'
  // connect note into the one for port 0. It also differs from the default, so the server command
  // carries its -p. The last place is there for the port 0 note.
  const ErrorPlace places[] = {client(true, 65534, longest), client(false, 65534, longest),
                               server(65534, longest), client(false, 65534, 0),
                               client(true, 0, longest)};
  const Call calls[] = {Call::Connect, Call::Bind, Call::BindStream, Call::BindDatagram};
  // Pairs that have no note give an empty text, which passes, so the loops need not leave them
  // out.
  const ErrorCause causes[] = {ErrorCause::Refused, ErrorCause::TimedOut, ErrorCause::NoRoute,
                               ErrorCause::InUse,   ErrorCause::NotLocal, ErrorCause::Denied};
  for (const ErrorPlace& place : places) {
    for (Call call : calls) {
      for (ErrorCause cause : causes) {
        // 98 is the line of 100 less the two leading blanks, which the note's text does not
        // include.
        EXPECT_LE(error_note(place, call, cause).size(), 98u) << error_note(place, call, cause);
      }
    }
  }
  // Longer than the room any of the lookup notes leaves, so each one has to cut it.
  const std::string name(250, 'n');
  for (ErrorCause cause : {ErrorCause::NameUnknown, ErrorCause::NameNoAddress,
                           ErrorCause::NameTryAgain, ErrorCause::Other}) {
    // A cut name fills its room exactly. For `NameUnknown` the words around it take 9 and 59
    // characters, leaving 30: 27 of the name and "...", 98 in all. Longer words in a note shorten
    // the name, not the margin.
    EXPECT_LE(lookup_note(name.c_str(), cause).size(), 98u) << lookup_note(name.c_str(), cause);
  }
}

}  // namespace

}  // namespace throva
