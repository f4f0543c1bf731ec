// The role entry points the driver starts. The three *_thread procedures run
// as worker threads; the two run_* procedures run in the main thread. Each
// reads the process-wide settings and returns when its role is over.
#ifndef THROVA_DRIVER_ROLES_H
#define THROVA_DRIVER_ROLES_H

void tcp_server_thread();
void udp_receiver_thread();
void udp_control_thread();
void run_tcp_client();
void run_udp_client();

#endif
