/* Flash algorithm for the Tiva C parts (TM4C123, TM4C129, Stellaris LM4F): up
 * to 32 words per buffered write through FWBn and FMC2 WRBUF (a 4 KB
 * ProgramPage call is 32 of them), sectors erased through FMC ERASE (1 KB
 * pages, 16 KB on the TM4C129), with the write key BOOTCFG chooses. */
#include "flash_ctrl.h"
#include "flash_os.h"

const uint32_t flash_error_bits =
    FCRIS_ARIS | FCRIS_VOLTRIS | FCRIS_INVDRIS | FCRIS_ERRIS | FCRIS_PROGRIS;

#define FWB_BYTES (FWB_WORDS * 4u)

int Init(unsigned long adr, unsigned long clk, unsigned long fnc) {
    (void)adr;
    (void)clk; /* the controller times its pulses itself */
    (void)fnc;
    /* The controller ignores FMC and FMC2 writes without the key in force. */
    flash_write_key = (SYSCTL_BOOTCFG & BOOTCFG_KEY) ? FMC_WRKEY : FMC_WRKEY_ALT;
    FLASH_FCIM = 0;
    FLASH_FCMISC = flash_error_bits;
    return 0;
}

int ProgramPage(unsigned long adr, unsigned long sz, unsigned char* buf) {
    if (adr & 3u) return 1;
    const unsigned long start = adr, size = sz;
    const unsigned char* const data = buf;
    const int whole = whole_words(buf, sz);
    FLASH_FCMISC = flash_error_bits;
    while (sz != 0) {
        /* One buffer write covers the 32-word window at FMA; only the words
         * written into FWBn since the last write are programmed. */
        unsigned long block = adr & ~(FWB_BYTES - 1);
        FLASH_FMA = block;
        if (whole) {
            unsigned long n = block + FWB_BYTES - adr;
            if (n > sz) n = sz;
            volatile uint32_t* fwb = &REG(FLASH_FWB_BASE + (adr - block));
            const uint32_t* words = (const uint32_t*)buf;
            for (unsigned long i = 0; i < n / 4; ++i)
                fwb[i] = words[i];
            adr += n;
            buf += n;
            sz -= n;
        } else {
            do {
                unsigned long n = sz < 4 ? sz : 4;
                REG(FLASH_FWB_BASE + (adr - block)) = load_word(buf, n);
                adr += 4;
                buf += n;
                sz -= n;
            } while (sz != 0 && (adr & (FWB_BYTES - 1)) != 0);
        }
        FLASH_FMC2 = flash_write_key | FMC2_WRBUF;
        if (flash_wait(&FLASH_FMC2, FMC2_WRBUF, flash_error_bits)) return 1;
    }
    return page_holds(start, size, data) ? 0 : 1;
}

int WriteProtected(void) {
    return any_block_protected(SYSCTL_FMPPE(0));
}
