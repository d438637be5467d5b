#pragma once
// Standard output of the tool; quiet silences all but the few texts that are
// always shown.
#include <ostream>
#include <string>

struct ToolOutput {
    std::ostream& out;
    bool quiet = false;

    void say(const std::string& text) const {
        if (!quiet) out << text;
    }
    void always(const std::string& text) const { out << text; }
};
