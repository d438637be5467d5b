// Stands in for the adapter library in the setup entry's tests: loading it
// leaves a marker file, so a test can tell whether anything loaded it.
#include <cstdio>

namespace {

struct LoadMarker {
    LoadMarker() {
        if (std::FILE* f = std::fopen(LOAD_MARKER_PATH, "w")) std::fclose(f);
    }
};

const LoadMarker marker;

} // namespace
