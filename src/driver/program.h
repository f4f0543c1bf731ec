// The driver: start-up in order, then the server or the client role.
// Runs in the main thread only.
#ifndef THROVA_DRIVER_PROGRAM_H
#define THROVA_DRIVER_PROGRAM_H

namespace throva {

// Runs THROVA with the given command line and returns the exit status:
// 0 after a client run that completed, 3 after one that could not connect,
// did not complete or left a direction unmeasured, 1 for usage and start-up
// failures, 2 when a worker thread cannot be started. A server never
// returns: it ends on SIGINT (status 0), or with status 1 once none of its
// benchmarks can serve.
int run_program(int argc, char* argv[]);

// The interrupt handler: ends the process at once with status 0.
void on_interrupt(int signal_number);

}  // namespace throva

#endif
