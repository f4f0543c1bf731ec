/*
 * Builds throwaway networks from Linux network namespaces, so that a test can run client and
 * server across a path of its own: two ends on a veth pair, two ends with a masquerading router
 * between them, or two ends joined by a hub and a wirefilter that delays and loses packets. Each
 * constructor drives command-line tools through shell() and leaves a reason in why_not_ where a
 * step fails. in_server() and in_client() then wrap a command line so that a Process starts inside
 * the wanted end, and the destructors take the network down.
 */
#include "sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "process.h"

namespace {

std::atomic<int> serial{0};

// The PID part keeps test processes apart and the counter the links within one. Five digits at
// most help keep interface names within Linux's limit of 15 characters: PID 1234567 gives
// "34567x0", and "nrs" before it makes 10.
std::string unique_suffix() {
  return std::to_string(getpid() % 100000) + "x" + std::to_string(serial++);
}

// For "sleep 120" the result is "ip netns exec NS sleep 120". ip replaces itself with the command,
// so the PID a Process holds is the program's own and signals reach it.
std::vector<std::string> in_namespace(const std::string& ns, std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
  return argv;
}

}  // namespace

// A socket keeps the namespace it was made in, so the descriptor works from any thread afterwards;
// the caller has to close it. -1 stands for a failure at any step.
int socket_in_namespace(const std::string& path, int type, int protocol) {
  // A thread's network namespace is its own: this one joins the other,
  // makes the socket there and ends, leaving the test's threads where they
  // were.
  int made = -1;
  std::thread maker([&] {
    const int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return;
    if (setns(ns, CLONE_NEWNET) == 0) made = socket(AF_INET, type, protocol);
    close(ns);
  });
  maker.join();
  return made;
}

bool shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

NamespacePair::NamespacePair() {
  if (geteuid() != 0) {
    why_not_ = "needs root to create network namespaces";
    return;
  }
  if (!shell("command -v ip")) {
    why_not_ = "needs the ip command (iproute2)";
    return;
  }
  // The names are set only past the checks above and before anything is made: empty names tell the
  // destructor there is nothing to delete, and a chain that stops halfway still leaves it the
  // names to delete by.
  const std::string suffix = unique_suffix();
  server_ = "thv_s" + suffix;
  client_ = "thv_c" + suffix;
  veth_s_ = "vs" + suffix;
  veth_c_ = "vc" + suffix;
  const bool made = shell("ip netns add " + server_) && shell("ip netns add " + client_) &&
                    shell("ip link add " + veth_s_ + " netns " + server_ + " type veth peer name " +
                          veth_c_ + " netns " + client_) &&
                    run_in_server("ip addr add " + std::string(SERVER_IP) + "/24 dev " + veth_s_) &&
                    run_in_client("ip addr add " + std::string(CLIENT_IP) + "/24 dev " + veth_c_) &&
                    run_in_server("ip link set lo up && ip link set " + veth_s_ + " up") &&
                    run_in_client("ip link set lo up && ip link set " + veth_c_ + " up");
  if (!made) why_not_ = "cannot create network namespaces here";
}

NamespacePair::~NamespacePair() {
  // Tables and links live inside the namespaces and go with them.
  if (!server_.empty()) shell("ip netns del " + server_);
  if (!client_.empty()) shell("ip netns del " + client_);
}

// tbf limits only what a device sends, so each end gets its own. One segment per packet keeps
// large offloaded packets from outgrowing the 8k burst. tc refuses to add a second root qdisc, so
// a link can be shaped once.
bool NamespacePair::shape(const std::string& rate) const {
  const std::string tbf = " root tbf rate " + rate + " burst 8k latency 100ms";
  return shell("command -v tc") &&
         run_in_server("ip link set " + veth_s_ + " gso_max_segs 1 && tc qdisc add dev " + veth_s_ +
                       tbf) &&
         run_in_client("ip link set " + veth_c_ + " gso_max_segs 1 && tc qdisc add dev " + veth_c_ +
                       tbf);
}

std::vector<std::string> NamespacePair::in_server(std::vector<std::string> argv) const {
  return in_namespace(server_, std::move(argv));
}

std::vector<std::string> NamespacePair::in_client(std::vector<std::string> argv) const {
  return in_namespace(client_, std::move(argv));
}

