/* Takes a supervisor call (its handler returns), then executes an undefined
   instruction, which ends in the HardFault handler. */
#include <stdint.h>

volatile uint32_t svc_calls;

void svc_handler(void) { svc_calls++; }

int main(void) {
    __asm volatile("svc #1");
    __asm volatile(".global fault_insn\n"
                   "fault_insn: udf #0");
    for (;;) {
    }
}
