#pragma once
// The flash journal: what a flash of one target would lose if it stopped
// between its erase and the end of programming, namely the bytes of the
// erased sectors that the image leaves out. They go to a file before the
// erase and stay there until they are programmed back and checked; the next
// flash of the same target (or "flash --restore") programs them back first.
//
// The file: "TVXJ", a format version, the device name, the blocks (start,
// size, bytes) and a CRC-32 of all of it, little-endian; written whole into a
// new file that replaces the old one in one rename, so it is never half there.
#include <cstdint>
#include <string>
#include <vector>

#include "probehost/image/image.h"

namespace probehost {

// The folder probehost keeps such state in: $PROBEHOST_STATE_DIR when set,
// else $XDG_STATE_HOME/probehost, else ~/.local/state/probehost; on Windows
// %LOCALAPPDATA%\probehost. Empty when none of them can be told.
std::string state_dir();

// The journal file of one target: `dir`/`key`.journal, the key made of
// letters, digits, '-' and '_' only (anything else becomes '_').
class FlashJournal {
  public:
    FlashJournal() = default;
    FlashJournal(const std::string& dir, const std::string& key);

    // False for a journal without a place (no state folder could be told).
    bool placed() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    bool exists() const;

    // Writes the blocks for `device` (the folder is made when missing);
    // false with the reason.
    bool save(const std::string& device, const std::vector<ImageBlock>& blocks,
              std::string& error) const;
    // Reads the journal; false with the reason for a file that cannot be
    // read or is not a whole journal.
    bool load(std::string& device, std::vector<ImageBlock>& blocks, std::string& error) const;
    // Deletes the file; false with the reason when it stays.
    bool remove(std::string& error) const;

  private:
    std::string dir_;
    std::string path_;
};

// Bytes of `blocks` that no block of `cover` holds (both ascending, merged).
std::vector<ImageBlock> outside_of(const std::vector<ImageBlock>& blocks,
                                   const std::vector<ImageBlock>& cover);

} // namespace probehost