// sh -c makes a whole && list run inside the namespace. The command is put between single quotes
// and so must hold none itself.
bool NamespacePair::run_in_server(const std::string& command) const {
  return shell("ip netns exec " + server_ + " sh -c '" + command + "'");
}

bool NamespacePair::run_in_client(const std::string& command) const {
  return shell("ip netns exec " + client_ + " sh -c '" + command + "'");
}

namespace {

// The NAT's table in the router's namespace.
const char NAT_TABLE[] = "throva_nat";

}  // namespace

// Lays out two /28 networks, .0 to .15 on the client's side and .16 to .31 on the server's, with
// the router at .1 and .17. masquerade is pasted after nft's statement of that name, so it holds
// that statement's options or nothing.
NatPath::NatPath(const std::string& masquerade) {
  if (geteuid() != 0) {
    why_not_ = "needs root to create network namespaces";
    return;
  }
  if (!shell("command -v ip") || !shell("command -v nft")) {
    why_not_ = "needs the ip and nft commands (iproute2, nftables)";
    return;
  }
  const std::string suffix = unique_suffix();
  server_ = "thv_ns" + suffix;
  router_ = "thv_nr" + suffix;
  client_ = "thv_nc" + suffix;
  veth_s_ = "ns" + suffix;
  veth_rs_ = "nrs" + suffix;
  veth_rc_ = "nrc" + suffix;
  veth_c_ = "nc" + suffix;
  const auto in = [](const std::string& ns, const std::string& command) {
    return shell("ip netns exec " + ns + " sh -c '" + command + "'");
  };
  // The order inside the client's list matters: a route through a gateway is refused until the
  // device is up and addressed. Without ip_forward the router would drop what is not addressed to
  // itself.
  const bool made =
      shell("ip netns add " + server_) && shell("ip netns add " + router_) &&
      shell("ip netns add " + client_) &&
      shell("ip link add " + veth_c_ + " netns " + client_ + " type veth peer name " + veth_rc_ +
            " netns " + router_) &&
      shell("ip link add " + veth_s_ + " netns " + server_ + " type veth peer name " + veth_rs_ +
            " netns " + router_) &&
      in(client_, "ip link set lo up && ip addr add " + std::string(NAT_CLIENT_IP) + "/28 dev " +
                      veth_c_ + " && ip link set " + veth_c_ +
                      " up && ip route add 198.18.0.16/28 via 198.18.0.1") &&
      in(router_, "ip link set lo up && ip addr add 198.18.0.1/28 dev " + veth_rc_ +
                      " && ip link set " + veth_rc_ + " up && ip addr add 198.18.0.17/28 dev " +
                      veth_rs_ + " && ip link set " + veth_rs_ +
                      " up && echo 1 >/proc/sys/net/ipv4/ip_forward") &&
      in(server_, "ip link set lo up && ip addr add " + std::string(NAT_SERVER_IP) + "/28 dev " +
                      veth_s_ + " && ip link set " + veth_s_ + " up");
  // The server has no route back to the client's network: only what the
  // router masquerades reaches it.
  const bool natted =
      made &&
      in(router_, std::string("nft add table ip ") + NAT_TABLE + " && nft add chain ip " +
                      NAT_TABLE +
                      " post \"{ type nat hook postrouting priority 100; }\" && nft add rule ip " +
                      NAT_TABLE + " post oifname " + veth_rs_ + " masquerade " + masquerade);
  if (!made) {
    why_not_ = "cannot create network namespaces here";
  } else if (!natted) {
    why_not_ = "cannot masquerade with nft here (nf_nat)";
  }
}

NatPath::~NatPath() {
  if (!router_.empty()) shell("ip netns exec " + router_ + " nft delete table ip " + NAT_TABLE);
  for (const std::string* ns : {&client_, &router_, &server_})
    if (!ns->empty()) shell("ip netns del " + *ns);
}

std::vector<std::string> NatPath::in_server(std::vector<std::string> argv) const {
  return in_namespace(server_, std::move(argv));
}

std::vector<std::string> NatPath::in_client(std::vector<std::string> argv) const {
  return in_namespace(client_, std::move(argv));
}

bool NatPath::run_in_server(const std::string& command) const {
  return shell("ip netns exec " + server_ + " sh -c '" + command + "'");
}

bool NatPath::run_in_router(const std::string& command) const {
  return shell("ip netns exec " + router_ + " sh -c '" + command + "'");
}

