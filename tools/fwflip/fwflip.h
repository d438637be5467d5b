#pragma once
// The firmware switch tool: finds a Stellaris ICDI probe, switches it into DFU
// mode and downloads TI's firmware image or ours through TI's DFU library.
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

struct dfu_api;

struct FwflipEnv {
    std::string program_dir; // where the firmware image files are
    std::string dfu_library; // name or path handed to the library loader
    // A DFU layer built in, used instead of loading the library (where TI's
    // does not exist); null loads `dfu_library`.
    const dfu_api* builtin = nullptr;
    // Pause between two attempts of a device search.
    void (*sleep)(uint32_t ms) = nullptr;
};

// The program directory, the platform's file name of the DFU library (on
// Linux our own layer over libusb instead) and the real sleep.
FwflipEnv default_fwflip_env();

// Runs the tool on a command line; returns the exit code. Reads standard
// input only for the wait before exit.
int run_fwflip(int argc, char** argv, std::ostream& out, std::istream& in, const FwflipEnv& env);
