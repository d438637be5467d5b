#include "tools/cfgstamp/cfgstamp.h"

#include <iostream>

#if !defined(_WIN32)
#include <csignal>
#endif

int main(int argc, char** argv) {
#if !defined(_WIN32)
    // Past a file size limit a write fails and the save says so, instead of
    // the signal ending the tool.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    return run_cfgstamp(argc, argv, std::cout);
}
