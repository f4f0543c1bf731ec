// The driver, top to bottom: banner, options, socket layer, addresses,
// interrupt handler, then the role.
#include "driver/program.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "driver/command_line.h"
#include "driver/usage.h"
#include "net/host_address.h"
#include "platform/platform.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "tcp/tcp_client.h"
#include "tcp/tcp_server.h"
#include "udp/datagram_receiver.h"
#include "udp/udp_client.h"
#include "udp/udp_control_server.h"

namespace {

constexpr long ONE_DAY_MS = 86400000;
constexpr long READY_CHECK_MS = 1000;
// A client run that could not start or did not complete.
constexpr int RUN_NOT_COMPLETED = 3;

// The server workers (one per benchmark) that can still serve clients.
std::atomic<int> serving_workers{0};

void run_worker(void* body) { reinterpret_cast<void (*)()>(body)(); }

// A server worker returns only when its benchmark can serve no one (its
// error line is out). When none is left the process ends with status 1, so
// that a service manager sees the failure instead of an idle process.
void run_server_worker(void* body) {
  run_worker(body);
  if (serving_workers.fetch_sub(1) == 1) {
    std::fflush(stdout);
    exit_now(1);
  }
}

int start_worker(void (*body)()) {
  return start_detached_thread(run_worker, reinterpret_cast<void*>(body), THREAD_STACK_SIZE);
}

int start_server_worker(void (*body)()) {
  return start_detached_thread(run_server_worker, reinterpret_cast<void*>(body),
                               THREAD_STACK_SIZE);
}

int cannot_start_thread() {
  std::puts("Cannot create additional thread.");
  std::fflush(stdout);
  return 2;
}

int resolve_addresses(int argc, char* argv[], const CommandLine& line) {
  if (line.local_host != nullptr && resolve_host(line.local_host, &settings.local_address) != 0)
    return 1;
  if (settings.is_server) return -1;
  if (line.operand_index == argc) return show_usage(settings.tcp_port);
  if (resolve_host(argv[line.operand_index], &settings.server_address) != 0) return 1;
  return -1;
}

[[noreturn]] void run_server() {
  std::printf("\n");
  serving_workers = (settings.use_tcp ? 1 : 0) + (settings.use_udp ? 1 : 0);
  bool started = true;
  if (settings.use_tcp) started = start_server_worker(tcp_server_thread) == 0;
  if (started && settings.use_udp) {
    // The UDP benchmark is served by its control server, which serves no
    // one until the receiver has bound the datagram socket, and ends when
    // the receiver cannot.
    started = start_worker(udp_receiver_thread) == 0 &&
              start_server_worker(udp_control_thread) == 0;
  }
  if (!started) exit_now(cannot_start_thread());
  for (;;) sleep_ms(ONE_DAY_MS);
}

// Starts the datagram receiver and waits until its socket is bound.
// Returns -1 to go on, or the exit status when the receiver cannot run.
int start_udp_receiver() {
  if (start_worker(udp_receiver_thread) != 0) return cannot_start_thread();
  // The receiver has printed why it could not bind; nothing can be
  // measured without its socket.
  if (!wait_for_receiver(READY_CHECK_MS)) return 1;
  return -1;
}

int run_client() {
  if (settings.use_tcp && settings.use_udp) return show_usage(settings.tcp_port);
  int result = 0;
  if (settings.use_tcp) {
    result = run_tcp_client();
  } else if (settings.use_udp) {
    const int status = start_udp_receiver();
    if (status >= 0) return status;
    result = run_udp_client();
  }
  std::printf("\n");
  return result == 0 ? 0 : RUN_NOT_COMPLETED;
}

}  // namespace

void on_interrupt(int) { exit_now(0); }

int run_program(int argc, char* argv[]) {
  // Each line shows as it happens even when output goes to a pipe or a
  // file: the interrupt ends a server without flushing anything.
  line_buffer_output();
  // A send to a peer that has gone must fail with an error, not kill us.
  ignore_broken_pipe();

  print_banner();
  if (argc < 2) return show_usage(settings.tcp_port);

  CommandLine line;
  if (scan_options(argc, argv, &settings, &line) >= 0) return show_usage(settings.tcp_port);
  // The scan stops at a client's server name: say what it left unread, in
  // the form of the scanner's own diagnostics.
  const std::string unread = arguments_after_name(argc, argv, line.operand_index);
  if (!settings.is_server && !unread.empty()) {
    std::fprintf(stderr, "%s: ignoring arguments after the server name: %s (options go before it)\n",
                 argv[0], unread.c_str());
  }

  if (settings.use_tcp || settings.use_udp) {
    if (sock_init() != 0) {
      report_socket_error("sock_init()");
      return 1;
    }
    const int status = resolve_addresses(argc, argv, line);
    if (status >= 0) return status;
  }

  install_interrupt_handler(on_interrupt);
  if (settings.is_server) run_server();
  return run_client();
}
