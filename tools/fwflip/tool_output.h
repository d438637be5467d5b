#pragma once
// The tool's progress output, which quiet silences; the few texts that are
// always shown go to the stream directly.
#include <ostream>
#include <string>

struct ToolOutput {
    std::ostream& out;
    bool quiet = false;

    void say(const std::string& text) const {
        if (!quiet) out << text;
    }
};
