/* The program the GDB sessions of the tests debug: built without
   optimisation, so every statement has its own line and its own code. */
#include <stdint.h>

volatile uint32_t ticks;
uint32_t shared_value;
uint32_t table[16];
volatile uint32_t keep_spinning = 1;

static void fill_table(void) {
    for (uint32_t i = 0; i < 16; i++)
        table[i] = i * 0x11111111u;
}

int add(int a, int b) {
    int sum = a + b;
    return sum;
}

void store_value(uint32_t v) {
    shared_value = v; ticks++;
    ticks++;
}

/* Runs from RAM (copied there at start-up): its breakpoints are BKPTs. */
__attribute__((long_call, section(".ramfunc"), noinline)) uint32_t ram_twice(uint32_t x) {
    return 2 * x;
}

uint32_t load_value(void) {
    uint32_t v = shared_value; ticks++;
    return v;
}

int main(void) {
    fill_table();
    store_value(5);
    uint32_t seen = load_value();
    store_value(seen + 1);
    int total = add(2, 3);
    ticks = ram_twice((uint32_t)total);
    /* One line: "next" over it steps until GDB is interrupted. */
    while (keep_spinning) ticks++;
    return 0;
}
