/* Entry points that the LM3S and Tiva C algorithms share: erase through FMC,
 * read-back verification and the empty UnInit. */
#include "flash_ctrl.h"
#include "flash_os.h"

uint32_t flash_write_key = FMC_WRKEY;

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
