// The TCP benchmark's client side: run_tcp_client runs in the main thread
// and measures both directions for every block size of the settings.
#ifndef THROVA_TCP_TCP_CLIENT_H
#define THROVA_TCP_TCP_CLIENT_H

void run_tcp_client();

#endif
