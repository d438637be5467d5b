/* ARM semihosting through BKPT 0xAB: writes to the host's console with
   SYS_WRITE0, SYS_WRITEC and SYS_WRITE on ":tt", reads a line from ":tt",
   echoes it, asks for the clock and the time, then exits with exit_code
   through SYS_EXIT_EXTENDED. */
#include <stdint.h>

enum {
    SYS_OPEN = 0x01,
    SYS_CLOSE = 0x02,
    SYS_WRITEC = 0x03,
    SYS_WRITE0 = 0x04,
    SYS_WRITE = 0x05,
    SYS_READ = 0x06,
    SYS_CLOCK = 0x10,
    SYS_TIME = 0x11,
    SYS_ERRNO = 0x13,
    SYS_EXIT = 0x18,
    SYS_EXIT_EXTENDED = 0x20,
};
#define ADP_STOPPED_APPLICATION_EXIT 0x20026u

volatile uint32_t exit_code = 42;
volatile int32_t clock_value = -1;
volatile int32_t time_value = -1;
volatile int32_t read_left = -1;
char line[32];

static int32_t semihost(uint32_t op, const void *arg) {
    register uint32_t r0 __asm("r0") = op;
    register const void *r1 __asm("r1") = arg;
    __asm volatile(".global semihost_bkpt\n"
                   "semihost_bkpt: bkpt #0xAB"
                   : "+r"(r0)
                   : "r"(r1)
                   : "memory");
    return (int32_t)r0;
}

static uint32_t length(const char *s) {
    uint32_t n = 0;
    while (s[n])
        n++;
    return n;
}

static void write_text(int32_t handle, const char *s) {
    uint32_t block[3] = {(uint32_t)handle, (uint32_t)s, length(s)};
    semihost(SYS_WRITE, block);
}

int main(void) {
    semihost(SYS_WRITE0, "hello from the target\n");
    char c = '!';
    semihost(SYS_WRITEC, &c);
    c = '\n';
    semihost(SYS_WRITEC, &c);
    uint32_t open_out[3] = {(uint32_t)":tt", 4, 3}; /* mode "w" */
    int32_t out = semihost(SYS_OPEN, open_out);
    uint32_t open_in[3] = {(uint32_t)":tt", 0, 3}; /* mode "r" */
    int32_t in = semihost(SYS_OPEN, open_in);
    write_text(out, "type a line: ");
    uint32_t read_block[3] = {(uint32_t)in, (uint32_t)line, sizeof line - 1};
    read_left = semihost(SYS_READ, read_block);
    write_text(out, "got: ");
    write_text(out, line);
    clock_value = semihost(SYS_CLOCK, 0);
    time_value = semihost(SYS_TIME, 0);
    semihost(SYS_CLOSE, &in);
    semihost(SYS_CLOSE, &out);
    uint32_t exit_block[2] = {ADP_STOPPED_APPLICATION_EXIT, exit_code};
    semihost(SYS_EXIT_EXTENDED, exit_block);
    for (;;) {
    }
}
