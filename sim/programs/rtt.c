/* SEGGER's RTT layout: a control block in RAM with one up buffer (target to
   host) and one down buffer (host to target). Writes line_count lines
   "rtt line N" into the small up buffer, waiting while it is full (the host
   must read while the core runs), echoes what comes down as "echo: X", then
   writes "rtt done" and spins. */
#include <stdint.h>

struct rtt_buffer {
    const char *name;
    char *data;
    uint32_t size;
    volatile uint32_t write_offset;
    volatile uint32_t read_offset;
    uint32_t flags;
};

struct rtt_control {
    char id[16];
    int32_t up_count;
    int32_t down_count;
    struct rtt_buffer up[1];
    struct rtt_buffer down[1];
};

#define UP_SIZE 128
#define DOWN_SIZE 16

struct rtt_control rtt_control_block;
static char up_data[UP_SIZE];
static char down_data[DOWN_SIZE];
volatile uint32_t line_count = 40;
volatile uint32_t lines_written;

static void put(char c) {
    struct rtt_buffer *b = &rtt_control_block.up[0];
    uint32_t next = (b->write_offset + 1) % b->size;
    while (next == b->read_offset) {
    }
    b->data[b->write_offset] = c;
    b->write_offset = next;
}

static void put_text(const char *s) {
    while (*s)
        put(*s++);
}

static void put_number(uint32_t n) {
    char digits[10];
    int i = 0;
    do {
        digits[i++] = (char)('0' + n % 10);
        n /= 10;
    } while (n);
    while (i)
        put(digits[--i]);
}

static void echo_down(void) {
    struct rtt_buffer *b = &rtt_control_block.down[0];
    while (b->read_offset != b->write_offset) {
        char c = b->data[b->read_offset];
        b->read_offset = (b->read_offset + 1) % b->size;
        put_text("echo: ");
        put(c);
        put('\n');
    }
}

int main(void) {
    struct rtt_control *cb = &rtt_control_block;
    cb->up_count = 1;
    cb->down_count = 1;
    cb->up[0] = (struct rtt_buffer){"Terminal", up_data, UP_SIZE, 0, 0, 2};
    cb->down[0] = (struct rtt_buffer){"Terminal", down_data, DOWN_SIZE, 0, 0, 2};
    /* The identifier last, so that a host never finds a half-made block;
       kept reversed in flash, so that no copy of it lies there. */
    static const char id[] = "TTR REGGES";
    for (int i = 9; i >= 0; i--)
        cb->id[9 - i] = id[i];
    for (uint32_t n = 0; n < line_count; n++) {
        put_text("rtt line ");
        put_number(n);
        put('\n');
        lines_written = n + 1;
        echo_down();
    }
    put_text("rtt done\n");
    for (;;)
        echo_down();
}
