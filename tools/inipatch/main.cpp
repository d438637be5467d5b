/*
 * Passes the command line and standard output to run_inipatch and returns its status.
 */
#include "tools/inipatch/inipatch.h"

#include <iostream>

int main(int argc, char** argv) {
    return run_inipatch(argc, argv, std::cout);
}
