/*
 * Runs the kit builder's kit_run inside the shared process wrapper.
 */
#include "driver/kit_run.h"
#include "driver/program.h"

int main(int argc, char** argv) { return kervo::program_main(argc, argv, kervo::kit::kit_run); }
