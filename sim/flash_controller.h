#pragma once
// The Stellaris/Tiva flash controller at 0x400FD000 and the System Control
// block at 0x400FE000, as far as flash programming needs them. Program and
// erase change the flash contents when they start; their bits in FMC and FMC2
// read 1 until the modelled operation time has passed, and their FCRIS bits
// appear then.
#include "sim/board.h"
#include "sim/time_model.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace probesim {

// Registers by offset in the flash controller's block (FLASH_CTRL_BASE).
enum : uint32_t {
    FMA = 0x000,
    FMD = 0x004,
    FMC = 0x008,
    FCRIS = 0x00C,
    FCIM = 0x010,
    FCMISC = 0x014,
    FMC2 = 0x020,
    FWBVAL = 0x030,
    FWB0 = 0x100,
    FSIZE = 0xFC0,
    SSIZE = 0xFC4,
};

// Registers by offset in System Control's block (SYSCTL_BASE).
enum : uint32_t {
    DID0 = 0x000,
    DID1 = 0x004,
    DC0 = 0x008,
    FMPRE = 0x130,
    FMPPE = 0x134,
    USECRL = 0x140,
    BOOTCFG = 0x1D0,
    FMPRE0 = 0x200,
    FMPPE0 = 0x400,
};

inline constexpr uint32_t FMC_WRKEY = 0xA4420000;
// Tiva parts: the key when BOOTCFG's KEY bit is 0.
inline constexpr uint32_t FMC_WRKEY_ALT = 0x71D50000;
inline constexpr uint32_t BOOTCFG_KEY = 0x10;
// BOOTCFG as it leaves the factory: NW set, every field erased but DBG0.
inline constexpr uint32_t BOOTCFG_ERASED = 0xFFFFFFFE;
// FMA value that makes FMC COMT commit FMD into BOOTCFG.
inline constexpr uint32_t FMA_COMMIT_BOOTCFG = 0x75100000;
inline constexpr uint32_t FMC_WRITE = 0x1;
inline constexpr uint32_t FMC_ERASE = 0x2;
inline constexpr uint32_t FMC_MERASE = 0x4;
inline constexpr uint32_t FMC_COMT = 0x8;
inline constexpr uint32_t FMC2_WRBUF = 0x1;
inline constexpr uint32_t FCRIS_ARIS = 0x1;
inline constexpr uint32_t FCRIS_PRIS = 0x2;
inline constexpr uint32_t FCRIS_INVDRIS = 0x400;
inline constexpr uint32_t FCRIS_PROGRIS = 0x2000;
inline constexpr uint32_t FLASH_PROTECT_BLOCK = 2048;
// FMPREn/FMPPEn registers: one bit per 2 KB block, at least four of each.
inline constexpr uint32_t FLASH_PROTECT_REGS = 16;
inline constexpr uint32_t FWB_WORDS = 32;

class FlashCtrl {
  public:
    FlashCtrl(const Board& board, uint8_t* flash);

    // System reset: the controller's registers and System Control's plain
    // registers return to their reset values; protection bits and BOOTCFG
    // stay, and the write key BOOTCFG chooses takes effect.
    void reset();
    // Registers by offset in their 4 KB block; 32-bit accesses.
    uint32_t read(uint32_t offset, ns_t now);
    void write(uint32_t offset, uint32_t value, ns_t now);
    uint32_t sysctl_read(uint32_t offset) const;
    void sysctl_write(uint32_t offset, uint32_t value);

    // The range of flash bytes changed since the last call; false if none.
    bool take_changed(uint32_t* begin, uint32_t* end);
    bool busy(ns_t now);
    // Erases (sector or mass) of the erase sector (the board's erase_size)
    // holding `address` since the last reset of the counts.
    uint32_t erase_count(uint32_t address) const;
    void reset_erase_counts();

  private:
    void settle(ns_t now);
    void start(uint32_t bits, ns_t duration, ns_t now, bool second, uint32_t fcris);
    bool writable(uint32_t address, uint32_t length) const;
    bool program_word(uint32_t address, uint32_t value);
    uint32_t program_fcris(bool invalid) const;
    void erase(uint32_t address, uint32_t length);
    void mass_erase();
    uint32_t protect_regs() const;
    void changed(uint32_t begin, uint32_t end);
    void do_fmc(uint32_t value, ns_t now);
    void do_fmc2(uint32_t value, ns_t now);

    const Board& board_;
    uint8_t* flash_;
    uint32_t fma_ = 0, fmd_ = 0, fcris_ = 0, fcim_ = 0, fwbval_ = 0;
    uint32_t fwb_[FWB_WORDS] = {};
    uint32_t busy_fmc_ = 0, busy_fmc2_ = 0;
    ns_t busy_until_ = 0;
    uint32_t done_fcris_ = 0; // FCRIS bits the running operation sets when done
    uint32_t fmppe_[FLASH_PROTECT_REGS], fmpre_[FLASH_PROTECT_REGS];
    uint32_t bootcfg_ = BOOTCFG_ERASED; // committed; survives system resets
    uint32_t key_ = FMC_WRKEY;          // key in force since the last reset
    std::unordered_map<uint32_t, uint32_t> sysctl_;
    uint32_t changed_begin_ = 0, changed_end_ = 0;
    std::vector<uint32_t> erases_; // per erase sector
};

} // namespace probesim