// Shapes at the two ends, not at the router. The queue is bounded by size rather than time: at
// 8mbit a full 4mb queue takes about four seconds to drain, where NamespacePair::shape() lets
// packets wait 100 ms.
bool NatPath::pace(const std::string& rate) const {
  const std::string tbf = " root tbf rate " + rate + " burst 32kb limit 4mb";
  return shell("command -v tc") &&
         shell("ip netns exec " + client_ + " tc qdisc add dev " + veth_c_ + tbf) &&
         shell("ip netns exec " + server_ + " tc qdisc add dev " + veth_s_ + tbf);
}

namespace {

// The PID a command wrote to `file`, or 0.
pid_t pid_in(const std::string& file) {
  // A file that is missing or holds no number leaves 0, and callers must test for that before they
  // kill: PID 0 would signal the test's own process group.
  std::ifstream in(file);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

}  // namespace

DelayedLink::DelayedLink(int delay_ms, long bytes_per_second, double loss_percent, int jitter_ms,
                         double duplicate_percent) {
  // Now and then, among many links built at once, one carries nothing
  // (its client never connects): each is tried with a handshake across it,
  // and built once more where it fails.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // build() has left its own reason, so a failed build is not repeated; only a link that was
    // built and failed the handshake gets the second attempt.
    if (!build(delay_ms, bytes_per_second, loss_percent, jitter_ms, duplicate_percent)) return;
    if (carries_a_handshake(delay_ms)) return;
    tear_down();
    why_not_ = "the delayed link carried no handshake";
  }
}

// A rate, loss, jitter or duplication of 0 leaves its option out. A delay of 10 ms with 1 % loss
// gives wirefilter "-d 10 -l 1"; a jitter of 5 would make that "-d 10+5 -N -l 1".
bool DelayedLink::build(int delay_ms, long bytes_per_second, double loss_percent, int jitter_ms,
                        double duplicate_percent) {
  if (geteuid() != 0) {
    why_not_ = "needs root to create network namespaces";
    return false;
  }
  if (!shell("command -v vde_switch && command -v wirefilter && command -v ip")) {
    why_not_ = "needs vde_switch and wirefilter (vde-switch, vde-wirefilter) and ip";
    return false;
  }
  const std::string suffix = unique_suffix();
  char pattern[] = "/tmp/throva-link-XXXXXX";
  // From here on a nonempty dir_ tells tear_down() that there is something to remove.
  dir_ = mkdtemp(pattern);
  server_ = "thv_ls" + suffix;
  client_ = "thv_lc" + suffix;
  std::string limits = bytes_per_second > 0 ? " -b " + std::to_string(bytes_per_second) : "";
  if (loss_percent > 0) {
    char loss[32];
    std::snprintf(loss, sizeof loss, " -l %g", loss_percent);
    limits += loss;
  }
  if (duplicate_percent > 0) {
    char duplicates[32];
    std::snprintf(duplicates, sizeof duplicates, " -D %g", duplicate_percent);
    limits += duplicates;
  }
  // A delay that varies lets packets overtake each other (-N: no FIFO).
  const std::string delay =
      std::to_string(delay_ms) + (jitter_ms > 0 ? "+" + std::to_string(jitter_ms) + " -N" : "");
  // The hub in the server's namespace; the filter, fed by a process that
  // never ends, in the client's, as the leader of a process group of its
  // own. Never dpipe: it damages packets.
  const bool made =
      shell("ip netns add " + server_) && shell("ip netns add " + client_) &&
      shell("ip netns exec " + server_ + " vde_switch --daemon --hub --tap tapx --sock " + dir_ +
            "/switch --pidfile " + dir_ + "/switch.pid </dev/null >" + dir_ + "/switch.log 2>&1") &&
      shell("ip netns exec " + client_ + " setsid -f sh -c 'echo $$ >" + dir_ +
            "/filter.pid; sleep infinity | wirefilter -v " + dir_ + "/switch:tap://tapy -d " +
            delay + limits + "' </dev/null >" + dir_ + "/filter.log 2>&1");
  bool up = false;
  for (int i = 0; made && i < 50 && !up; ++i) {  // the filter makes its tap a moment later
    up = shell("ip -n " + client_ + " link show tapy");
    if (!up) usleep(100000);
  }
  up = up && shell("ip -n " + server_ + " addr add " + std::string(SERVER_IP) + "/24 dev tapx") &&
       shell("ip -n " + client_ + " addr add " + std::string(CLIENT_IP) + "/24 dev tapy") &&
       shell("ip -n " + server_ + " link set tapx up && ip -n " + server_ + " link set lo up") &&
       shell("ip -n " + client_ + " link set tapy up && ip -n " + client_ + " link set lo up");
  // Each end knows the other's link address for good. A flood can queue
  // seconds of datagrams in the filter; an address probe stuck behind them
  // fails, and the host then drops what it sends, in silence, before its
  // device counts it: a loss neither the path nor the program made.
  const auto know_for_good = [&](const std::string& here, const std::string& here_device,
                                 const std::string& there, const std::string& there_device,
                                 const char* there_ip) {
    // ip netns exec gives the inner command a /sys of the other namespace, where that end's device
    // can be seen. In the first call the server's table maps CLIENT_IP to the address of tapy; the
    // second does the reverse.
    return shell("ip -n " + here + " neigh replace " + there_ip + " lladdr $(ip netns exec " +
                 there + " cat /sys/class/net/" + there_device + "/address) dev " + here_device +
                 " nud permanent");
  };
  up = up && know_for_good(server_, "tapx", client_, "tapy", CLIENT_IP) &&
       know_for_good(client_, "tapy", server_, "tapx", SERVER_IP);
  if (!up) why_not_ = "cannot build the delayed link here";
  return up;
}

