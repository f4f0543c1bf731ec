#include "report/error_note.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

uint32_t address(unsigned a, unsigned b, unsigned c, unsigned d) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                  static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
  uint32_t n;
  std::memcpy(&n, bytes, sizeof n);
  return n;
}

ErrorPlace client(bool tcp, int32_t port, uint32_t server) {
  ErrorPlace place;
  place.use_tcp = tcp;
  place.tcp_port = port;
  place.udp_port = port + 1;
  place.server_address = server;
  return place;
}

ErrorPlace server(int32_t port, uint32_t local) {
  ErrorPlace place = client(true, port, 0);
  place.is_server = true;
  place.local_address = local;
  return place;
}

TEST(ErrorNote, SaysWhereAndWhatToTry) {
  const uint32_t loopback = address(127, 0, 0, 1);
  const struct {
    ErrorPlace place;
    const char* label;
    ErrorCause cause;
    const char* note;
  } cases[] = {
      {client(true, 30799, loopback), "connect()", ErrorCause::Refused,
       "nothing is listening on 127.0.0.1 TCP port 30799: is `throva -s -p 30799` running there?"},
      // The UDP benchmark's control connection goes to the port after -p;
      // the default port needs no -p.
      {client(false, 18767, loopback), "connect()", ErrorCause::Refused,
       "nothing is listening on 127.0.0.1 TCP port 18768: is `throva -s` running there?"},
      // Port 0 (its low 16 bits) cannot be a server's, so the -p is the
      // fault, whatever the cause: a TCP client's -p 0, a UDP client's
      // -p 65535 (its control connection goes to the port after it).
      {client(true, 0, loopback), "connect()", ErrorCause::Refused,
       "no server can listen on TCP port 0: use the server's -p here, or no -p at either end "
       "(18767)"},
      {client(false, 65535, loopback), "connect()", ErrorCause::NotLocal,
       "no server can listen on TCP port 0: use the server's -p here, or no -p at either end "
       "(18767)"},
      {client(true, 18767, address(10, 1, 2, 3)), "connect()", ErrorCause::TimedOut,
       "no answer from 10.1.2.3 TCP port 18767: is the host up? a firewall in the way?"},
      {client(true, 18767, address(10, 1, 2, 3)), "connect()", ErrorCause::NoRoute,
       "no route from this host to 10.1.2.3: check the address and this host's network"},
      {client(false, 30699, 0), "bind(DGRAM)", ErrorCause::InUse,
       "UDP port 30700 is taken on this host: a server here too? give each end its own address "
       "with -h"},
      {server(18767, 0), "bind(DGRAM)", ErrorCause::InUse,
       "UDP port 18768 is taken on this host: another server here? give this one other ports with "
       "-p"},
      {server(18767, loopback), "bind()", ErrorCause::InUse,
       "TCP port 18767 is taken on 127.0.0.1: another server here? give this one other ports with "
       "-p"},
      {server(18767, 0), "bind(STREAM)", ErrorCause::InUse,
       "TCP port 18768 is taken on this host: another server here? give this one other ports with "
       "-p"},
      {server(18767, address(192, 0, 2, 7)), "bind()", ErrorCause::NotLocal,
       "192.0.2.7 is not an address of this host: -h takes one of its own addresses"},
      {server(80, 0), "bind()", ErrorCause::Denied,
       "TCP port 80 needs privileges on this host: choose a port from 1024 up with -p"},
      // Ports are their low 16 bits.
      {server(65536 + 80, 0), "bind()", ErrorCause::Denied,
       "TCP port 80 needs privileges on this host: choose a port from 1024 up with -p"},
      // Nothing to say: other causes, other calls, NotLocal without -h.
      {server(18767, 0), "bind()", ErrorCause::NotLocal, ""},
      {server(18767, 0), "bind()", ErrorCause::Other, ""},
      {client(true, 18767, loopback), "connect()", ErrorCause::InUse, ""},
      {client(true, 18767, loopback), "send()", ErrorCause::Refused, ""},
      {client(false, 18767, loopback), "sendto()", ErrorCause::NoRoute, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_note(c.place, c.label, c.cause), c.note) << c.label;
  }
}

TEST(ErrorNote, LookupNotesNameTheName) {
  EXPECT_EQ(lookup_note("nosuch.invalid", ErrorCause::NameUnknown),
            "the name nosuch.invalid is not known here: check its spelling, or give the address");
  EXPECT_EQ(lookup_note("mail.example", ErrorCause::NameNoAddress),
            "the name mail.example has no IPv4 address: give an IPv4 address or another name");
  EXPECT_EQ(lookup_note("far.example", ErrorCause::NameTryAgain),
            "no answer looking up far.example: can this host reach its DNS? or give the address");
  EXPECT_EQ(lookup_note("odd.example", ErrorCause::Other),
            "looking up odd.example failed: check the name and this host's DNS settings");
}

// A note is a line of at most 100 characters with its two blanks, for the
// longest addresses, ports and names.
TEST(ErrorNote, EveryNoteFitsItsLine) {
  const uint32_t longest = address(255, 255, 255, 255);
  const ErrorPlace places[] = {client(true, 65534, longest), client(false, 65534, longest),
                               server(65534, longest), client(false, 65534, 0),
                               client(true, 0, longest)};
  const char* labels[] = {"connect()", "bind()", "bind(STREAM)", "bind(DGRAM)"};
  const ErrorCause causes[] = {ErrorCause::Refused, ErrorCause::TimedOut, ErrorCause::NoRoute,
                               ErrorCause::InUse,   ErrorCause::NotLocal, ErrorCause::Denied};
  for (const ErrorPlace& place : places) {
    for (const char* label : labels) {
      for (ErrorCause cause : causes) {
        EXPECT_LE(error_note(place, label, cause).size(), 98u) << error_note(place, label, cause);
      }
    }
  }
  const std::string name(250, 'n');
  for (ErrorCause cause : {ErrorCause::NameUnknown, ErrorCause::NameNoAddress,
                           ErrorCause::NameTryAgain, ErrorCause::Other}) {
    EXPECT_LE(lookup_note(name.c_str(), cause).size(), 98u) << lookup_note(name.c_str(), cause);
  }
}

}  // namespace
