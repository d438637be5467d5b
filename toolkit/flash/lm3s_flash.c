/* Flash algorithm for the Stellaris LM3S parts: one word per FMC WRITE
 * through FMA/FMD, 4 KB per ProgramPage call, 1 KB pages erased through FMC
 * ERASE. */
#include "flash_ctrl.h"
#include "flash_os.h"

const uint32_t flash_error_bits = FCRIS_ARIS;

#define DID0_VER(did0) (((did0) >> 28) & 0x7u)
#define DID0_CLASS(did0) (((did0) >> 16) & 0xFFu)
#define CLASS_TEMPEST 0x04u

int Init(unsigned long adr, unsigned long clk, unsigned long fnc) {
    (void)adr;
    (void)fnc;
    /* Parts before the Tempest class time program and erase pulses from
     * USECRL: the flash clock in MHz minus one. Rounding up keeps the pulses
     * long enough when the clock is not a whole number of MHz. */
    uint32_t did0 = SYSCTL_DID0;
    if (clk != 0 && (DID0_VER(did0) == 0 || DID0_CLASS(did0) < CLASS_TEMPEST)) {
        unsigned long mhz = (clk + 999999u) / 1000000u;
        if (mhz > 256) mhz = 256;
        SYSCTL_USECRL = mhz - 1;
    }
    FLASH_FCIM = 0;
    FLASH_FCMISC = flash_error_bits;
    return 0;
}

/* The access error stays raised in FCRIS until FCMISC clears it: the page
 * checks it once, after its last word. */
static void program_word(unsigned long adr, uint32_t word) {
    FLASH_FMA = adr;
    FLASH_FMD = word;
    FLASH_FMC = flash_write_key | FMC_WRITE;
    while (FLASH_FMC & FMC_WRITE) {
    }
}

int ProgramPage(unsigned long adr, unsigned long sz, unsigned char* buf) {
    if (adr & 3u) return 1;
    const unsigned long start = adr, size = sz;
    const unsigned char* const data = buf;
    FLASH_FCMISC = flash_error_bits;
    if (whole_words(buf, sz)) {
        const uint32_t* words = (const uint32_t*)buf;
        for (unsigned long i = 0; i < sz / 4; ++i)
            program_word(adr + 4 * i, words[i]);
    } else {
        while (sz != 0) {
            unsigned long n = sz < 4 ? sz : 4;
            program_word(adr, load_word(buf, n));
            adr += 4;
            buf += n;
            sz -= n;
        }
    }
    if (FLASH_FCRIS & flash_error_bits) return 1;
    return page_holds(start, size, data) ? 0 : 1;
}

int WriteProtected(void) {
    return any_block_protected(SYSCTL_FMPPE_LEGACY);
}
