// The driver, top to bottom: banner, options, socket layer, addresses,
// interrupt handler, then the role.
#include "driver/program.h"

#include <atomic>
#include <optional>
#include <string>

#include "driver/command_line.h"
#include "driver/doubts.h"
#include "driver/usage.h"
#include "net/host_address.h"
#include "platform/platform.h"
#include "report/client_report.h"
#include "report/line_printer.h"
#include "settings/settings.h"
#include "tcp/tcp_client.h"
#include "tcp/tcp_server.h"
#include "udp/datagram_receiver.h"
#include "udp/udp_client.h"
#include "udp/udp_control_server.h"

namespace throva {

namespace {

constexpr long ONE_DAY_MS = 86400000;
// A client run that could not start or did not complete.
constexpr int RUN_NOT_COMPLETED = 3;

// Written by the main thread before any role starts, read-only after.
BenchmarkSettings settings;
// The workers run until the process ends, also while it exits: what they
// use is never destroyed.
DatagramReceiver& receiver = *new DatagramReceiver(settings);

// The server workers (one per benchmark) that can still serve clients.
std::atomic<int> serving_workers{0};

// A worker thread's body, and whether it is a server's: a server worker
// returns only when its benchmark can serve no one (its error line is out).
// Plain constants, so nothing a running worker uses is destroyed at exit.
struct Worker {
  void (*body)();
  bool serves;
};
const Worker TCP_SERVER{[] { tcp_server_thread(settings); }, true};
const Worker DATAGRAM_RECEIVER{[] { receiver.run(); }, false};
const Worker UDP_CONTROL_SERVER{[] { udp_control_thread(settings, receiver); }, true};

// When no server worker is left the process ends with status 1, so that a
// service manager sees the failure instead of an idle process.
void run_worker(void* worker) {
  const Worker& w = *static_cast<const Worker*>(worker);
  w.body();
  if (w.serves && serving_workers.fetch_sub(1) == 1) {
    LinePrinter::standard_output().flush();
    exit_now(1);
  }
}

bool start_worker(const Worker& worker) {
  return start_detached_thread(run_worker, const_cast<Worker*>(&worker), THREAD_STACK_SIZE) == 0;
}

int cannot_start_thread(Report& out) {
  out.no_worker_thread();
  return 2;
}

// Resolves -h and the server name. Returns nothing, or the exit status
// when start-up ends here.
std::optional<int> resolve_addresses(int argc, char* argv[], const CommandLine& line, Report& out) {
  // Whether `name` resolved; a failed lookup is said.
  const auto resolve = [&out](const char* name, uint32_t* address) {
    const int code = resolve_host(name, address);
    if (code != 0) out.lookup_error(name, code);
    return code == 0;
  };
  if (line.local_host != nullptr && !resolve(line.local_host, &settings.local_address)) return 1;
  if (settings.is_server) return std::nullopt;
  if (line.operand_index == argc) return show_usage(settings.tcp_port);
  if (!resolve(argv[line.operand_index], &settings.server_address)) return 1;
  return std::nullopt;
}

[[noreturn]] void run_server(Report& out) {
  out.empty_line();  // its output never waits (run_program)
  serving_workers = (settings.use_tcp ? 1 : 0) + (settings.use_udp ? 1 : 0);
  bool started = true;
  if (settings.use_tcp) started = start_worker(TCP_SERVER);
  // The UDP benchmark is served by its control server, which serves no one
  // until the receiver has bound the datagram socket, and ends when the
  // receiver cannot.
  if (started && settings.use_udp) {
    started = start_worker(DATAGRAM_RECEIVER) && start_worker(UDP_CONTROL_SERVER);
  }
  if (!started) exit_now(cannot_start_thread(out));
  for (;;) sleep_ms(ONE_DAY_MS);
}

int run_client(ClientReport& out, const char* program) {
  if (settings.use_tcp && settings.use_udp) {
    out.command_line_doubt(program, BOTH_PROTOCOLS_DOUBT);
    return show_usage(settings.tcp_port);
  }
  int result = 0;
  if (settings.use_tcp) {
    result = run_tcp_client(settings, out);
  } else if (settings.use_udp) {
    if (!start_worker(DATAGRAM_RECEIVER)) return cannot_start_thread(out);
    // The receiver has printed why it could not bind; nothing can be
    // measured without its socket.
    if (!receiver.wait_until_bound()) return 1;
    result = run_udp_client(settings, receiver, out);
  }
  out.empty_line();
  return result == 0 ? 0 : RUN_NOT_COMPLETED;
}

}  // namespace

void on_interrupt(int) {
  LinePrinter::interrupted();  // a readout goes, an open line ends
  exit_now(0);
}

int run_program(int argc, char* argv[]) {
  // A descriptor 0, 1 or 2 closed at the start would be the first socket
  // opened: its text would go to a peer, and a peer's to standard output.
  open_closed_standard_descriptors();
  // A terminal nobody reads must not stop a server's output or its
  // interrupt: their writes go through a descriptor that never waits.
  open_terminal_without_waiting();
  // Each line shows as it happens even when output goes to a pipe or a
  // file: the interrupt ends a server without flushing anything.
  line_buffer_output();
  // A send to a peer that has gone must fail with an error, not kill us.
  ignore_broken_pipe();

  // A server's output never waits, from its first line on: a terminal
  // stopped or full as it starts must not hold it before it serves.
  CommandLine line;
  const bool scanned = argc >= 2 && scan_options(argc, argv, &settings, &line);
  if (scanned && settings.is_server) LinePrinter::standard_output().never_blocks();
  print_banner();
  if (!scanned) return show_usage(settings.tcp_port);
  // The start-up's texts, and a client's run.
  ClientReport out(settings);
  // The scan stops at a client's server name: say what it left unread.
  const std::string unread = arguments_after_name(argc, argv, line.operand_index);
  if (!settings.is_server && !unread.empty()) out.unread_arguments(argv[0], unread.c_str());
  for (const std::string& doubt : command_line_doubts(argc, argv, settings, line)) {
    out.command_line_doubt(argv[0], doubt.c_str());
  }

  if (settings.use_tcp || settings.use_udp) {
    if (sock_init() != 0) {
      out.error_line(Call::SockInit, last_socket_error());
      return 1;
    }
    const std::optional<int> status = resolve_addresses(argc, argv, line, out);
    if (status) return *status;
  }

  install_interrupt_handler(on_interrupt);
  if (settings.is_server) run_server(out);
  return run_client(out, argv[0]);
}

}  // namespace throva
