#pragma once
// The connected target as the commands and the GDB server both use it:
// memory through the driver, breakpoint records, resets, a new connect with
// one more option, and the flash flow (erase, program, verify) with the
// integrity rules of "flash".
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "probehost/base/progress.h"
#include "probehost/base/status.h"
#include "probehost/base/stopwatch.h"
#include "probehost/base/words.h"
#include "probehost/image/image.h"
#include "probehost/session/session.h"
#include "probehost/session/target_map.h"
#include "probehost/session/target_run.h"
#include "probehost/target/journal.h"
#include "probehost/target/points.h"

namespace probehost {

class CoreDebug;

// Reset kinds by name and the driver's option for each ("hw" -> "--reset=0");
// null for a name that is none of them.
const char* reset_option(const std::string& name);

// The probe's firmware runs SWD at 10 kHz to 10 MHz.
constexpr uint32_t PROBE_CLOCK_MIN_HZ = 10000;
constexpr uint32_t PROBE_CLOCK_MAX_HZ = 10000000;
// False, with the message, for a clock outside that range.
bool check_probe_clock(uint32_t hz, std::string& error);

// Bytes a command reads through one driver call: enough for the driver to
// fill its exchanges with the probe.
inline constexpr uint32_t READ_CHUNK = 0x8000;

class Target {
  public:
    Target(HostSession& session, Symbols& symbols, const TargetMap& map, Stopwatch stopwatch);
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    HostSession& session() { return session_; }
    const TargetMap& map() const { return map_; }
    Symbols& symbols() { return symbols_; }
    const Stopwatch& stopwatch() const { return stopwatch_; }
    // The run that "go" starts and the GDB server's continue uses.
    TargetRun& run() { return run_; }
    // The debug registers the driver's register block does not reach: the
    // FPU, vector catch, the cause of a halt.
    CoreDebug& core_debug() { return *core_debug_; }

    // Target memory through the driver, in pieces of one driver call; false
    // when the driver reported a failure. A read of more than one piece with
    // a `progress` label shows its progress under that label.
    bool read_memory(uint32_t address, uint8_t* buffer, uint32_t length,
                     const char* progress = nullptr);
    bool write_memory(uint32_t address, const uint8_t* buffer, uint32_t length);
    uint32_t read_pc();
    // One 32-bit word; false when the driver failed or ended the session.
    bool read_word(uint32_t address, uint32_t& value);
    bool write_word(uint32_t address, uint32_t value);

    // False, after saying which part, when [address, address + length) is not
    // all memory that can be read (or written: RAM or a register block, not
    // flash).
    bool check_readable(const char* what, uint32_t address, uint32_t length);
    bool check_writable(const char* what, uint32_t address, uint32_t length);

    // An execution breakpoint through the driver's list; null when the driver
    // refuses it (all comparators in use, or no code there).
    agdi_bp* place_breakpoint(uint32_t address);
    // A data watchpoint of `length` bytes (access BP_ACCESS_*); null when the
    // driver refuses it.
    agdi_bp* place_watchpoint(uint32_t address, uint32_t length, uint16_t access);
    // Takes a record of the two above out of the driver and the host list.
    void remove_breakpoint(agdi_bp* bp);
    // The commands' breakpoints and watchpoints by number.
    Points& points() { return points_; }

    // Starts the core as run().start does, with the record of why it stops
    // cleared first (the Debug Fault Status Register keeps its bits until
    // they are written back, the DWT its MATCHED bits until they are read).
    void start_run(uint32_t code, uint32_t address = 0);
    // Why the core halted since start_run, read from the target: call it once
    // the run has ended. `until` is the address of a run-to. False when the
    // driver failed to read it (its message says why).
    bool read_stop(std::optional<uint32_t> until, Stop& stop);

