// The UDP benchmark's client side: run_udp_client runs in the main thread
// once the datagram receiver has bound its socket, on the driver's report;
// it sends through that socket and resets and reads the receiver's tally.
// Returns 0 when the run completed (every size's line printed, every phase
// ended by its count), -1 when it could not start, did not complete or left
// a direction unmeasured.
#ifndef THROVA_UDP_UDP_CLIENT_H
#define THROVA_UDP_UDP_CLIENT_H

#include "report/client_report.h"
#include "settings/settings.h"
#include "udp/datagram_receiver.h"

namespace throva {

int run_udp_client(const BenchmarkSettings& settings, DatagramReceiver& receiver,
                   ClientReport& out);

}  // namespace throva

#endif
