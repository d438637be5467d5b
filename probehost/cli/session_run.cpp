#include "probehost/cli/session_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/console.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "probehost/base/status.h"
#include "probehost/commands/commands.h"
#include "probehost/session/session.h"
#include "probehost/session/sim_layout.h"
#include "probehost/session/timing.h"
#include "probehost/session/usb_probes.h"

namespace probehost {

namespace {

Stopwatch make_stopwatch(const SimLayout* sim) {
    Stopwatch w;
    if (sim && sim->has_modelled_time()) {
        w.now_us = [sim] { return sim->modelled_us(); };
        w.modelled = true;
    } else {
        const auto start = std::chrono::steady_clock::now();
        w.now_us = [start] {
            return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
        };
    }
    return w;
}

// The driver calls --timing names within a span.
const char* init_part(uint32_t code) {
    switch (code) {
    case AG_INIT_FLASH_ERASE:
        return "erase";
    case AG_INIT_FLASH_DOWNLOAD:
        return "program";
    case AG_INIT_FLASH_VERIFY:
        return "verify";
    case AG_INIT_RESET:
        return "reset";
    default:
        return nullptr;
    }
}

// The flash journal of the target this session connects to. A bench keeping
// its flash in a file is a target of its own per file; a bench without one
// loses its flash with the session, and its journal goes with the bench's
// folder. A probe on USB is the one probe the adapter library opens.
FlashJournal journal_of(const Arguments& args, const SimLayout& sim, const std::string& device) {
    if (args.sim_board.empty()) return FlashJournal(state_dir(), device + "-usb");
    const char* flash_file = std::getenv("PROBESIM_FLASH_FILE");
    if (!flash_file || !*flash_file) return FlashJournal(sim.dir(), device);
    std::error_code ec;
    const std::string path = std::filesystem::weakly_canonical(flash_file, ec).string();
    // FNV-1a of the flash file's path tells benches apart.
    uint32_t hash = 2166136261u;
    for (char c : ec ? std::string(flash_file) : path)
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    return FlashJournal(state_dir(), plat::format_text("%s-bench-%08x", device.c_str(), hash));
}

// No connection: the message (and under --json its object) and
// EXIT_CONNECT_FAILED; `advice`, when given, on a line of its own.
int connect_failed(const std::string& message, const std::string& advice = "") {
    out::begin("connect", {});
    out::error(message);
    if (!advice.empty()) out::error(advice);
    out::end(EXIT_CONNECT_FAILED);
    return EXIT_CONNECT_FAILED;
}

} // namespace

int run_session(const Arguments& args) {
    // From here an interrupt stops the session through its normal end.
    plat::catch_interrupts("probehost: interrupted again: exiting at once; the target and its "
                           "flash may be left in the middle of an operation\n");
    Symbols symbols;
    if (!args.symbols.empty()) {
        Image image;
        std::string error;
        if (!load_image(args.symbols, std::nullopt, image, error)) return usage_error(error);
        if (image.symbols.empty()) return usage_error(args.symbols + " holds no symbols");
        symbols.add(image.symbols);
    }
    if (const int status = check_options(args); status != EXIT_OK) return status;

    SimLayout sim;
    std::string driver_dir = args.driver_dir.empty() ? plat::program_dir() : args.driver_dir;
    std::string device = args.device;
    std::string error;
    if (!args.sim_board.empty()) {
        if (!args.driver_dir.empty())
            return usage_error("--sim lays out its own driver directory; drop --driver-dir");
        if (!sim.create(plat::program_dir(), args.sim_board, error))
            return connect_failed("--sim: " + error);
        driver_dir = sim.dir();
        if (device.empty()) device = SimLayout::device_of(args.sim_board);
    }
    if (device.empty()) return usage_error("give the device with --device NAME");

    const SimLayout* bench = args.sim_board.empty() ? nullptr : &sim;
    const Stopwatch stopwatch = make_stopwatch(bench);
    std::FILE* chatter = out::verbosity() == Verbosity::quiet ? nullptr : out::chatter_stream();
    Progress progress(chatter, chatter && plat::is_terminal(chatter));
    if (args.progress) progress.set_style(*args.progress);
    progress.set_clock(stopwatch);
    // Outlives the session, whose last driver calls it may still see.
    std::optional<Timing> timing;
    HostSession session(progress);
    if (!session.load(driver_dir, error)) return connect_failed(error);
    if (args.timing) {
        std::function<LinkCounts()> counts;
        if (bench && bench->has_modelled_time()) counts = [bench] { return bench->link_counts(); };
        timing.emplace(stopwatch.now_us, counts, stopwatch.modelled);
        session.watch_init_calls([&timing](uint32_t code, bool done) {
            if (const char* part = init_part(code)) {
                if (done)
                    timing->part_end();
                else
                    timing->part_begin(part);
            }
        });
        timing->begin("connect");
    }

    // The device and the settings as the driver's connect will read them:
    // a setting it refuses is the user's to mend, before anything is done.
    const std::string options = option_text(args);
    out::detail("options: %s", options.c_str());
    TargetMap map;
    MapFailure failure;
    if (!read_target_map(session.driver_path(), device, options, map, error, &failure))
        return failure == MapFailure::setting ? usage_error("--options: " + error)
                                              : connect_failed(error);
    if (!check_probe_clock(map.clock_hz, error)) return usage_error("--options: " + error);

    // The probe a failure is told of: the one asked for, else the one the
    // adapter library opens.
    const bool on_usb = args.sim_board.empty() && usb_probes_known();
    const ProbePlace probe = on_usb ? session_probe(args.probe) : ProbePlace{};
    sim.mark("connect");
    if (!session.connect(device, options, error)) {
        const std::string reason = session.error_text();
        session.disconnect();
        // The adapter library only knows it found no probe to open; the bus
        // tells why.
        const std::string why = on_usb ? explain_no_probe(args.probe) : "";
        return connect_failed(error + (reason.empty() ? "" : ": " + reason), why);
    }
    out::info("connected to %s, pc %s", device.c_str(), symbols.describe(session.pc()).c_str());
    for (const MemoryRegion& r : map.regions)
        out::detail("memory: %-6s %s %s", r.kind == MemoryRegion::Kind::flash ? "flash"
                                          : r.kind == MemoryRegion::Kind::ram ? "RAM"
                                                                               : "other",
                    range_text({r.start, r.end()}).c_str(), r.name.c_str());
    out::begin("connect", {});
    out::field("device", JsonValue::string(device));
    out::field("pc", JsonValue::number(session.pc()));
    out::end(EXIT_OK);

    Target target(session, symbols, map, stopwatch);
    target.set_journal(journal_of(args, sim, device));
    Commands commands(target, args.run_timeout_s);
    commands.set_run_after_download(args.run_after_download);
    // A clock or reset kind set during the session: connect again with the
    // options so far and the new one, which wins.
    std::string session_options = options;
    target.set_reconnect([&](const std::string& option, std::string& reason) {
        const std::string more = session_options + " " + option;
        session.disconnect();
        TargetMap new_map;
        if (!session.connect(device, more, reason)) return false;
        if (!read_target_map(session.driver_path(), device, more, new_map, reason)) return false;
        map = std::move(new_map);
        session_options = more;
        return true;
    });
    int status = EXIT_OK;
    for (size_t i = 0; i < args.commands.size(); ++i) {
        std::fflush(stdout);
        if (const int signal = plat::interrupt_signal()) {
            status = commands.interrupted(signal, i ? args.commands[i - 1][0] : "connect",
                                          EXIT_OK);
            break;
        }
        sim.mark("command " + std::to_string(i + 1) + " " + args.commands[i][0]);
        const Words& words = args.commands[i];
        std::string line;
        for (const std::string& w : words)
            line += (line.empty() ? "" : " ") + w;
        out::detail("> %s", line.c_str());
        if (timing) timing->begin(words[0]);
        status = commands.run(words);
        if (const int signal = plat::interrupt_signal()) {
            status = commands.interrupted(signal, words[0], status);
            break;
        }
        if (status != EXIT_OK) {
            if (const std::string lost = lost_probe(probe); !lost.empty())
                std::fprintf(stderr, "probehost: %s\n", lost.c_str());
            break;
        }
    }
    std::fflush(stdout);
    sim.mark("disconnect");
    if (timing) timing->begin("disconnect");
    commands.end_session();
    out::info("disconnected");
    if (timing) {
        timing->end();
        session.watch_init_calls({});
        // Asked for by name: shown under -q too.
        for (const std::string& line : timing->lines())
            std::fprintf(out::chatter_stream(), "%s\n", line.c_str());
    }
    return status;
}

} // namespace probehost
