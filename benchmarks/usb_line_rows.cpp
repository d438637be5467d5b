// The production line's rows of the flash benchmark: "probehost --probe all
// flash" of a 64 KB image on four emulated probes on the emulated USB bus
// (usbemu: the real adapter library, libusb and usbfs, a bench behind each
// probe). The probes work side by side, each on its own link and clock, so
// the run's modelled time is that of the slowest probe, where one probe after
// another would take the sum; the host's CPU time per probe (each probe's
// probehost, as the production line reports it) tells whether the host keeps
// up with them.
#include "benchmarks/usb_line_rows.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/console.h"
#include "tests/common/random_bytes.h"
#include "tests/common/temp_dir.h"

namespace {

constexpr uint32_t IMAGE_SIZE = 64 * 1024;
constexpr unsigned IMAGE_SEED = 27;
constexpr int PROBES = 4;
constexpr const char* BOARD = "lm3s6965";
constexpr const char* DEVICE = "LM3S6965";
// usbemu's status when umockdev cannot run here.
constexpr int CANNOT_RUN = 77;

struct ProbeFigures {
    double modelled_s = -1;
    double cpu_s = -1;
    double wall_s = -1;
};

} // namespace

bool usb_line_rows(const std::string& usbemu, const std::string& probehost) {
    TempDir dir("flash_benchmark_line");
    const std::vector<uint8_t> bytes = random_bytes(IMAGE_SIZE, IMAGE_SEED);
    const std::string image = dir.write("image64k.bin", std::string(bytes.begin(), bytes.end()));
    const std::string report = dir.file("report.txt");
    const std::string command = plat::format_text(
        "\"%s\" --probes %d --board %s --report \"%s\" -- \"%s\" --device %s --probe all "
        "flash \"%s\" 0 2>&1",
        usbemu.c_str(), PROBES, BOARD, report.c_str(), probehost.c_str(), DEVICE, image.c_str());

    std::printf("\nProduction line: probehost --probe all flash of 64 KB on %d emulated probes "
                "(%s) through usblink, libusb and usbfs\n",
                PROBES, BOARD);
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    std::string output;
    char line[1024];
    while (std::fgets(line, sizeof line, p))
        output += line;
    const int status = pclose(p);
    if (WIFEXITED(status) && WEXITSTATUS(status) == CANNOT_RUN) {
        std::printf("  not measured: the USB emulation cannot run here:\n%s", output.c_str());
        return true;
    }
    if (status != 0) {
        std::fprintf(stderr, "flash_benchmark: %s failed:\n%s", command.c_str(), output.c_str());
        return false;
    }

    std::map<std::string, ProbeFigures> probes;
    std::istringstream lines(output);
    for (std::string text; std::getline(lines, text);) {
        char serial[32];
        ProbeFigures f;
        if (std::sscanf(text.c_str(), "%31[^:]: ok in %lf s (host CPU %lf s)", serial, &f.wall_s,
                        &f.cpu_s) == 3)
            probes[serial] = f;
    }
    std::ifstream r(report);
    for (std::string text; std::getline(r, text);) {
        char serial[32];
        unsigned long long us = 0;
        const size_t at = text.find("modelled_us=");
        if (at == std::string::npos || std::sscanf(text.c_str(), "%31s", serial) != 1 ||
            std::sscanf(text.c_str() + at, "modelled_us=%llu", &us) != 1)
            continue;
        probes[serial].modelled_s = static_cast<double>(us) / 1e6;
    }

    double slowest = 0, sum = 0, cpu_sum = 0;
    bool complete = probes.size() == PROBES;
    std::printf("%-9s %12s %12s %12s\n", "probe", "modelled s", "host CPU s", "wall s");
    for (const auto& [serial, f] : probes) {
        complete = complete && f.modelled_s >= 0 && f.cpu_s >= 0;
        std::printf("%-9s %12.3f %12.3f %12.3f\n", serial.c_str(), f.modelled_s, f.cpu_s,
                    f.wall_s);
        slowest = std::max(slowest, f.modelled_s);
        sum += f.modelled_s;
        cpu_sum += f.cpu_s;
    }
    if (!complete) {
        std::fprintf(stderr, "flash_benchmark: the production line's figures are incomplete:\n%s",
                     output.c_str());
        return false;
    }
    const double cpu_mean = cpu_sum / PROBES;
    std::printf("whole run, modelled: %.3f s (the slowest probe); one probe after another: "
                "%.3f s\n",
                slowest, sum);
    std::printf("host CPU per probe: %.3f s on average, %.0f%% of the slowest probe's modelled "
                "time\n",
                cpu_mean, slowest > 0 ? 100.0 * cpu_mean / slowest : 0.0);
    return true;
}
