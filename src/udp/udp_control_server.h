// The UDP benchmark's server side: udp_control_thread (declared in
// driver/roles.h) answers one TCP control connection at a time. It resets
// and reads the receiver's tally and sends its datagrams through the
// receiver's `udp_socket`; it shares `stop_flag` with the TCP server.
#ifndef THROVA_UDP_UDP_CONTROL_SERVER_H
#define THROVA_UDP_UDP_CONTROL_SERVER_H

#include "driver/roles.h"

#endif
