/* A counting loop that calls a function in flash (to break on), a function
   copied to RAM (for software breakpoints) and a function that stores to a
   watched variable. */
#include <stdint.h>

volatile uint32_t counter;
/* Not cleared at start-up, so only store_watched writes it. */
__attribute__((section(".noinit"))) volatile uint32_t watched;
volatile uint32_t ram_calls;

void break_here(void);
void store_watched(uint32_t value);
/* Too far from flash for a BL: called through a register. */
__attribute__((long_call, section(".ramfunc"), noinline)) void ram_function(void);

void ram_function(void) { ram_calls++; }

int main(void) {
    for (;;) {
        counter++;
        break_here();
        ram_function();
        store_watched(counter);
    }
}
