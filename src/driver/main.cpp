/*
 * Runs the converter's kervo::run inside the shared process wrapper.
 */
#include "driver/program.h"
#include "driver/run.h"

int main(int argc, char** argv) { return kervo::program_main(argc, argv, kervo::run); }