// Nothing accepts the connection: the kernel completes the handshake for a listening socket by
// itself. Port 0 in the bind lets the kernel choose one, and getsockname() puts it into at for the
// client to connect to.
bool DelayedLink::carries_a_handshake(int delay_ms) const {
  const int listener = socket_in_namespace("/var/run/netns/" + server_, SOCK_STREAM, 0);
  const int client = socket_in_namespace("/var/run/netns/" + client_, SOCK_STREAM, 0);
  bool connected = false;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = inet_addr(SERVER_IP);
  socklen_t length = sizeof at;
  if (listener >= 0 && client >= 0 &&
      bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      listen(listener, 1) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) == 0) {
    // Without this connect() would block for as long as the kernel retries. Its result is ignored:
    // poll() wakes for success and failure alike, and SO_ERROR tells them apart.
    fcntl(client, F_SETFL, O_NONBLOCK);
    connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at);
    // Time for a lost SYN to be sent again.
    pollfd p{client, POLLOUT, 0};
    int error = -1;
    socklen_t size = sizeof error;
    // Linux repeats a SYN after about 1 s and again about 2 s later, so with a delay of 10 ms the
    // 4040 ms leave room for two repeats.
    connected = poll(&p, 1, 4 * delay_ms + 4000) == 1 &&
                getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  if (listener >= 0) close(listener);
  if (client >= 0) close(client);
  return connected;
}

// The PID files are read before their directory goes, and the processes are killed before the
// namespaces are deleted, since a process keeps its namespace alive. Clearing the names makes a
// second call do nothing and lets build() start anew.
void DelayedLink::tear_down() {
  if (dir_.empty()) return;
  const pid_t filter = pid_in(dir_ + "/filter.pid");
  if (filter > 0) kill(-filter, SIGKILL);  // the shell, sleep and wirefilter
  const pid_t hub = pid_in(dir_ + "/switch.pid");
  if (hub > 0) kill(hub, SIGKILL);
  if (!server_.empty()) shell("ip netns del " + server_);
  if (!client_.empty()) shell("ip netns del " + client_);
  shell("rm -rf '" + dir_ + "'");
  dir_.clear();
  server_.clear();
  client_.clear();
}

DelayedLink::~DelayedLink() { tear_down(); }

std::vector<std::string> DelayedLink::in_server(std::vector<std::string> argv) const {
  return in_namespace(server_, std::move(argv));
}

std::vector<std::string> DelayedLink::in_client(std::vector<std::string> argv) const {
  return in_namespace(client_, std::move(argv));
}

// ok() comes first, as a link that was not built has no devices to shape. The limit sits on each
// end's device, so packets are held to the rate before the filter delays or loses them.
bool DelayedLink::shape(const std::string& rate) const {
  const std::string tbf = " root tbf rate " + rate + " burst 32kb latency 100ms";
  return ok() && shell("command -v tc") &&
         shell("ip netns exec " + server_ + " tc qdisc add dev " + server_device() + tbf) &&
         shell("ip netns exec " + client_ + " tc qdisc add dev " + client_device() + tbf);
}
