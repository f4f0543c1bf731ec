// The clients' loop over the block sizes.
#include "role/size_loop.h"

#include "net/control_message.h"
#include "net/sockets.h"
#include "net/transfer.h"

bool measure_sizes(const ClientPlan& plan, const std::vector<int32_t>& sizes, const Timing& timing,
                   Reporter& out, const std::function<SizeResult(SocketHandle, int32_t)>& measure) {
  Outcome why;
  SocketOwner control(connect_to_server(plan.server_address, plan.port, plan.local_address,
                                        timing.silence_seconds, &why));
  if (!control.valid()) {
    out.error_line(why);
    return false;
  }
  out.client_connected(plan.protocol);

  bool completed = true;
  for (int32_t size : sizes) {
    const SizeResult result = measure(control.get(), size);
    if (result != SizeResult::Measured) completed = false;
    if (result == SizeResult::RunOver) break;
  }
  // The end goes out however the run went; a failed send says so.
  out.early_end(send_message(control.get(), CMD_END, 0), "");
  out.client_done();
  return completed;
}
