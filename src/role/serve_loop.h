// What the TCP server and the UDP control server share: the loop that
// accepts one client at a time, serves it and listens again, and the
// dispatch of a connection's control messages through a table of commands.
// Each runs in its worker's thread with the worker's own report.
#ifndef THROVA_ROLE_SERVE_LOOP_H
#define THROVA_ROLE_SERVE_LOOP_H

#include <cstdint>
#include <functional>

#include "net/block_buffer.h"
#include "net/carry_over.h"
#include "net/client_queue.h"
#include "net/sockets.h"
#include "platform/platform.h"
#include "report/server_report.h"
#include "settings/timing.h"

namespace throva {

// A server worker's start: its block buffer first and its listening socket
// on port and address second. Returns whether both are there; when not,
// the reason has been reported.
bool set_up_server(Report& out, int32_t port, uint32_t address, Call socket_call, Call bind_call,
                   BlockBuffer* buffer, SocketOwner* listener);

// Prints the listening line, takes the next client from the listener's
// queue (net/client_queue: the clients wait there, fair by address), says
// it is connected, runs `serve(connection, peer_address, queue)`, says
// "Done." and listens again, for ever: it returns only when the wait for
// connections fails (its error line printed). The connection is closed
// after each client. An accept that fails (out of descriptors, say, with a
// client still waiting) is tried again after a pause that doubles up to a
// second, and its error line is printed once per error code for the
// worker's life: a failure that lasts neither spins nor floods the output.
void serve_clients(SocketHandle listener, ServerReport& out, const Timing& timing,
                   const std::function<void(SocketHandle connection, uint32_t peer_address,
                                            ClientQueue& queue)>& serve);

// Where a phase that takes more than one command stands on its connection
// (the UDP server's receiving phase: its announcement opens it, its count
// request closes it). The connection keeps it; its commands look at it.
enum class PhaseState : uint8_t { Closed, Open };

// One command a server obeys: its code, the largest block size its value
// may carry (its value is then a size, 1 to `largest_size`, and any other
// ends the connection with "Invalid packet size"), or 0 when the value is
// not a size; what the phase it begins prints (the report bounds a
// connection's phases and lines by it); the state of the phase it is part
// of while that phase is open, or none when it always begins a phase of its
// own; and what to do. A handler returns whether the connection goes on.
struct Command {
  uint32_t code;
  uint32_t largest_size;
  ServerPhase phase;
  const PhaseState* part_of;
  std::function<bool(uint32_t value)> handle;

  // Whether it comes inside a phase already open rather than beginning one.
  bool continues_phase() const { return part_of != nullptr && *part_of == PhaseState::Open; }
};

// Obeys the connection's control messages through `commands` until the
// client ends (CMD_END, or any command not in the table), a size is
// impossible, the connection has run all its phases, a handler says the
// connection is over, or a message cannot be received (a silent peer said
// so). Phases past the connection's budget of lines run without their
// lines (one line says so).
//
// Each command must arrive whole within `timing.silence_ms` of the wait's
// start (the bound on the time between phases too), or, while a command's
// phase is open (`continues_phase`), by the phase's cut-off: its length and
// overrun after the command that began it (net/deadline.h). Between phases,
// while a client waits in `queue`, the connection is given up after
// `timing.queued_idle_ms`; a connection the queue's watch gave up on says
// why. With a `carry` (the connection's, net/carry_over.h), each message is
// taken from the bytes it holds first.
void obey_commands(SocketHandle connection, ServerReport& out, const Command* commands, int count,
                   const Timing& timing, ClientQueue* queue, CarryOver* carry = nullptr);

}  // namespace throva

#endif
