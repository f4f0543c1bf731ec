// The clients' loop over the block sizes.
#include "role/size_loop.h"

#include "net/control_message.h"
#include "net/sockets.h"
#include "net/transfer.h"

namespace throva {

namespace {

// Whether the server has already ended the connection (closed or reset
// it), which a server does only after our CMD_END: a look that does not
// wait. A byte it sent unasked is no hang-up (and is read away, as the run
// is over).
bool server_hung_up(SocketHandle s) {
  if (wait_readable(s, 0) != 1) return false;
  char byte = 0;
  const Outcome r = receive_some(s, &byte, 1);
  return r.ending == Ending::PeerClosed || r.ending == Ending::Failed;
}

}  // namespace

bool measure_sizes(const ClientPlan& plan, const std::vector<int32_t>& sizes, const Timing& timing,
                   ClientReport& out,
                   const std::function<SizeResult(SocketHandle, int32_t)>& measure) {
  Outcome why;
  SocketOwner control(connect_to_server(plan.server_address, plan.port, plan.local_address,
                                        timing.silence_ms, &why));
  if (!control.valid()) {
    out.error_line(why);
    return false;
  }
  out.connected(plan.protocol);

  bool completed = true;
  for (int32_t size : sizes) {
    const SizeResult result = measure(control.get(), size);
    if (result != SizeResult::Measured) completed = false;
    if (result == SizeResult::RunOver) break;
  }
  // Every figure is out, but a server that hung up before the end (while
  // this host was stopped, say) did not see the run through: it did not
  // complete, and there is no one to send the end to.
  if (completed && server_hung_up(control.get())) {
    out.server_hung_up();
    out.done();
    return false;
  }
  // The end goes out however the run went; a failed send says so.
  out.connection_ended(send_message(control.get(), CMD_END, 0));
  out.done();
  return completed;
}

}  // namespace throva
