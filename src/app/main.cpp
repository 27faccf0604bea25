/*
 * Entry point: passes the arguments to runApplication and exits with its result.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return zelt::runApplication(argc, argv); }
