/* The interface between a flash algorithm and the debugger that runs it, in
 * Keil's published FLM form: the device record placed in section "DevDscr"
 * and the entry points the debugger calls (0 means success). */
#ifndef FLASH_OS_H
#define FLASH_OS_H

#define FLASH_DRV_VERS 0x0101 /* driver interface version 1.01 */

#define UNKNOWN 0
#define ONCHIP 1
#define EXT8BIT 2
#define EXT16BIT 3
#define EXT32BIT 4
#define EXTSPI 5

#define SECTOR_NUM 512
#define SECTOR_END 0xFFFFFFFF, 0xFFFFFFFF

struct FlashSectors {
    unsigned long szSector;   /* size of the sectors of this run */
    unsigned long AddrSector; /* offset of the run from the device start */
};

struct FlashDevice {
    unsigned short Vers;
    char DevName[128];
    unsigned short DevType;
    unsigned long DevAdr;
    unsigned long szDev;
    unsigned long szPage; /* bytes per ProgramPage call */
    unsigned long Res;
    unsigned char valEmpty; /* content of erased memory */
    unsigned long toProg;   /* ms */
    unsigned long toErase;  /* ms */
    struct FlashSectors sectors[SECTOR_NUM];
};

_Static_assert(sizeof(struct FlashDevice) == 4256, "Keil's record is 4256 bytes");

/* fnc of Init and UnInit: what the debugger is about to do. */
#define FNC_ERASE 1
#define FNC_PROGRAM 2
#define FNC_VERIFY 3

int Init(unsigned long adr, unsigned long clk, unsigned long fnc);
int UnInit(unsigned long fnc);
int EraseChip(void);
int EraseSector(unsigned long adr);
int ProgramPage(unsigned long adr, unsigned long sz, unsigned char* buf);
/* Returns adr + sz when all bytes match, else the first differing address. */
unsigned long Verify(unsigned long adr, unsigned long sz, unsigned char* buf);
/* Our own, beside the functions above: 0 when no block of the device is
 * write-protected, 1 when one is. The debugger takes its mass-erase shortcut
 * only on a 0: the controller's mass erase skips protected blocks silently. */
int WriteProtected(void);

#define DEVICE_DESCRIPTION __attribute__((section("DevDscr"), used))

#endif
