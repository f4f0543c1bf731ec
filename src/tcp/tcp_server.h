// The TCP benchmark's server side: the worker tcp_server_thread serves one
// client connection at a time, for ever. It owns its block buffer, carry-over,
// sockets and report; each of its phases keeps its own time.
#ifndef THROVA_TCP_TCP_SERVER_H
#define THROVA_TCP_TCP_SERVER_H

#include "net/carry_over.h"
#include "net/client_queue.h"
#include "platform/platform.h"
#include "report/server_report.h"
#include "settings/settings.h"

namespace throva {

// The worker: runs in a thread of its own until it cannot serve anyone.
void tcp_server_thread(const BenchmarkSettings& settings);

// Serves one accepted connection with the given block buffer and carry-over
// (emptied first): obeys its control messages until it ends, however it
// ends. With the worker's `queue`, an idle connection, a phase that stands
// still and a connection that has run an honest run's time make way for a
// client that waits.
void serve_tcp_connection(SocketHandle connection, char* buffer, CarryOver* carry,
                          const BenchmarkSettings& settings, ServerReport& out,
                          ClientQueue* queue = nullptr);

}  // namespace throva

#endif
