/*
 * Models the debug port and its memory access port as a small set of registers in front of the
 * chip's bus. Raw accesses go through the dp_ and ap_ methods, where both power-up requests must
 * be set first and one failed transfer blocks the access port until ABORT clears the sticky error.
 * The mem_ methods take a shorter path that clears the error themselves, yet they update the same
 * CSW and TAR, so the two paths can be mixed.
 */
#include "sim/dap.h"

namespace probesim {
namespace {

constexpr uint32_t DP_IDCODE_ABORT = 0x0;
constexpr uint32_t DP_CTRL_STAT = 0x4;
constexpr uint32_t DP_SELECT_RESEND = 0x8;
constexpr uint32_t DP_RDBUFF = 0xC;

constexpr uint32_t ABORT_STKCMPCLR = 1u << 1;
constexpr uint32_t ABORT_STKERRCLR = 1u << 2;
constexpr uint32_t ABORT_WDERRCLR = 1u << 3;
constexpr uint32_t ABORT_ORUNERRCLR = 1u << 4;
constexpr uint32_t STICKYORUN = 1u << 1;
constexpr uint32_t STICKYCMP = 1u << 4;
constexpr uint32_t WDATAERR = 1u << 7;
constexpr uint32_t CDBGRSTREQ = 1u << 26;
// Writable CTRL/STAT bits: the three requests, TRNCNT, MASKLANE, TRNMODE,
// ORUNDETECT.
constexpr uint32_t CTRL_STAT_WRITABLE = CSYSPWRUPREQ | CDBGPWRUPREQ | CDBGRSTREQ | 0x001FFF0Du;

constexpr uint32_t AP_CSW = 0x00;
constexpr uint32_t AP_TAR = 0x04;
constexpr uint32_t AP_DRW = 0x0C;
constexpr uint32_t AP_BD0 = 0x10;
constexpr uint32_t AP_BASE = 0xF8;
constexpr uint32_t AP_IDR = 0xFC;
// AHB-AP of the Cortex-M3/M4 DAP; the ROM table is at 0xE00FF000.
constexpr uint32_t AHB_AP_IDR = 0x24770011;
constexpr uint32_t AHB_AP_BASE = 0xE00FF003;
constexpr uint32_t CSW_RESET = 0x03000040; // HPROT1, DeviceEn
constexpr uint32_t CSW_DEVICE_EN = 0x40;
constexpr uint32_t CSW_WRITABLE = 0xFF000F37u;
constexpr uint32_t CSW_ADDRINC_SINGLE = 0x10;

} // namespace

void Dap::power_on_reset() {
    ctrl_stat_ = select_ = rdbuff_ = tar_ = 0;
    csw_ = CSW_RESET;
}

// Both requests are needed; one alone leaves the access port refusing transfers.
bool Dap::powered() const {
    return (ctrl_stat_ & (CSYSPWRUPREQ | CDBGPWRUPREQ)) == (CSYSPWRUPREQ | CDBGPWRUPREQ);
}

bool Dap::dp_read(uint32_t reg, uint32_t* value) {
    switch (reg & 0xCu) {
    case DP_IDCODE_ABORT:
        *value = idcode_;
        return true;
    case DP_CTRL_STAT:
        // The power controller acknowledges each request at once.
        *value = ctrl_stat_ | ((ctrl_stat_ & CSYSPWRUPREQ) << 1) |
                 ((ctrl_stat_ & CDBGPWRUPREQ) << 1) | ((ctrl_stat_ & CDBGRSTREQ) << 1);
        return true;
    // Both return the result of the last access-port read without starting a new transfer.
    case DP_SELECT_RESEND:
    case DP_RDBUFF:
        *value = rdbuff_;
        return true;
    }
    return false;
}

void Dap::dp_write(uint32_t reg, uint32_t value) {
    switch (reg & 0xCu) {
    // Address 0 is IDCODE when read and ABORT when written. Each bit clears its own sticky flag.
    case DP_IDCODE_ABORT:
        if (value & ABORT_STKCMPCLR) ctrl_stat_ &= ~STICKYCMP;
        if (value & ABORT_STKERRCLR) ctrl_stat_ &= ~STICKYERR;
        if (value & ABORT_WDERRCLR) ctrl_stat_ &= ~WDATAERR;
        if (value & ABORT_ORUNERRCLR) ctrl_stat_ &= ~STICKYORUN;
        return;
    case DP_CTRL_STAT:
        // The sticky flags lie outside the writable mask and survive. Writing 0x50000000 requests
        // both power domains, and with no flag set the register then reads 0xF0000000.
        ctrl_stat_ = (ctrl_stat_ & ~CTRL_STAT_WRITABLE) | (value & CTRL_STAT_WRITABLE);
        return;
    case DP_SELECT_RESEND:
        select_ = value;
        return;
    default:
        return; // RDBUFF is read-only
    }
}

// Size codes 0, 1 and 2 mean 1, 2 and 4 bytes; other codes and unaligned addresses are refused. A
// halfword 0xABCD at 0x20000002 has shift 16, so it appears as 0xABCD0000 in the data register.
bool Dap::drw(uint32_t address, uint32_t* value, bool write, ns_t now) {
    unsigned size = 1u << (csw_ & 3u);
    if ((csw_ & 7u) > 2 || (address & (size - 1)) != 0) return false;
    unsigned shift = 8 * (address & 3u);
    // Narrow data travels on its byte lanes of the 32-bit data register.
    if (write) return chip_.bus_write(address, size, *value >> shift, now);
    uint32_t v = 0;
    bool ok = chip_.bus_read(address, size, &v, now);
    *value = v << shift;
    return ok;
}

bool Dap::ap_read(uint32_t reg, uint32_t* value, ns_t now) {
    *value = 0;
    // A refused access sets the flag as well, so later ones keep failing until ABORT clears it.
    if (!powered() || (ctrl_stat_ & STICKYERR)) {
        ctrl_stat_ |= STICKYERR;
        return false;
    }
    if ((select_ >> 24) != 0) return true; // no access port there: reads 0
    bool ok = true;
    switch (reg & 0xFCu) {
    case AP_CSW:
        *value = csw_;
        break;
    case AP_TAR:
        *value = tar_;
        break;
    case AP_DRW:
        ok = drw(tar_, value, false, now);
        // TAR moves only after a success, so a failed transfer leaves the failing address in
        // place. A word read at 0x200003FC wraps TAR to 0x20000000.
        if (ok && (csw_ & 0x30u) == CSW_ADDRINC_SINGLE) {
            // The AHB-AP increments within a 1 KB block only.
            tar_ = (tar_ & ~0x3FFu) | ((tar_ + (1u << (csw_ & 3u))) & 0x3FFu);
        }
        break;
    case AP_BD0:
    case AP_BD0 + 4:
    case AP_BD0 + 8:
    case AP_BD0 + 12:
        // The four banked registers reach the 16-byte block around TAR without moving it: with TAR
        // 0x20000014, register 0x18 accesses 0x20000018.
        ok = drw((tar_ & ~0xFu) | (reg & 0xCu), value, false, now);
        break;
    case AP_BASE:
        *value = AHB_AP_BASE;
        break;
    case AP_IDR:
        *value = AHB_AP_IDR;
        break;
    default:
        break;
    }
    if (!ok) {
        ctrl_stat_ |= STICKYERR;
        *value = 0;
    }
    rdbuff_ = *value;
    return ok;
}

bool Dap::ap_write(uint32_t reg, uint32_t value, ns_t now) {
    if (!powered() || (ctrl_stat_ & STICKYERR)) {
        ctrl_stat_ |= STICKYERR;
        return false;
    }
    if ((select_ >> 24) != 0) return true;
    bool ok = true;
    switch (reg & 0xFCu) {
    case AP_CSW:
        // DeviceEn is not writable and reads as set whatever the probe writes.
        csw_ = (value & CSW_WRITABLE) | CSW_DEVICE_EN;
        break;
    case AP_TAR:
        tar_ = value;
        break;
    case AP_DRW:
        ok = drw(tar_, &value, true, now);
        if (ok && (csw_ & 0x30u) == CSW_ADDRINC_SINGLE) {
            tar_ = (tar_ & ~0x3FFu) | ((tar_ + (1u << (csw_ & 3u))) & 0x3FFu);
        }
        break;
    case AP_BD0:
    case AP_BD0 + 4:
    case AP_BD0 + 8:
    case AP_BD0 + 12:
        ok = drw((tar_ & ~0xFu) | (reg & 0xCu), &value, true, now);
        break;
    // Writes to other registers, BASE and IDR among them, are ignored and still succeed.
    default:
        break;
    }
    if (!ok) ctrl_stat_ |= STICKYERR;
    return ok;
}

// Unlike drw, this passes the data right-aligned instead of on its byte lanes. A failure returns 0
// and false but does not set the sticky error.
bool Dap::mem_read(uint32_t address, unsigned size, uint32_t* value, ns_t now) {
    ctrl_stat_ &= ~STICKYERR;
    if (!powered()) {
        *value = 0;
        return false;
    }
    // Only the size field changes. csw_change compares against it to tell whether the next access
    // needs another CSW write.
    csw_ = (csw_ & ~7u) | csw_size(size);
    tar_ = address + size;
    if (!chip_.bus_read(address, size, value, now)) {
        *value = 0;
        return false;
    }
    rdbuff_ = *value;
    return true;
}

bool Dap::mem_write(uint32_t address, unsigned size, uint32_t value, ns_t now) {
    ctrl_stat_ &= ~STICKYERR;
    if (!powered()) return false;
    csw_ = (csw_ & ~7u) | csw_size(size);
    // TAR ends just past the access, even when the bus then refuses it.
    tar_ = address + size;
    return chip_.bus_write(address, size, value, now);
}

} // namespace probesim
