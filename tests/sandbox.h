// Test support that needs root: network namespaces for the tests' hosts,
// two joined by a veth pair (198.18.0.1 and 198.18.0.2) and the other
// arrangements below (the pids cgroup is in pids_cgroup.h). Each removes
// what it made when it goes out of scope, also when the test fails. Where
// they cannot be made, `ok()` is false and `why_not()` says why, for
// GTEST_SKIP.
#ifndef THROVA_TESTS_SANDBOX_H
#define THROVA_TESTS_SANDBOX_H

#include <string>
#include <vector>

constexpr const char* SERVER_IP = "198.18.0.1";
constexpr const char* CLIENT_IP = "198.18.0.2";

class NamespacePair {
 public:
  NamespacePair();
  ~NamespacePair();
  NamespacePair(const NamespacePair&) = delete;
  NamespacePair& operator=(const NamespacePair&) = delete;

  bool ok() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }

  // argv that runs `argv` inside the server's or the client's namespace.
  std::vector<std::string> in_server(std::vector<std::string> argv) const;
  std::vector<std::string> in_client(std::vector<std::string> argv) const;
  // The server's namespace as a file (ip netns keeps it there), for
  // programs that join it themselves, such as podman run --network ns:PATH.
  std::string server_path() const { return "/var/run/netns/" + server_; }
  std::string client_path() const { return "/var/run/netns/" + client_; }
  // Runs a shell command inside the server's or the client's namespace.
  bool run_in_server(const std::string& command) const;
  bool run_in_client(const std::string& command) const;

  // Shapes both ends of the link with a token bucket (tc tbf: `rate` such
  // as "1mbit", an 8 KiB burst, 100 ms of queue), and has every packet
  // carry one TCP segment (gso_max_segs 1), so that the interface counters
  // count one header per segment. Returns false where tc cannot (the
  // qdiscs go with the namespaces).
  bool shape(const std::string& rate) const;
  // The server's end of the link, as named inside its namespace.
  const std::string& server_device() const { return veth_s_; }

 private:
  std::string server_, client_, veth_s_, veth_c_, why_not_;
};

constexpr const char* NAT_SERVER_IP = "198.18.0.18";
constexpr const char* NAT_CLIENT_IP = "198.18.0.2";

// Three namespaces: a client (198.18.0.2/28) behind a router (198.18.0.1
// on the client's side, 198.18.0.17 on the server's) that masquerades what
// it forwards towards the server (198.18.0.18/28), as a home router or a
// carrier's NAT does; with "fully-random" it gives each flow a port of its
// own. Everything is removed when it goes out of scope, also when the test
// fails.
class NatPath {
 public:
  // `masquerade` is the nft statement's options: "" or "fully-random".
  explicit NatPath(const std::string& masquerade);
  ~NatPath();
  NatPath(const NatPath&) = delete;
  NatPath& operator=(const NatPath&) = delete;

  bool ok() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }
  std::vector<std::string> in_server(std::vector<std::string> argv) const;
  std::vector<std::string> in_client(std::vector<std::string> argv) const;
  // Runs a shell command inside the server's or the router's namespace.
  bool run_in_server(const std::string& command) const;
  bool run_in_router(const std::string& command) const;
  // The router's end towards the client, as named inside its namespace.
  const std::string& router_client_device() const { return veth_rc_; }
  // The client's namespace as a file, for socket_in_namespace.
  std::string client_path() const { return "/var/run/netns/" + client_; }
  // Paces what the client and the server send with a token bucket whose
  // queue holds more than a socket's send buffer, so that senders wait
  // rather than the queue dropping (tc tbf at `rate`, such as "10mbit").
  bool pace(const std::string& rate) const;

 private:
  std::string server_, router_, client_, veth_s_, veth_rs_, veth_rc_, veth_c_, why_not_;
};

// Two namespaces joined through a VDE hub and a wirefilter that delays each
// direction by `delay_ms` and, with `bytes_per_second`, limits the link's
// rate, and with `loss_percent` drops that share of the packets each way:
// a path with a real round trip (198.18.0.1 in the server's, .2 in the
// client's). With `jitter_ms` each packet's delay is drawn anew from
// `delay_ms` less to more that much (so packets overtake each other), and
// with `duplicate_percent` that share of packets is sent twice. The switch
// and the filter are ended by their PIDs, and the namespaces removed, when
// it goes out of scope.
class DelayedLink {
 public:
  DelayedLink(int delay_ms, long bytes_per_second = 0, double loss_percent = 0, int jitter_ms = 0,
              double duplicate_percent = 0);
  ~DelayedLink();
  DelayedLink(const DelayedLink&) = delete;
  DelayedLink& operator=(const DelayedLink&) = delete;

  bool ok() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }
  std::vector<std::string> in_server(std::vector<std::string> argv) const;
  std::vector<std::string> in_client(std::vector<std::string> argv) const;
  // Shapes what each end sends with a token bucket (tc tbf: `rate` such as
  // "3mbit", a 32 KiB burst, 100 ms of queue), a slow link whose short
  // queue a window hardly fills. Returns false where tc cannot (the qdiscs
  // go with the namespaces).
  bool shape(const std::string& rate) const;
  // Each end of the link, as named inside its namespace.
  static const char* server_device() { return "tapx"; }
  static const char* client_device() { return "tapy"; }

 private:
  // Builds the hub, the filter and the two ends; false (why_not_ says
  // why) where it cannot.
  bool build(int delay_ms, long bytes_per_second, double loss_percent, int jitter_ms,
             double duplicate_percent);
  // Whether a TCP handshake crosses the link within a few seconds.
  bool carries_a_handshake(int delay_ms) const;
  void tear_down();

  std::string server_, client_, dir_, why_not_;
};

// An IPv4 socket of `type` and `protocol` made inside the network
// namespace whose file is `path`: it stays in that namespace whatever
// thread then uses it, so a test can play another host from its own
// process. -1 where it cannot be made (the caller closes it).
int socket_in_namespace(const std::string& path, int type, int protocol);

// Runs a shell command quietly; true when it exits 0.
bool shell(const std::string& command);

#endif
