#include "tools/cfgstamp/cfgstamp.h"

#include <iostream>

int main(int argc, char** argv) {
    return run_cfgstamp(argc, argv, std::cout);
}
