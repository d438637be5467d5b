/*
 * Hands the command line, standard streams and default environment to run_fwflip.
 */
#include "tools/fwflip/fwflip.h"

#include <iostream>

int main(int argc, char** argv) {
    return run_fwflip(argc, argv, std::cout, std::cin, default_fwflip_env());
}
