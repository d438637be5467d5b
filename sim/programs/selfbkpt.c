/* Counts to ten, then executes a BKPT instruction itself. */
#include <stdint.h>

volatile uint32_t counter;

int main(void) {
    for (counter = 0; counter < 10; counter++) {
    }
    __asm volatile(".global self_bkpt\n"
                   "self_bkpt: bkpt #0x42");
    for (;;) counter++;
}
