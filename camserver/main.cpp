/*
 * Program entry: passes the arguments to run_camserver and returns its result.
 */
#include "camserver.h"

int main(int argc, char** argv) { return run_camserver(argc, argv); }
