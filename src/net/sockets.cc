// Socket set-up helpers.
#include "net/sockets.h"

#include <cstdio>

#include "net/control_message.h"
#include "settings/report.h"

int peer_silence_seconds = 60;

void set_socket_buffers(SocketHandle s) {
  set_receive_buffer(s, SOCKET_BUFFER_SIZE);
  set_send_buffer(s, SOCKET_BUFFER_SIZE);
}

SocketHandle open_listener(int32_t port, uint32_t address, const char* socket_label,
                           const char* bind_label) {
  const SocketHandle s = open_stream_socket();
  if (s == INVALID_SOCKET_HANDLE) {
    report_socket_error(socket_label);
    return INVALID_SOCKET_HANDLE;
  }
  set_socket_buffers(s);
  // A restarted server binds its port at once, though the connections it
  // closed last still wait in TIME-WAIT. Failure is harmless: bind says.
  reuse_listening_address(s);
  if (bind_socket(s, address, port_bits(port)) != 0) {
    report_socket_error(bind_label);
    close_socket(s);
    return INVALID_SOCKET_HANDLE;
  }
  if (listen_socket(s, LISTEN_BACKLOG) != 0) {
    report_socket_error("listen()");
    close_socket(s);
    return INVALID_SOCKET_HANDLE;
  }
  return s;
}

SocketHandle accept_next(SocketHandle listener, const char* listening_line,
                         uint32_t* peer_address) {
  for (;;) {
    std::printf("%s\n", listening_line);
    std::fflush(stdout);
    const int ready = wait_readable(listener, ACCEPT_WAIT_SECONDS);
    if (ready < 0) {
      report_socket_error("select()");
      return INVALID_SOCKET_HANDLE;
    }
    if (ready == 0) continue;
    uint16_t peer_port = 0;
    const SocketHandle c = accept_socket(listener, peer_address, &peer_port);
    if (c == INVALID_SOCKET_HANDLE) continue;
    set_socket_buffers(c);
    set_silence_limit(c, peer_silence_seconds);
    return c;
  }
}

SocketHandle connect_to_server(uint32_t address, int32_t port, uint32_t local_address) {
  const SocketHandle s = open_stream_socket();
  if (s == INVALID_SOCKET_HANDLE) {
    report_socket_error("socket()");
    return INVALID_SOCKET_HANDLE;
  }
  set_socket_buffers(s);
  set_silence_limit(s, peer_silence_seconds);
  if (local_address != 0 && bind_socket(s, local_address, 0) != 0) {
    report_socket_error("bind()");
    close_socket(s);
    return INVALID_SOCKET_HANDLE;
  }
  if (connect_socket(s, address, port_bits(port)) != 0) {
    report_socket_error("connect()");
    close_socket(s);
    return INVALID_SOCKET_HANDLE;
  }
  return s;
}
