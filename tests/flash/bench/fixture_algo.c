/* Flash algorithms that misbehave on purpose, for the download tests on the
 * bench. Built into FLM files like the toolkit's. FIXTURE_FAIL_PROGRAM: every
 * function succeeds without touching the flash, but ProgramPage returns 1.
 * FIXTURE_HANG: EraseSector and ProgramPage never return. Both describe the
 * 256 KB flash at 0 with 1 KB pages and sectors, and have no EraseChip. */
#include "flash_os.h"

DEVICE_DESCRIPTION const struct FlashDevice FlashDevice = {
    FLASH_DRV_VERS,
    FLASH_NAME,
    ONCHIP,
    0x00000000,
    0x00040000,
    1024,
    0,
    0xFF,
    100,
    3000,
    {{0x400, 0x000000}, {SECTOR_END}},
};

/* Counts the calls, so the code has static data reached through r9. */
static volatile unsigned long calls;

int Init(unsigned long adr, unsigned long clk, unsigned long fnc) {
    (void)adr;
    (void)clk;
    (void)fnc;
    calls = 0;
    return 0;
}

int UnInit(unsigned long fnc) {
    (void)fnc;
    return 0;
}

int EraseSector(unsigned long adr) {
    (void)adr;
    ++calls;
#ifdef FIXTURE_HANG
    for (;;) {
        ++calls;
    }
#endif
    return 0;
}

int ProgramPage(unsigned long adr, unsigned long sz, unsigned char* buf) {
    (void)adr;
    (void)sz;
    (void)buf;
    ++calls;
#ifdef FIXTURE_HANG
    for (;;) {
        ++calls;
    }
#endif
#ifdef FIXTURE_FAIL_PROGRAM
    return 1;
#else
    return 0;
#endif
}

unsigned long Verify(unsigned long adr, unsigned long sz, unsigned char* buf) {
    (void)buf;
    return adr + sz;
}
