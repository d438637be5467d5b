/* Erases the flash page at flash_target and programs one word through the
   flash controller (FMA, FMD, FMC), counting the polls of each busy bit,
   then stops at a BKPT. */
#include <stdint.h>

#define REG(a) (*(volatile uint32_t*)(a))
#define FMA REG(0x400FD000)
#define FMD REG(0x400FD004)
#define FMC REG(0x400FD008)
#define FMC_WRKEY 0xA4420000u
#define FMC_WRITE 0x1u
#define FMC_ERASE 0x2u
#define FLASH_TARGET 0x8000u
#define FLASH_VALUE 0x12345678u

volatile uint32_t erase_polls;
volatile uint32_t program_polls;
volatile uint32_t flash_result;

int main(void) {
    FMA = FLASH_TARGET;
    FMC = FMC_WRKEY | FMC_ERASE;
    while (FMC & FMC_ERASE) erase_polls++;
    FMA = FLASH_TARGET;
    FMD = FLASH_VALUE;
    FMC = FMC_WRKEY | FMC_WRITE;
    while (FMC & FMC_WRITE) program_polls++;
    flash_result = REG(FLASH_TARGET);
    __asm volatile(".global flash_done\n"
                   "flash_done: bkpt #1");
    for (;;) {
    }
}
