/* What the LM3S and Tiva C algorithms share: the device description (sectors
 * of the controller's erase unit, programmed 4 KB per call; FLASH_SIZE,
 * FLASH_NAME and a FLASH_PAGE_SIZE other than 1 KB come from the build),
 * erase through FMC, read-back verification and the empty UnInit. */
#include "flash_ctrl.h"
#include "flash_os.h"

DEVICE_DESCRIPTION const struct FlashDevice FlashDevice = {
    FLASH_DRV_VERS,
    FLASH_NAME,
    ONCHIP,
    0x00000000, /* device start */
    FLASH_SIZE, /* device size */
    FLASH_PROGRAM_SIZE, /* programming page */
    0,
    0xFF, /* erased content */
    400,  /* program page timeout, ms */
    3000, /* erase sector timeout, ms */
    {{FLASH_PAGE_SIZE, 0x000000}, {SECTOR_END}},
};

uint32_t flash_write_key = FMC_WRKEY;

int any_block_protected(uint32_t fmppe0) {
    const uint32_t blocks = FlashDevice.szDev / FLASH_PROTECT_BLOCK;
    for (uint32_t n = 0; n * 32u < blocks; ++n) {
        const uint32_t bits = n == 0 ? fmppe0 : SYSCTL_FMPPE(n);
        const uint32_t in_flash = blocks - n * 32u;
        const uint32_t mask = in_flash >= 32u ? 0xFFFFFFFFu : (1u << in_flash) - 1u;
        if ((bits & mask) != mask) return 1;
    }
    return 0;
}

int UnInit(unsigned long fnc) {
    (void)fnc;
    return 0;
}

int EraseChip(void) {
    FLASH_FCMISC = flash_error_bits;
    FLASH_FMC = flash_write_key | FMC_MERASE;
    return flash_wait(&FLASH_FMC, FMC_MERASE, flash_error_bits);
}

int EraseSector(unsigned long adr) {
    FLASH_FCMISC = flash_error_bits;
    FLASH_FMA = adr & ~(FLASH_PAGE_SIZE - 1);
    FLASH_FMC = flash_write_key | FMC_ERASE;
    return flash_wait(&FLASH_FMC, FMC_ERASE, flash_error_bits);
}

unsigned long Verify(unsigned long adr, unsigned long sz, unsigned char* buf) {
    const volatile unsigned char* flash = (const volatile unsigned char*)adr;
    for (unsigned long i = 0; i < sz; ++i) {
        if (flash[i] != buf[i]) return adr + i;
    }
    return adr + sz;
}
