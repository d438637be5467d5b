// The command and answer rings and the link to the probe.
#include "probedrv/engine/transport.h"
#include "probedrv/engine/transport_testing.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/lock.h"
#include "probedrv/engine/adapter.h"

namespace probedrv {

namespace {

// `head` is where the next byte is written, `tail` where the next is read. Equal indices mean
// empty, so one byte stays unused and a ring holds at most `size - 1` bytes. Both indices stay
// below `size`.
struct byte_ring {
    uint32_t size;
    uint32_t head;
    uint32_t tail;
    uint8_t* data;
};

// Below this contiguous free room a receive goes through one temporary buffer
// instead of many tiny reads.
constexpr uint32_t SMALL_GAP = 64;
// How long the probe may report no room for the next chunk, or deliver
// nothing on reads that succeed, before the exchange is given up.
constexpr uint32_t STALL_LIMIT_MS = 5000;

uint8_t g_command_data[COMMAND_RING_SIZE];
uint8_t g_answer_data[ANSWER_RING_SIZE];
byte_ring g_command_ring{COMMAND_RING_SIZE, 0, 0, g_command_data};
byte_ring g_answer_ring{ANSWER_RING_SIZE, 0, 0, g_answer_data};

adapter_handle_t g_link_handle = 0;
uint32_t g_probe_capacity = 0;
uint32_t g_in_flight = 0;
uint64_t g_sent_total = 0;
// Atomic because it is set and read from paths that hold different locks or none.
std::atomic<bool> g_broken{false};

// Locks nest in one order: queue_lock or answer_lock first, then io_lock, then index_lock. Taking
// them the other way round could deadlock a flush against a receive.
plat::CriticalSection& queue_lock() {
    static plat::CriticalSection cs;
    return cs;
}
plat::CriticalSection& answer_lock() {
    static plat::CriticalSection cs;
    return cs;
}
// Held for a whole flush or receive, so the two never use the adapter at the same time.
plat::CriticalSection& io_lock() {
    static plat::CriticalSection cs;
    return cs;
}
// Innermost lock, held only for index arithmetic and never across an adapter call.
plat::CriticalSection& index_lock() {
    static plat::CriticalSection cs;
    return cs;
}

// With wrapped indices the held bytes lie in two parts: size 10240, tail 10000 and head 100 give
// 240 + 100 = 340.
uint32_t ring_held(const byte_ring& r) {
    plat::Guard g(index_lock());
    return r.head >= r.tail ? r.head - r.tail : r.size - r.tail + r.head;
}

uint32_t ring_free(const byte_ring& r) {
    return r.size - ring_held(r) - 1;
}

// `index` must be the head or tail of `r` itself. One subtraction is enough because callers never
// move it by more than `size`: 12280 + 20 in a ring of 12288 becomes 12.
void advance(const byte_ring& r, uint32_t& index, uint32_t count) {
    plat::Guard g(index_lock());
    index += count;
    if (index >= r.size) index -= r.size;
}

// Writes at `head`, wrapping; the caller has checked the room.
void ring_put(byte_ring& r, const uint8_t* data, uint32_t count) {
    // Takes at most two passes, up to the end of the storage and then from its start. `head` moves
    // after the copy, so a reader never sees bytes that are not written yet.
    while (count) {
        uint32_t piece = std::min(count, r.size - r.head);
        std::memcpy(r.data + r.head, data, piece);
        advance(r, r.head, piece);
        data += piece;
        count -= piece;
    }
}

// Reads from `tail`, wrapping; the caller has checked what is held.
void ring_get(byte_ring& r, uint8_t* destination, uint32_t count) {
    while (count) {
        uint32_t piece = std::min(count, r.size - r.tail);
        // A null destination drops the bytes but still moves `tail`.
        if (destination) {
            std::memcpy(destination, r.data + r.tail, piece);
            destination += piece;
        }
        advance(r, r.tail, piece);
        count -= piece;
    }
}

// Empties the ring where it stands, without moving `head` back to 0 as ring_reset does.
void ring_clear(byte_ring& r) {
    plat::Guard g(index_lock());
    r.tail = r.head;
}

void ring_reset(byte_ring& r) {
    plat::Guard g(index_lock());
    r.head = 0;
    r.tail = 0;
}

// Reads until `n` bytes have arrived at `destination`. `arrived` receives how
// many did, also on failure.
bool read_all(const adapter_api& api, uint8_t* destination, uint32_t n, uint32_t& arrived) {
    uint32_t left = n;
    uint32_t stall_start = plat::tick_ms();
    while (left) {
        uint32_t got = 0;
        if (!api.read(g_link_handle, destination + (n - left), left, &got)) {
            arrived = n - left + std::min(got, left);
            return false;
        }
        // A count above `left` would wrap the subtraction below, so it ends the loop as a complete
        // read.
        if (got > left) break;
        if (got == 0) {
            if (plat::tick_ms() - stall_start >= STALL_LIMIT_MS) {
                arrived = n - left;
                return false;
            }
        } else {
            // Any progress restarts the stall time, so a slow but steady answer may take longer
            // than STALL_LIMIT_MS in total.
            stall_start = plat::tick_ms();
        }
        left -= got;
    }
    arrived = n;
    return true;
}

} // namespace

int link_open(const char* adapter_name) {
    link_close();
    {
        plat::Guard q(queue_lock());
        ring_reset(g_command_ring);
        g_in_flight = 0;
    }
    {
        plat::Guard a(answer_lock());
        ring_reset(g_answer_ring);
    }
    g_broken = false;

    adapter_api& api = bound_adapter();
    if (!adapter_bind(adapter_name, api)) return 0;
    // A capacity of 0 would leave the flush nothing to send per write.
    // The second size the probe reports is not used.
    uint32_t second_size = 0;
    // The capacity is asked before connecting, while the handle is still 0 from link_close.
    if (!api.get_info(g_link_handle, &g_probe_capacity, &second_size) || g_probe_capacity == 0) {
        adapter_unbind(api);
        return 0;
    }
    adapter_handle_t handle = 0;
    if (!api.connect(0, &handle) || handle == 0) {
        adapter_unbind(api);
        return 0;
    }
    // The handle is published only after a successful connect, so link_close disconnects only a
    // probe that was opened.
    g_link_handle = handle;
    if (api.flush_bulk_buffer(g_link_handle, 1, 1)) return 1;
    api.disconnect(g_link_handle);
    g_link_handle = 0;
    adapter_unbind(api);
    return 0;
}

int link_close() {
    adapter_api& api = bound_adapter();
    if (g_link_handle != 0) {
        if (api.disconnect) api.disconnect(g_link_handle);
        g_link_handle = 0;
    }
    adapter_unbind(api);
    g_broken = false;
    return 1;
}

uint32_t queue_bytes(const void* data, uint32_t count) {
    plat::Guard q(queue_lock());
    if (count > ring_free(g_command_ring)) {
        // Never overwrite queued commands: the exchange fails instead.
        g_broken = true;
        return count;
    }
    ring_put(g_command_ring, static_cast<const uint8_t*>(data), count);
    return count;
}

void mark_link_broken() {
    g_broken = true;
}

uint32_t command_queue_free() {
    plat::Guard q(queue_lock());
    return ring_free(g_command_ring);
}

int link_flush(uint32_t* pending_out, uint32_t* sent_out) {
    plat::Guard q(queue_lock());
    plat::Guard io(io_lock());
    uint32_t sent = 0;
    uint32_t room_used = g_in_flight;
    uint32_t pending = ring_held(g_command_ring);
    if (pending_out) *pending_out = pending;
    auto fail = [&]() {
        if (sent_out) *sent_out = sent;
        g_broken = true;
        ring_clear(g_command_ring);
        return 0;
    };
    if (g_broken) return fail();
    if (pending == 0) {
        if (sent_out) *sent_out = 0;
        return 1;
    }
    const adapter_api& api = bound_adapter();
    if (!api.module || g_link_handle == 0) {
        if (sent_out) *sent_out = 0;
        return 0;
    }
    byte_ring& r = g_command_ring;
    for (;;) {
        uint32_t contiguous = r.head >= r.tail ? r.head - r.tail : r.size - r.tail;
        if (contiguous == 0) break;
        uint32_t chunk = std::min(contiguous, g_probe_capacity);
        uint32_t wait_start = plat::tick_ms();
        // The estimate only grows with what is written; a status poll, made
        // only when the probe could be full, corrects it.
        while (room_used > g_probe_capacity || g_probe_capacity - room_used < chunk) {
            uint32_t word0 = 0, word1 = 0;
            if (!api.get_bulk_status(g_link_handle, &word0, &word1)) return fail();
            room_used = word0;
            if (room_used <= g_probe_capacity && g_probe_capacity - room_used >= chunk) break;
            if (plat::tick_ms() - wait_start >= STALL_LIMIT_MS) return fail();
            plat::sleep_ms(1);
        }
        uint32_t written = 0;
        if (!api.write(g_link_handle, r.data + r.tail, chunk, &written)) return fail();
        advance(r, r.tail, chunk);
        sent += chunk;
        room_used += chunk;
        g_sent_total += chunk;
    }
    g_in_flight = room_used;
    if (sent_out) *sent_out = sent;
    return 1;
}

int link_receive(uint32_t count, uint32_t* received_out) {
    plat::Guard a(answer_lock());
    plat::Guard io(io_lock());
    uint32_t received = 0;
    auto fail = [&]() {
        if (received_out) *received_out = received;
        g_broken = true;
        ring_clear(g_answer_ring);
        return 0;
    };
    // A failed flush makes the receive fail here too, so it does not wait for answers to commands
    // that were never sent.
    if (g_broken) return fail();
    if (count == 0) {
        if (received_out) *received_out = 0;
        return 1;
    }
    const adapter_api& api = bound_adapter();
    if (!api.module || g_link_handle == 0) {
        if (received_out) *received_out = 0;
        return 0;
    }
    byte_ring& r = g_answer_ring;
    // Answers that cannot be stored would be lost, leaving the rest of the
    // stream out of step.
    if (count > ring_free(r)) return fail();
    while (received < count) {
        uint32_t remaining = count - received;
        // Free bytes from `head` without wrapping. With `tail` at 0 the last byte of the storage
        // stays free, because filling it would wrap `head` onto `tail` and the full ring would
        // look empty.
        uint32_t free_contiguous;
        {
            plat::Guard g(index_lock());
            if (r.tail > r.head)
                free_contiguous = r.tail - r.head - 1;
            else
                free_contiguous = r.size - r.head - (r.tail == 0 ? 1 : 0);
        }
        uint32_t arrived = 0;
        if (free_contiguous < remaining && free_contiguous < SMALL_GAP) {
            // Takes all that remains in one go, and ring_put splits it. With head 10200, tail 5000
            // and 1000 bytes to come, the gap is 40, so 40 bytes go to the end and 960 to the
            // start.
            std::vector<uint8_t> temp(remaining, 0);
            if (!read_all(api, temp.data(), remaining, arrived)) {
                received += arrived;
                return fail();
            }
            ring_put(r, temp.data(), remaining);
            received += remaining;
        } else {
            uint32_t chunk = std::min(remaining, free_contiguous);
            if (!read_all(api, r.data + r.head, chunk, arrived)) {
                received += arrived;
                return fail();
            }
            // `head` moves only after the whole chunk has arrived, so a failed read leaves no
            // partial chunk visible.
            advance(r, r.head, chunk);
            received += chunk;
        }
    }
    if (received_out) *received_out = received;
    return 1;
}

void link_probe_drained() {
    plat::Guard q(queue_lock());
    if (ring_held(g_command_ring) == 0) g_in_flight = 0;
}

uint64_t link_sent_total() {
    plat::Guard q(queue_lock());
    return g_sent_total;
}

void link_probe_done_to(uint64_t mark) {
    plat::Guard q(queue_lock());
    if (mark <= g_sent_total)
        g_in_flight = static_cast<uint32_t>(std::min<uint64_t>(g_in_flight, g_sent_total - mark));
}

uint32_t exchange_answer_room() {
    plat::Guard a(answer_lock());
    return std::min(g_probe_capacity, ring_free(g_answer_ring));
}

uint32_t take_answer(uint32_t count, void* destination) {
    plat::Guard a(answer_lock());
    uint32_t held = ring_held(g_answer_ring);
    uint32_t n = std::min(count, held);
    auto* out = static_cast<uint8_t*>(destination);
    ring_get(g_answer_ring, out, n);
    // Zero-fills the missing part, so a short answer gives defined values, not old buffer content.
    if (out && n < count) std::memset(out + n, 0, count - n);
    return count;
}

uint16_t take_answer_u16() {
    uint8_t b[2] = {};
    take_answer(2, b);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t take_answer_u32() {
    uint8_t b[4] = {};
    take_answer(4, b);
    // Bytes 78 56 34 12 give 0x12345678. The top byte is widened to unsigned first, as shifting it
    // into the sign bit of an int must be avoided.
    return static_cast<uint32_t>(b[0]) | (b[1] << 8) | (b[2] << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

void skip_answer(uint32_t count) {
    plat::Guard a(answer_lock());
    ring_get(g_answer_ring, nullptr, std::min(count, ring_held(g_answer_ring)));
}

// The holder goes on to call take_answer, which takes the same lock again, so the lock has to be
// re-entrant. Each call needs a matching unlock_answers on the same thread.
void lock_answers() {
    answer_lock().lock();
}
void unlock_answers() {
    answer_lock().unlock();
}

uint32_t link_handle() {
    return g_link_handle;
}
uint32_t probe_capacity() {
    return g_probe_capacity;
}
uint32_t link_in_flight() {
    return g_in_flight;
}
bool link_broken() {
    return g_broken;
}

uint32_t answer_bytes_held() {
    plat::Guard a(answer_lock());
    return ring_held(g_answer_ring);
}

uint32_t command_bytes_held() {
    plat::Guard q(queue_lock());
    return ring_held(g_command_ring);
}

void set_command_ring_position(uint32_t index) {
    plat::Guard q(queue_lock());
    plat::Guard g(index_lock());
    // Equal indices leave the ring empty, so anything queued is discarded. The modulo keeps the
    // index in range: 0x3000 becomes 0.
    g_command_ring.head = g_command_ring.tail = index % g_command_ring.size;
}

void set_answer_ring_position(uint32_t index) {
    plat::Guard a(answer_lock());
    plat::Guard g(index_lock());
    g_answer_ring.head = g_answer_ring.tail = index % g_answer_ring.size;
}

void set_link_in_flight(uint32_t value) {
    plat::Guard q(queue_lock());
    g_in_flight = value;
}

void reset_transport() {
    // Closing comes first, while the handle is still known; link_close itself leaves the rings and
    // the capacity as they were.
    link_close();
    {
        plat::Guard q(queue_lock());
        ring_reset(g_command_ring);
        g_in_flight = 0;
    }
    {
        plat::Guard a(answer_lock());
        ring_reset(g_answer_ring);
    }
    g_probe_capacity = 0;
    g_broken = false;
}

} // namespace probedrv
