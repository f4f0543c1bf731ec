// What the TCP and the UDP client share: connect, then measure each block
// size in order, then end the run with CMD_END and "Done.". Runs in the
// main thread with the client's report.
#ifndef THROVA_ROLE_SIZE_LOOP_H
#define THROVA_ROLE_SIZE_LOOP_H

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/platform.h"
#include "report/client_report.h"
#include "settings/timing.h"

namespace throva {

// How one block size's line came out.
enum class SizeResult {
  Measured,    // both directions measured
  Incomplete,  // the line is out but a direction was skipped; the run goes on
  RunOver,     // the run cannot go on
};

// Where a client connects: server address and port, and the local address
// to connect from (0: any).
struct ClientPlan {
  Protocol protocol;
  uint32_t server_address;
  int32_t port;
  uint32_t local_address;
};

// Connects (or prints why not and returns false), says the connection is
// established, runs `measure(control, size)` for each size until one ends
// the run, then sends CMD_END (unless the server is known to be gone) and
// prints "Done.". Returns whether every size was measured and the server
// was still there for the end.
bool measure_sizes(const ClientPlan& plan, const std::vector<int32_t>& sizes, const Timing& timing,
                   ClientReport& out,
                   const std::function<SizeResult(SocketHandle, int32_t)>& measure);

}  // namespace throva

#endif
