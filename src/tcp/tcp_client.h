// The TCP benchmark's client side: run_tcp_client runs in the main thread
// and measures both directions for every block size of the settings, on
// the driver's report.
// Returns 0 when the run completed (every size's line printed, every phase
// ended at its length or by its marked block, and the server still there
// for the end), -1 when it could not start or ended early.
#ifndef THROVA_TCP_TCP_CLIENT_H
#define THROVA_TCP_TCP_CLIENT_H

#include "report/client_report.h"
#include "settings/settings.h"

namespace throva {

int run_tcp_client(const BenchmarkSettings& settings, ClientReport& out);

}  // namespace throva

#endif
