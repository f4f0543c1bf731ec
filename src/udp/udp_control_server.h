// The UDP benchmark's server side: the worker udp_control_thread answers
// one TCP control connection at a time. It resets and reads the receiver's
// tally and sends its datagrams through the receiver's socket; each of its
// phases keeps its own time. It owns its block buffer, sockets and report.
#ifndef THROVA_UDP_UDP_CONTROL_SERVER_H
#define THROVA_UDP_UDP_CONTROL_SERVER_H

#include <cstdint>

#include "net/client_queue.h"
#include "platform/platform.h"
#include "report/server_report.h"
#include "settings/settings.h"
#include "udp/datagram_receiver.h"

namespace throva {

// The worker: runs in a thread of its own until it cannot serve anyone.
void udp_control_thread(const BenchmarkSettings& settings, DatagramReceiver& receiver);

// Serves one accepted control connection from `peer_address` (datagrams go
// there, at the port the client's own came from, or else at our UDP port)
// with the given block buffer, until it ends, however it ends. With the
// worker's `queue`, an idle connection, a receiving phase whose datagrams
// and count stay away and a connection that has run an honest run's time
// make way for a client that waits.
void serve_udp_connection(SocketHandle connection, char* buffer, uint32_t peer_address,
                          const BenchmarkSettings& settings, DatagramReceiver& receiver,
                          ServerReport& out, ClientQueue* queue = nullptr);

}  // namespace throva

#endif
