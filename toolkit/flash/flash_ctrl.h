/* Flash controller of the Stellaris (LM3S) and Tiva C (LM4F, TM4C123,
 * TM4C129) parts, from the vendor's datasheets. The flash starts at
 * address 0. */
#ifndef FLASH_CTRL_H
#define FLASH_CTRL_H

#include <stdint.h>

#define REG(addr) (*(volatile uint32_t*)(addr))

#define FLASH_FMA REG(0x400FD000)
#define FLASH_FMD REG(0x400FD004)
#define FLASH_FMC REG(0x400FD008)
#define FLASH_FCRIS REG(0x400FD00C)
#define FLASH_FCIM REG(0x400FD010)
#define FLASH_FCMISC REG(0x400FD014)
#define FLASH_FMC2 REG(0x400FD020)
#define FLASH_FWBVAL REG(0x400FD030)
#define FLASH_FWB_BASE 0x400FD100u

#define SYSCTL_DID0 REG(0x400FE000)
#define SYSCTL_USECRL REG(0x400FE140)
#define SYSCTL_BOOTCFG REG(0x400FE1D0)
/* Program enable bits, one per 2 KB block, 32 blocks a register: FMPPEn at
 * 0x400FE400 + 4n; the Stellaris parts also show FMPPE0 at 0x400FE134, the
 * only one the smallest of them have. */
#define SYSCTL_FMPPE_LEGACY REG(0x400FE134)
#define SYSCTL_FMPPE(n) REG(0x400FE400u + 4u * (n))
#define FLASH_PROTECT_BLOCK 0x800u

#define FMC_WRKEY 0xA4420000u
/* Tiva C: BOOTCFG's KEY bit chooses the key, 0xA442 when set (as erased),
 * 0x71D5 when cleared. */
#define FMC_WRKEY_ALT 0x71D50000u
#define BOOTCFG_KEY 0x10u
#define FMC_WRITE 0x1u
#define FMC_ERASE 0x2u
#define FMC_MERASE 0x4u
#define FMC2_WRBUF 0x1u

#define FCRIS_ARIS 0x1u /* access error: the controller refused the operation */
/* Tiva C adds verify and voltage errors of program and erase operations. */
#define FCRIS_VOLTRIS 0x200u
#define FCRIS_INVDRIS 0x400u
#define FCRIS_ERRIS 0x800u
#define FCRIS_PROGRIS 0x2000u

/* Erase unit: 1 KB pages, 16 KB sectors on the TM4C129 (set by the build). */
#ifndef FLASH_PAGE_SIZE
#define FLASH_PAGE_SIZE 0x400u
#endif
#define FLASH_PROGRAM_SIZE 0x1000u /* bytes per ProgramPage call */
#define FWB_WORDS 32u

/* Set by each algorithm: the FCRIS bits its parts raise for a failed
 * operation (FCMISC clears the same bits). */
extern const uint32_t flash_error_bits;
/* The FMC and FMC2 write key, in the static data. */
extern uint32_t flash_write_key;

/* Waits until the controller clears the operation's bit in `reg`, then reports
 * the errors of `error_bits` the operation raised (0: none). */
static inline int flash_wait(volatile uint32_t* reg, uint32_t bit, uint32_t error_bits) {
    while (*reg & bit) {
    }
    return (FLASH_FCRIS & error_bits) ? 1 : 0;
}

/* Flash holds what was programmed: a page that does not read back (a
 * write-protected block, a command the controller ignored for want of the
 * key in force, bits that cannot rise without an erase) fails its call. */
static inline int page_holds(unsigned long adr, unsigned long sz, const unsigned char* buf) {
    unsigned long i = 0;
    if (((adr | (unsigned long)buf) & 3u) == 0) {
        /* Word by word where both are aligned: a quarter of the loads. */
        const volatile uint32_t* flash = (const volatile uint32_t*)adr;
        const uint32_t* words = (const uint32_t*)buf;
        for (; i + 4 <= sz; i += 4) {
            if (flash[i / 4] != words[i / 4]) return 0;
        }
    }
    const volatile unsigned char* flash = (const volatile unsigned char*)adr;
    for (; i < sz; ++i) {
        if (flash[i] != buf[i]) return 0;
    }
    return 1;
}

/* 1 when a block of the device's flash has its program enable bit cleared;
 * the register of blocks 0 to 31 read through `fmppe0` (flash_common.c). */
int any_block_protected(uint32_t fmppe0);

/* The buffer and the size are whole words: ProgramPage loads the words as
 * they are instead of assembling them byte by byte. */
static inline int whole_words(const unsigned char* buf, unsigned long sz) {
    return (((unsigned long)buf | sz) & 3u) == 0;
}

/* Assembles a little-endian word from a buffer of any alignment; bytes past
 * `avail` read as erased. */
static inline uint32_t load_word(const unsigned char* buf, unsigned long avail) {
    uint32_t w = 0;
    for (unsigned i = 0; i < 4; ++i) {
        uint32_t b = i < avail ? buf[i] : 0xFFu;
        w |= b << (8 * i);
    }
    return w;
}

#endif
