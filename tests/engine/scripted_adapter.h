#pragma once
// Control interface of the scripted adapter, a test library that exports the
// eight adapter entry points, records every call and serves scripted answers.
#include <cstdint>

enum scripted_kind : uint32_t {
    SC_CONNECT,
    SC_DISCONNECT,
    SC_READ,
    SC_WRITE,
    SC_SET_TIMEOUTS,
    SC_FLUSH,
    SC_STATUS,
    SC_INFO,
    SC_KINDS
};

struct scripted_call {
    uint32_t kind;
    uint32_t handle;
    uint32_t a; // connect: reserved; read/write: count; flush: first flag; timeouts: write ms
    uint32_t b; // flush: second flag; timeouts: read ms
};

extern "C" {
// Forgets calls, answers, status words and failures; default info and handle.
typedef void (*scripted_reset_fn)();
typedef uint32_t (*scripted_call_count_fn)();
typedef int32_t (*scripted_get_call_fn)(uint32_t index, scripted_call* out);
// Bytes a write call carried; returns their number (copies at most `capacity`).
typedef uint32_t (*scripted_get_bytes_fn)(uint32_t index, uint8_t* out, uint32_t capacity);
// Appends bytes the probe will send; a read with nothing left fails.
typedef void (*scripted_add_answer_fn)(const uint8_t* data, uint32_t count);
typedef uint32_t (*scripted_answer_left_fn)();
// Queues one bulk-status reply; with none queued the probe reports (0, 0).
typedef void (*scripted_add_status_fn)(uint32_t word0, uint32_t word1);
// At most this many bytes per read (0: no limit).
typedef void (*scripted_set_read_limit_fn)(uint32_t limit);
// The nth call (1-based, counted from the reset) of `kind` fails; a failing
// read still delivers `got` bytes.
typedef void (*scripted_fail_fn)(uint32_t kind, uint32_t nth, uint32_t got);
typedef void (*scripted_set_info_fn)(uint32_t capacity, uint32_t second);
typedef void (*scripted_set_handle_fn)(uint32_t handle);
// Reads with nothing to deliver succeed with 0 bytes instead of failing.
typedef void (*scripted_set_empty_reads_succeed_fn)(uint32_t on);
}
