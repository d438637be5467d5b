// The raw block layer of target memory: block commands of at most 1 KB, no
// state, no memory map, no cache.
#include "probedrv/engine/mem_raw.h"

#include <algorithm>

#include "probedrv/engine/cmdset.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/transport.h"

namespace probedrv {

namespace {

// Command bytes of a block write ahead of its data.
constexpr uint32_t BLOCK_HEADER_BYTES = 8;

// Flushes the queued block reads and takes their `pending` answer bytes into
// `destination`.
bool collect(uint32_t pending, uint8_t* destination) {
    // The flush must come first, because the probe answers only commands it has been sent. The
    // receive is not tried when the flush fails, and nothing is copied unless all `pending` bytes
    // arrived.
    if (!link_flush(nullptr, nullptr) || !link_receive(pending, nullptr)) return false;
    take_answer(pending, destination);
    return true;
}

} // namespace

bool range_fits(uint32_t address, uint32_t length) {
    // The zero test comes first because `length - 1` would wrap. The sum is taken in 64 bits:
    // 0xFFFFFFFC with 4 bytes gives 0xFFFFFFFF and passes, with 5 bytes it gives 0x100000000 and
    // is refused.
    return length == 0 || uint64_t{address} + length - 1 <= 0xFFFFFFFFull;
}

bool queue_block_writes(const cmdset_desc& cs, uint32_t address, const uint8_t* source,
                        uint32_t length) {
    if (!range_fits(address, length) || (length && !source)) return false;
    while (length) {
        const uint32_t chunk = std::min(length, MEM_BLOCK_MAX);
        // A long write streams through the command queue without overrunning it.
        if (command_queue_free() < chunk + BLOCK_HEADER_BYTES && !link_flush(nullptr, nullptr))
            return false;
        cs.write_block(address, source, chunk, 0);
        address += chunk;
        source += chunk;
        length -= chunk;
    }
    return true;
}

int core_write_mem_raw(uint32_t address, const uint8_t* source, uint32_t length) {
    const cmdset_desc* cs = core_cmdset();
    if (!cs) return 0;
    TargetGuard guard;
    // A refused range or a failed flush while queuing skips the final flush. Success needs both,
    // since the last blocks are usually still in the queue.
    return queue_block_writes(*cs, address, source, length) && link_flush(nullptr, nullptr) ? 1 : 0;
}

int core_read_mem_raw(uint32_t address, uint8_t* destination, uint32_t length) {
    return read_mem_pieces(address, destination, length, MEM_BLOCK_MAX);
}

uint32_t read_batch_bytes(uint32_t piece) {
    uint64_t limit = exchange_answer_room();
    const target_settings* settings = core_state().settings;
    if (settings && settings->clock_hz != 0) {
        // The product needs 64 bits, as it passes 32 bits above about 4.29 MHz. At 10 kHz this
        // gives 217 words, so 868 bytes.
        const uint64_t words = uint64_t{settings->clock_hz} * READ_EXCHANGE_MS / 1000 /
                               SWD_CLOCKS_PER_WORD;
        limit = std::min(limit, words * 4);
    }
    // Rounds down to whole pieces, so a limit of 10239 with pieces of 1024 gives 9216. A limit of
    // 868 would round to 0, so one piece is the floor and the read can still advance.
    return static_cast<uint32_t>(std::max<uint64_t>(limit / piece * piece, piece));
}

int read_mem_pieces(uint32_t address, uint8_t* destination, uint32_t length, uint32_t piece) {
    if (length == 0) return 1;
    const cmdset_desc* cs = core_cmdset();
    if (!cs || !destination || !range_fits(address, length) || piece == 0 ||
        piece > MEM_BLOCK_MAX)
        return 0;
    TargetGuard guard;
    const uint32_t batch = read_batch_bytes(piece);
    uint32_t pending = 0;
    while (length) {
        const uint32_t chunk = std::min(length, piece);
        if (pending != 0 && pending + chunk > batch) {
            if (!collect(pending, destination)) return 0;
            // `address` runs ahead with the queued commands, while `destination` moves only once
            // their answers are stored.
            destination += pending;
            pending = 0;
        }
        pending += cs->read_block(address, chunk, 0);
        address += chunk;
        length -= chunk;
    }
    // The loop leaves its last batch uncollected, and a non-zero length means there is one.
    return collect(pending, destination) ? 1 : 0;
}

} // namespace probedrv