    // Connects again with one more driver option (after the session's own,
    // so it wins); false with a message. The target is reset and halts.
    using Reconnect = std::function<bool(const std::string& option, std::string& error)>;
    void set_reconnect(Reconnect reconnect) { reconnect_ = std::move(reconnect); }
    bool reconnect(const std::string& option, std::string& error);
    // The probe's SWD clock through a new connect; false with a message for
    // a clock out of the probe's range or a failed connect.
    bool set_clock(uint32_t hz, std::string& error);

    // The driver's reset; the core then halts at the reset vector or runs.
    // `what` names the command in a failure's message. An exit status.
    int reset(const std::string& what, bool halt);

    // Programs the flash part of `blocks` (sorted, merged) with the integrity
    // rules of "flash" (the rest of touched sectors kept, unchanged sectors
    // left alone), writes the RAM part, verifies unless `verify` is false,
    // reports and resets the target, which halts. `what` starts the lines
    // ("flash"). The journal (journal.h): bytes an interrupted flash of this
    // target kept are programmed back with these blocks (the blocks win where
    // they hold other bytes); the bytes this flash keeps are saved there
    // before the erase, and the file goes once they are back. Empty blocks
    // with a journal program back only what it keeps. An exit status.
    int program(const char* what, const std::vector<ImageBlock>& blocks, bool verify,
                bool read_back);
    // Compares the blocks with the target: the flash part by the driver's
    // verify (checks computed on the target), RAM and what that cannot check
    // by reading back; `read_back` reads everything back. An exit status.
    int verify(const char* what, const std::vector<ImageBlock>& blocks, bool read_back);
    // Erases every algorithm's whole device. An exit status.
    int erase_all(const char* what);
    // Erases the sectors holding any byte of `wanted`, which must be flash
    // and needs the sector erase mode. An exit status.
    int erase_sectors(const char* what, const Range& wanted);

    // Where the flash journal of this target lives; without one, a flash that
    // keeps bytes is refused.
    void set_journal(FlashJournal journal) { journal_ = std::move(journal); }
    const FlashJournal& journal() const { return journal_; }

    // The program has run, or RAM or registers were written, since the last
    // reset: the check on the target would overwrite what it has in RAM.
    bool program_ran() const { return program_ran_; }
    void note_program_ran() { program_ran_ = true; }

    // The failure of a driver call, with the driver's message when it gave
    // one; EXIT_COMMAND_FAILED.
    int driver_failed(const std::string& what);

  private:
    // Reads every block back and compares; EXIT_OK when all match.
    int compare(const char* what, const std::vector<ImageBlock>& blocks);
    // Adds to `flash` what the touched sectors hold outside the image, so an
    // erase of those sectors loses nothing; `kept` gets those bytes alone.
    // False after a failed read.
    bool keep_sectors(std::vector<ImageBlock>& flash, std::vector<ImageBlock>& kept);
    // What the journal of an interrupted flash keeps outside `image`, checked
    // against the chip; false (after saying why) for a journal that cannot be
    // read, is of another device, or does not fit what the chip holds.
    bool take_journal(const char* what, const std::vector<ImageBlock>& image,
                      std::vector<ImageBlock>& restored);
    // After a failed erase or download: what state the flash is in, and where
    // its kept bytes are.
    void report_interrupted(const char* what, const std::vector<ImageBlock>& programmed,
                            const std::vector<Progress::Started>& erase_jobs, bool had_journal,
                            bool saved);
    uint8_t erased_value_at(uint32_t address) const;
    // ", N of M sectors unchanged" for the final flash line, from the erase
    // jobs the driver started for these blocks; `all` when none changed.
    std::string unchanged_sectors(const std::vector<ImageBlock>& flash,
                                  const std::vector<Progress::Started>& erase_jobs, bool& all);

    HostSession& session_;
    Symbols& symbols_;
    const TargetMap& map_;
    Stopwatch stopwatch_;
    TargetRun run_;
    std::unique_ptr<CoreDebug> core_debug_;
    Reconnect reconnect_;
    FlashJournal journal_;
    Points points_;
    bool program_ran_ = false;
};

// An error line and EXIT_COMMAND_FAILED.
int fail(const std::string& message);

} // namespace probehost
