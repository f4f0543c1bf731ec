// The program's entry point: it only hands off to the driver.
#include "driver/program.h"

int main(int argc, char* argv[]) { return throva::run_program(argc, argv); }
