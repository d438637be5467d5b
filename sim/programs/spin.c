/* A tight loop that never ends and never halts by itself. */
int main(void) {
    __asm volatile(".global spin_loop\n"
                   "spin_loop: b spin_loop");
    return 0;
}
