/* Raises the fault that fault_kind names (a debugger may write it, or
   fault_enable, before main runs): 1 a read where no memory answers
   (BusFault, precise, BFAR 0x30000000), 2 an undefined instruction
   (UsageFault), 3 a call into the peripheral region (MemManage: execute
   never). fault_enable goes to SHCSR first: with the fault's enable bit the
   fault is taken as itself, without it escalates to HardFault. */
#include <stdint.h>

#define SHCSR (*(volatile uint32_t *)0xE000ED24)

volatile uint32_t fault_kind = 1;
volatile uint32_t fault_enable;
volatile uint32_t fault_value;

int main(void) {
    SHCSR = fault_enable;
    switch (fault_kind) {
    case 1:
        fault_value = *(volatile uint32_t *)0x30000000;
        break;
    case 2:
        __asm volatile(".global undefined_insn\n"
                       "undefined_insn: udf #0");
        break;
    case 3:
        ((void (*)(void))0x40000001)();
        break;
    default:
        break;
    }
    for (;;) {
    }
}
