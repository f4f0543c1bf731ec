// The serve loop and the command dispatch.
#include "role/serve_loop.h"

#include <algorithm>

#include "measure/interval_clock.h"
#include "net/block_buffer.h"
#include "net/control_message.h"
#include "net/deadline.h"
#include "net/sockets.h"
#include "net/transfer.h"
#include "platform/failure_list.h"

namespace throva {

bool set_up_server(Report& out, int32_t port, uint32_t address, Call socket_call, Call bind_call,
                   BlockBuffer* buffer, SocketOwner* listener) {
  *buffer = make_block_buffer();
  if (!*buffer) {
    out.no_memory();
    return false;
  }
  Outcome why;
  listener->reset(open_listener(port, address, socket_call, bind_call, &why));
  if (!listener->valid()) out.error_line(why);
  return listener->valid();
}

namespace {

// The pauses after failed accepts, where the worker accepts itself (the
// queue's thread pauses on its own): the first, doubled after each failure
// in a row up to the longest.
constexpr long ACCEPT_FIRST_PAUSE_MS = 10;
constexpr long ACCEPT_LONGEST_PAUSE_MS = 1000;

}  // namespace

void serve_clients(SocketHandle listener, ServerReport& out, const Timing& timing,
                   const std::function<void(SocketHandle connection, uint32_t peer_address,
                                            ClientQueue& queue)>& serve) {
  ClientQueue queue(listener, timing);
  FailureList accept_failures;  // the codes already reported
  long pause_ms = 0;            // before the next accept after a failed one
  bool listening_said = false;
  for (;;) {
    if (!listening_said) out.listening();
    listening_said = true;
    SocketHandle accepted = INVALID_SOCKET_HANDLE;
    uint32_t peer_address = 0;
    const Outcome waited = queue.take(timing.accept_wait_ms, &accepted, &peer_address);
    if (waited.ending == Ending::Failed) {
      out.error_line(waited);
      return;
    }
    if (waited.call != Call::None) {  // the accept failed; the client may still wait
      const int kinds = accept_failures.kinds;
      accept_failures.add(waited.error, 1);
      if (accept_failures.kinds != kinds) out.error_line(waited);
      if (!queue.threaded()) {
        pause_ms =
            pause_ms == 0 ? ACCEPT_FIRST_PAUSE_MS : std::min(2 * pause_ms, ACCEPT_LONGEST_PAUSE_MS);
        sleep_ms(pause_ms);
      }
      continue;
    }
    if (!waited.moved()) {  // nobody came in time: say again that we listen
      listening_said = false;
      continue;
    }
    pause_ms = 0;
    listening_said = false;
    SocketOwner connection(accepted);
    out.connected();
    queue.serving(connection.get());
    serve(connection.get(), peer_address, queue);
    queue.served();  // before the connection is closed
    out.done();
  }
}

void obey_commands(SocketHandle connection, ServerReport& out, const Command* commands, int count,
                   const Timing& timing, ClientQueue* queue, CarryOver* carry) {
  IntervalClock phase_mark;  // the last phase's: when its command came
  for (;;) {
    bool in_phase = false;
    for (int i = 0; i < count; ++i) {
      if (commands[i].continues_phase()) in_phase = true;
    }
    // Between phases the whole wait has the silence limit, and a client
    // waiting its turn ends it early; a phase's next message has until the
    // phase's cut-off, counted from its mark as the phase's loops count.
    const MessageWait wait =
        in_phase ? MessageWait{wait_until_cut_off(phase_mark.start, timing)}
                 : MessageWait{wait_for(timing.silence_ms, timing), queue, timing.queued_idle_ms};
    ControlMessage message;
    const Outcome received = recv_message_within(connection, &message, wait, carry);
    if (!received.moved()) {
      out.connection_ended(why_ended(queue, received));
      break;
    }
    const Command* command = nullptr;
    for (int i = 0; i < count; ++i) {
      if (commands[i].code == message.command) command = &commands[i];
    }
    if (command == nullptr) break;  // CMD_END and anything unknown
    const bool begins_phase = !command->continues_phase();
    if (begins_phase) mark_start(&phase_mark);
    if (begins_phase && !out.phase_begins(command->phase)) break;
    if (command->largest_size != 0 &&
        !(valid_block_size(message.value) && message.value <= command->largest_size)) {
      out.invalid_size(message.value);
      break;
    }
    if (!command->handle(message.value)) break;
  }
}

}  // namespace throva
