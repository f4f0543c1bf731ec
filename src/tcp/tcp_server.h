// The TCP benchmark's server side: tcp_server_thread (declared in
// driver/roles.h) serves one client connection at a time, for ever. It owns
// its test buffer and sockets; it shares only `stop_flag` with other workers.
#ifndef THROVA_TCP_TCP_SERVER_H
#define THROVA_TCP_TCP_SERVER_H

#include "driver/roles.h"

#endif
