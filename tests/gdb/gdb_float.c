/* The FPU session's program, for the Cortex-M4F with the hard-float ABI:
   float arguments and results travel in s0, s1, ... */
#include <stdint.h>

#define CPACR (*(volatile uint32_t *)0xE000ED88)

volatile float scale = 1.5f;
float result;

__attribute__((noinline)) float mix(float a, float b) {
    float sum = a * scale + b;
    return sum;
}

int main(void) {
    /* The FPU (CP10, CP11) is off after reset. */
    CPACR |= 0xFu << 20;
    __asm volatile("dsb\n isb");
    result = mix(1.0f, 1.0f);
    for (;;) {
    }
}
