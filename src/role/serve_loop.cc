// The serve loop and the command dispatch.
#include "role/serve_loop.h"

#include "net/control_message.h"
#include "net/sockets.h"
#include "net/test_buffer.h"
#include "net/transfer.h"

bool set_up_server(Reporter& out, int32_t port, uint32_t address, const char* socket_label,
                   const char* bind_label, TestBuffer* buffer, SocketOwner* listener) {
  *buffer = make_test_buffer();
  if (!*buffer) {
    out.no_memory();
    return false;
  }
  Outcome why;
  listener->reset(open_listener(port, address, socket_label, bind_label, &why));
  if (!listener->valid()) out.error_line(why);
  return listener->valid();
}

void serve_clients(SocketHandle listener, Reporter& out, const ServerTexts& texts,
                   const Timing& timing,
                   const std::function<void(SocketHandle connection, uint32_t peer_address)>& serve) {
  for (;;) {
    out.listening(texts.listening);
    SocketHandle accepted = INVALID_SOCKET_HANDLE;
    uint32_t peer_address = 0;
    const Outcome waited =
        accept_next(listener, timing.accept_wait_seconds, timing.silence_seconds, &accepted, &peer_address);
    if (waited.ending == Ending::Failed) {
      out.error_line(waited);
      return;
    }
    if (!waited.moved()) continue;  // nobody came in time, or the accept failed
    SocketOwner connection(accepted);
    out.connected(texts.protocol);
    serve(connection.get(), peer_address);
    out.server_done();
  }
}

void obey_commands(SocketHandle connection, Reporter& out, const Command* commands, int count) {
  for (;;) {
    ControlMessage message;
    const Outcome received = recv_message(connection, &message);
    if (!received.moved()) {
      out.early_end(received, "");
      return;
    }
    const Command* command = nullptr;
    for (int i = 0; i < count; ++i) {
      if (commands[i].code == message.command) command = &commands[i];
    }
    if (command == nullptr) return;  // CMD_END and anything unknown
    if (command->largest_size != 0 &&
        !(valid_block_size(message.value) && message.value <= command->largest_size)) {
      out.invalid_size(message.value);
      return;
    }
    if (!command->handle(message.value)) return;
  }
}
