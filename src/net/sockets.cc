// Socket set-up helpers.
#include "net/sockets.h"

#include "net/control_message.h"
#include "net/deadline.h"

namespace throva {

namespace {

// The failure of `step`, read at once, with the socket it leaves closed.
SocketHandle fail(Call step, SocketHandle opened, Outcome* why) {
  *why = outcome::failed(last_socket_error(), step);
  close_socket(opened);
  return INVALID_SOCKET_HANDLE;
}

}  // namespace

void set_socket_buffers(SocketHandle s) {
  set_receive_buffer(s, SOCKET_BUFFER_SIZE);
  set_send_buffer(s, SOCKET_BUFFER_SIZE);
}

SocketHandle open_listener(int32_t port, uint32_t address, Call socket_call, Call bind_call,
                           Outcome* why) {
  const SocketHandle s = open_stream_socket();
  if (s == INVALID_SOCKET_HANDLE) return fail(socket_call, s, why);
  set_socket_buffers(s);
  // A restarted server binds its port at once, though the connections it
  // closed last still wait in TIME-WAIT. Failure is harmless: bind says.
  reuse_listening_address(s);
  if (bind_socket(s, address, port_bits(port)) != 0) return fail(bind_call, s, why);
  if (listen_socket(s, LISTEN_BACKLOG) != 0) return fail(Call::Listen, s, why);
  return s;
}

Outcome accept_next(SocketHandle listener, int64_t wait_ms, int64_t silence_ms,
                    SocketHandle* connection, uint32_t* peer_address) {
  const int ready = wait_readable_ms(listener, wait_ms);
  if (ready < 0) return outcome::failed(last_socket_error(), Call::Select);
  if (ready == 0) return outcome::ended(Ending::Short);
  uint16_t peer_port = 0;
  const SocketHandle c = accept_socket(listener, peer_address, &peer_port);
  if (c == INVALID_SOCKET_HANDLE)
    return Outcome{Ending::Short, 0, last_socket_error(), Call::Accept};
  set_socket_buffers(c);
  keep_silence_limit(c, silence_ms);
  *connection = c;
  return outcome::moved(0);
}

SocketHandle connect_to_server(uint32_t address, int32_t port, uint32_t local_address,
                               int64_t silence_ms, Outcome* why) {
  const SocketHandle s = open_stream_socket();
  if (s == INVALID_SOCKET_HANDLE) return fail(Call::Socket, s, why);
  set_socket_buffers(s);
  keep_silence_limit(s, silence_ms);
  if (local_address != 0 && bind_socket(s, local_address, 0) != 0) return fail(Call::Bind, s, why);
  if (connect_socket(s, address, port_bits(port)) != 0) return fail(Call::Connect, s, why);
  return s;
}

}  // namespace throva
