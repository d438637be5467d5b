#include "sim/flash_controller.h"

#include <algorithm>
#include <cstring>

namespace probesim {
namespace {

// USECRL resets to 0x31 (50 MHz) on the LM3S parts.
constexpr uint32_t USECRL_RESET = 0x31;

} // namespace

FlashCtrl::FlashCtrl(const Board& board, uint8_t* flash) : board_(board), flash_(flash) {
    std::fill(std::begin(fmppe_), std::end(fmppe_), 0xFFFFFFFFu);
    std::fill(std::begin(fmpre_), std::end(fmpre_), 0xFFFFFFFFu);
    reset();
}

void FlashCtrl::reset() {
    fma_ = fmd_ = fcris_ = fcim_ = fwbval_ = 0;
    std::fill(std::begin(fwb_), std::end(fwb_), 0u);
    busy_fmc_ = busy_fmc2_ = 0;
    busy_until_ = 0;
    done_fcris_ = 0;
    sysctl_.clear();
    if (!board_.write_buffer) sysctl_[USECRL] = USECRL_RESET;
    key_ = board_.bootcfg_key && (bootcfg_ & BOOTCFG_KEY) == 0 ? FMC_WRKEY_ALT : FMC_WRKEY;
}

// 2 KB blocks of the whole flash, 32 per register, at least four registers
// as on the smaller parts.
uint32_t FlashCtrl::protect_regs() const {
    return std::clamp(board_.flash_size / (FLASH_PROTECT_BLOCK * 32), 4u, FLASH_PROTECT_REGS);
}

void FlashCtrl::settle(ns_t now) {
    if ((busy_fmc_ | busy_fmc2_) != 0 && now >= busy_until_) {
        busy_fmc_ = busy_fmc2_ = 0;
        fcris_ |= done_fcris_;
    }
}

bool FlashCtrl::busy(ns_t now) {
    settle(now);
    return (busy_fmc_ | busy_fmc2_) != 0;
}

void FlashCtrl::start(uint32_t bits, ns_t duration, ns_t now, bool second, uint32_t fcris) {
    (second ? busy_fmc2_ : busy_fmc_) = bits;
    busy_until_ = now + duration;
    done_fcris_ = fcris;
}

bool FlashCtrl::writable(uint32_t address, uint32_t length) const {
    if (address >= board_.flash_size || length > board_.flash_size - address) return false;
    for (uint32_t a = address; a < address + length; a += FLASH_PROTECT_BLOCK) {
        uint32_t block = a / FLASH_PROTECT_BLOCK;
        if ((fmppe_[(block / 32) % protect_regs()] & (1u << (block % 32))) == 0) return false;
    }
    return true;
}

void FlashCtrl::changed(uint32_t begin, uint32_t end) {
    if (changed_begin_ == changed_end_) {
        changed_begin_ = begin;
        changed_end_ = end;
    } else {
        changed_begin_ = std::min(changed_begin_, begin);
        changed_end_ = std::max(changed_end_, end);
    }
}

bool FlashCtrl::take_changed(uint32_t* begin, uint32_t* end) {
    if (changed_begin_ == changed_end_) return false;
    *begin = changed_begin_;
    *end = changed_end_;
    changed_begin_ = changed_end_ = 0;
    return true;
}

// Programming can only clear bits; an erase sets them again. True when the
// value has a 1 where the word holds a 0.
bool FlashCtrl::program_word(uint32_t address, uint32_t value) {
    uint32_t old;
    std::memcpy(&old, flash_ + address, 4);
    bool invalid = (value & ~old) != 0;
    old &= value;
    std::memcpy(flash_ + address, &old, 4);
    changed(address, address + 4);
    return invalid;
}

// The TM4C123 flags a 0 to 1 request as invalid data and a failed program
// verify; the cells still cannot rise without an erase, so the operation goes
// on and clears the bits it can, as on the LM3S parts, which flag nothing.
uint32_t FlashCtrl::program_fcris(bool invalid) const {
    uint32_t fcris = FCRIS_PRIS;
    if (invalid && board_.invalid_data) fcris |= FCRIS_INVDRIS | FCRIS_PROGRIS;
    return fcris;
}

uint32_t FlashCtrl::erase_count(uint32_t address) const {
    const uint32_t sector = address / board_.erase_size;
    return sector < erases_.size() ? erases_[sector] : 0;
}

void FlashCtrl::reset_erase_counts() {
    erases_.assign(board_.flash_size / board_.erase_size, 0);
}

// Clears whole sectors and counts each once.
void FlashCtrl::erase(uint32_t address, uint32_t length) {
    if (erases_.empty()) reset_erase_counts();
    for (uint32_t a = address; a < address + length; a += board_.erase_size)
        ++erases_[a / board_.erase_size];
    std::memset(flash_ + address, 0xFF, length);
    changed(address, address + length);
}

// Protected 2 KB blocks keep their contents; a sector counts as erased when
// any of its blocks was.
void FlashCtrl::mass_erase() {
    if (erases_.empty()) reset_erase_counts();
    for (uint32_t sector = 0; sector < board_.flash_size; sector += board_.erase_size) {
        const uint32_t block = std::min(board_.erase_size, FLASH_PROTECT_BLOCK);
        bool any = false;
        for (uint32_t a = sector; a < sector + board_.erase_size; a += block) {
            if (!writable(a, block)) continue;
            std::memset(flash_ + a, 0xFF, block);
            changed(a, a + block);
            any = true;
        }
        if (any) ++erases_[sector / board_.erase_size];
    }
}

void FlashCtrl::do_fmc(uint32_t value, ns_t now) {
    // A write without the key in force is ignored, as on the chip.
    if ((value & 0xFFFF0000u) != key_ || busy(now)) return;
    if (value & FMC_WRITE) {
        uint32_t address = fma_ & ~3u;
        if (!writable(address, 4)) {
            fcris_ |= FCRIS_ARIS;
            return;
        }
        bool invalid = program_word(address, fmd_);
        start(FMC_WRITE, board_.program_ns, now, false, program_fcris(invalid));
    } else if (value & FMC_ERASE) {
        // A sector with any protected block is refused whole.
        uint32_t address = fma_ & ~(board_.erase_size - 1);
        if (!writable(address, board_.erase_size)) {
            fcris_ |= FCRIS_ARIS;
            return;
        }
        erase(address, board_.erase_size);
        start(FMC_ERASE, board_.erase_ns, now, false, FCRIS_PRIS);
    } else if (value & FMC_MERASE) {
        mass_erase();
        start(FMC_MERASE, board_.mass_erase_ns, now, false, FCRIS_PRIS);
    } else if (value & FMC_COMT) {
        // Like flash cells, a committed register bit can only go from 1 to 0.
        if (board_.bootcfg_key && fma_ == FMA_COMMIT_BOOTCFG) bootcfg_ &= fmd_;
        start(FMC_COMT, FLASH_COMMIT_NS, now, false, FCRIS_PRIS);
    }
}

void FlashCtrl::do_fmc2(uint32_t value, ns_t now) {
    if (!board_.write_buffer || (value & 0xFFFF0000u) != key_ || busy(now)) return;
    if ((value & FMC2_WRBUF) == 0) return;
    uint32_t block = fma_ & ~(FWB_WORDS * 4 - 1);
    if (!writable(block, FWB_WORDS * 4)) {
        fcris_ |= FCRIS_ARIS;
        return;
    }
    // The flash programs aligned groups of program_words words; a group
    // with any valid word costs one program time.
    uint32_t groups = 0;
    bool invalid = false;
    for (uint32_t n = 0; n < FWB_WORDS; n += board_.program_words) {
        bool any = false;
        for (uint32_t k = n; k < n + board_.program_words && k < FWB_WORDS; ++k) {
            if (fwbval_ & (1u << k)) {
                invalid |= program_word(block + 4 * k, fwb_[k]);
                any = true;
            }
        }
        if (any) ++groups;
    }
    fwbval_ = 0;
    start(FMC2_WRBUF, board_.program_ns * std::max(groups, 1u), now, true,
          program_fcris(invalid));
}

uint32_t FlashCtrl::read(uint32_t offset, ns_t now) {
    settle(now);
    switch (offset) {
    case FMA:
        return fma_;
    case FMD:
        return fmd_;
    case FMC:
        return busy_fmc_;
    case FCRIS:
        return fcris_;
    case FCIM:
        return fcim_;
    case FCMISC:
        return fcris_ & fcim_;
    default:
        break;
    }
    if (!board_.write_buffer) return 0;
    if (offset == FMC2) return busy_fmc2_;
    if (offset == FWBVAL) return fwbval_;
    if (offset >= FWB0 && offset < FWB0 + 4 * FWB_WORDS) return fwb_[(offset - FWB0) / 4];
    if (offset == FSIZE) return board_.flash_size / 2048 - 1;
    if (offset == SSIZE) return board_.sram_size / 256 - 1;
    return 0;
}

void FlashCtrl::write(uint32_t offset, uint32_t value, ns_t now) {
    settle(now);
    switch (offset) {
    case FMA:
        fma_ = value;
        return;
    case FMD:
        fmd_ = value;
        return;
    case FMC:
        do_fmc(value, now);
        return;
    case FCIM:
        fcim_ = value;
        return;
    case FCMISC:
        fcris_ &= ~value;
        return;
    default:
        break;
    }
    if (!board_.write_buffer) return;
    if (offset == FMC2) {
        do_fmc2(value, now);
    } else if (offset == FWBVAL) {
        fwbval_ = value;
    } else if (offset >= FWB0 && offset < FWB0 + 4 * FWB_WORDS) {
        uint32_t n = (offset - FWB0) / 4;
        fwb_[n] = value;
        fwbval_ |= 1u << n;
    }
}

uint32_t FlashCtrl::sysctl_read(uint32_t offset) const {
    switch (offset) {
    case DID0:
        return board_.did0;
    case DID1:
        return board_.did1;
    case DC0:
        return ((board_.sram_size / 256 - 1) << 16) | (board_.flash_size / 2048 - 1);
    case FMPRE:
        return fmpre_[0];
    case FMPPE:
        return fmppe_[0];
    default:
        break;
    }
    if (offset >= FMPRE0 && offset < FMPRE0 + 4 * protect_regs())
        return fmpre_[(offset - FMPRE0) / 4];
    if (offset >= FMPPE0 && offset < FMPPE0 + 4 * protect_regs())
        return fmppe_[(offset - FMPPE0) / 4];
    if (offset == BOOTCFG && board_.bootcfg_key) return bootcfg_;
    auto it = sysctl_.find(offset);
    return it == sysctl_.end() ? 0 : it->second;
}

void FlashCtrl::sysctl_write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case DID0:
    case DID1:
    case DC0:
        return;
    case FMPRE:
        fmpre_[0] = value;
        return;
    case FMPPE:
        fmppe_[0] = value;
        return;
    default:
        break;
    }
    if (offset >= FMPRE0 && offset < FMPRE0 + 4 * protect_regs()) {
        fmpre_[(offset - FMPRE0) / 4] = value;
    } else if (offset >= FMPPE0 && offset < FMPPE0 + 4 * protect_regs()) {
        fmppe_[(offset - FMPPE0) / 4] = value;
    } else if (offset == BOOTCFG && board_.bootcfg_key) {
        return; // changed only by a commit through FMD
    } else {
        sysctl_[offset] = value;
    }
}

} // namespace probesim
