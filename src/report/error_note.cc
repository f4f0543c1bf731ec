// Error notes: the words after a socket error line.
#include "report/error_note.h"

#include <cstring>

namespace throva {

namespace {

// A note's text: its line of 100 characters less the two leading blanks.
constexpr size_t NOTE_ROOM = 98;

// Keeps the low 16 bits, so 65616 (65536 + 80) is named as port 80. The cast to unsigned comes
// first, so the mask works on a defined bit pattern for a negative number too.
int low_port(int32_t port) { return static_cast<int>(static_cast<uint32_t>(port) & 0xFFFF); }

std::string number(int n) { return std::to_string(n); }

// "this host", or the address -h bound to.
std::string local_place(const ErrorPlace& place) {
  return place.local_address == 0 ? "this host" : dotted(place.local_address);
}

// The server command a client should find running: -p only when it is not
// the default.
std::string server_command(const ErrorPlace& place) {
  // Names the -p port in a UDP run as well, since the server derives its other port from the same
  // option.
  std::string command = "`throva -s";
  if (place.tcp_port != DEFAULT_TCP_PORT) command += " -p " + number(place.tcp_port);
  return command + "`";
}

std::string connect_note(const ErrorPlace& place, ErrorCause cause) {
  // The UDP benchmark's control connection goes to the port after -p.
  const int port = low_port(place.use_tcp ? place.tcp_port : place.udp_port);
  const std::string server = dotted(place.server_address);
  // Port 0 is no port a server listens on (a client's -p 0, or -p 65535
  // for UDP), whatever the system made of the connect: the -p is the fault.
  if (port == 0) {
    return "no server can listen on TCP port 0: use the server's -p here, or no -p at either end "
           "(" +
           number(DEFAULT_TCP_PORT) + ")";
  }
  switch (cause) {
    case ErrorCause::Refused:
      return "nothing is listening on " + server + " TCP port " + number(port) + ": is " +
             server_command(place) + " running there?";
    case ErrorCause::TimedOut:
      return "no answer from " + server + " TCP port " + number(port) +
             ": is the host up? a firewall in the way?";
    case ErrorCause::NoRoute:
      return "no route from this host to " + server + ": check the address and this host's network";
    default: return "";
  }
}

std::string bind_note(const ErrorPlace& place, Call call, ErrorCause cause) {
  const bool datagram = call == Call::BindDatagram;
  const int port = low_port(call == Call::Bind ? place.tcp_port : place.udp_port);
  const std::string what = std::string(datagram ? "UDP" : "TCP") + " port " + number(port);
  switch (cause) {
    case ErrorCause::InUse:
      if (datagram && !place.is_server) {
        return what + " is taken on " + local_place(place) +
               ": a server here too? give each end its own address with -h";
      }
      return what + " is taken on " + local_place(place) +
             ": another server here? give this one other ports with -p";
    case ErrorCause::NotLocal:
      if (place.local_address == 0) return "";
      return dotted(place.local_address) +
             " is not an address of this host: -h takes one of its own addresses";
    case ErrorCause::Denied:
      return what + " needs privileges on this host: choose a port from 1024 up with -p";
    default: return "";
  }
}

}  // namespace

ErrorPlace error_place(const BenchmarkSettings& settings) {
  ErrorPlace place;
  place.is_server = settings.is_server;
  place.use_tcp = settings.use_tcp;
  place.tcp_port = settings.tcp_port;
  place.udp_port = settings.udp_port;
  place.local_address = settings.local_address;
  place.server_address = settings.server_address;
  return place;
}

std::string dotted(uint32_t address) {
  unsigned char bytes[4];
  // Copying the bytes out, not shifting the number, gives the same text on little- and big-endian
  // hosts.
  std::memcpy(bytes, &address, sizeof bytes);  // network byte order: the first byte first
  return number(bytes[0]) + "." + number(bytes[1]) + "." + number(bytes[2]) + "." +
         number(bytes[3]);
}

std::string error_note(const ErrorPlace& place, Call call, ErrorCause cause) {
  switch (call) {
    case Call::Connect: return connect_note(place, cause);
    case Call::Bind:
    case Call::BindStream:
    case Call::BindDatagram: return bind_note(place, call, cause);
    default: return "";
  }
}

// Picks the words around the name first, as their length decides how much of the name fits. The
// name must not be null: a string is built from it.
std::string lookup_note(const char* name, ErrorCause cause) {
  std::string before, after;
  switch (cause) {
    case ErrorCause::NameUnknown:
      before = "the name ";
      after = " is not known here: check its spelling, or give the address";
      break;
    case ErrorCause::NameNoAddress:
      before = "the name ";
      after = " has no IPv4 address: give an IPv4 address or another name";
      break;
    case ErrorCause::NameTryAgain:
      before = "no answer looking up ";
      after = ": can this host reach its DNS? or give the address";
      break;
    default:
      before = "looking up ";
      after = " failed: check the name and this host's DNS settings";
      break;
  }
  // A note stays within its line of 100: a long name is cut.
  std::string shown = name;
  // For an unknown name the fixed words take 9 + 59 characters, leaving 30: a name of 250 is cut
  // to 27 and "...", 98 in all. The subtraction is unsigned, so new wording must stay well below
  // NOTE_ROOM, with at least 3 left for the dots.
  const size_t room = NOTE_ROOM - before.size() - after.size();
  if (shown.size() > room) shown = shown.substr(0, room - 3) + "...";
  return before + shown + after;
}

}  // namespace throva
