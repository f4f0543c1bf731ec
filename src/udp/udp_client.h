// The UDP benchmark's client side: run_udp_client runs in the main thread
// once the datagram receiver has bound `udp_socket`; it sends through that
// socket and resets and reads the receiver's tally. Returns 0 when the run
// completed (every size's line printed, every phase ended by its count),
// -1 when it could not start or did not complete.
#ifndef THROVA_UDP_UDP_CLIENT_H
#define THROVA_UDP_UDP_CLIENT_H

int run_udp_client();

#endif
