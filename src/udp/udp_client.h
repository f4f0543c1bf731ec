// The UDP benchmark's client side: run_udp_client runs in the main thread
// once the datagram receiver has bound `udp_socket`; it sends through that
// socket and resets and reads the receiver's tally.
#ifndef THROVA_UDP_UDP_CLIENT_H
#define THROVA_UDP_UDP_CLIENT_H

void run_udp_client();

#endif
