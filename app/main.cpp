/*
 * Hands the command line to korvalo::start_up and returns its exit code as the program's own.
 */
#include "app/start_up.h"

int main(int argc, char** argv) { return korvalo::start_up(argc, argv); }
