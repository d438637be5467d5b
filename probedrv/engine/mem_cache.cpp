// The read cache: an ordered list of ranges by their last address. Range i
// begins one past the last address of range i - 1 (range 0 at 0); the last
// range ends at 0xFFFFFFFF. Every range boundary is 512-aligned, so a missing
// block always lies inside one uncached range. Records are never removed:
// dropping a block frees its data and leaves an uncached range of the same
// extent, which the next fetch of that block fills again in place.
#include "probedrv/engine/mem_cache.h"
#include "probedrv/engine/mem_cache_testing.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "probedrv/config/device_desc.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/mem_raw.h"

namespace probedrv {

namespace {

struct cache_range {
    uint32_t last;
    std::unique_ptr<uint8_t[]> data; // CACHE_BLOCK_SIZE bytes, or null
};

constexpr uint32_t BLOCK_LAST = CACHE_BLOCK_SIZE - 1;
constexpr uint32_t TOP = 0xFFFFFFFF;

std::vector<cache_range> g_cache;
uint64_t g_epoch = 0;

void ensure_covered() {
    if (g_cache.empty()) g_cache.push_back(cache_range{TOP, nullptr});
}

uint32_t range_begin(size_t i) {
    return i == 0 ? 0 : g_cache[i - 1].last + 1;
}

uint32_t block_start(const cache_range& r) {
    return r.last - BLOCK_LAST;
}

// Intersection of the inclusive ranges [a0, a1] and [b0, b1].
bool intersect(uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1, uint32_t& lo, uint32_t& hi) {
    lo = std::max(a0, b0);
    hi = std::min(a1, b1);
    return lo <= hi;
}

// Puts the block at `block` into the uncached record i that holds it,
// splitting off what of the record lies below the block and above it.
// Returns the index of the block's record; the record after it begins right
// after the block.
size_t place_block(size_t i, uint32_t block, std::unique_ptr<uint8_t[]> data) {
    if (range_begin(i) < block) {
        g_cache.insert(g_cache.begin() + static_cast<std::ptrdiff_t>(i),
                       cache_range{block - 1, nullptr});
        ++i;
    }
    if (g_cache[i].last == block + BLOCK_LAST) {
        g_cache[i].data = std::move(data);
    } else {
        g_cache.insert(g_cache.begin() + static_cast<std::ptrdiff_t>(i),
                       cache_range{block + BLOCK_LAST, std::move(data)});
    }
    return i;
}

bool readable(uint32_t block) {
    return (mem_attributes(block) & MEM_READ) != 0;
}

// Number of blocks from `first` (in the uncached record i) up to the one
// holding `last_wanted` that are uncached and as readable as the first, in a
// row.
uint32_t missing_run(size_t i, uint32_t first, uint32_t last_wanted) {
    const bool first_readable = readable(first);
    uint32_t count = 0;
    for (uint64_t block = first; block <= last_wanted; block += CACHE_BLOCK_SIZE) {
        while (g_cache[i].last < block)
            ++i;
        if (g_cache[i].data || readable(static_cast<uint32_t>(block)) != first_readable) break;
        ++count;
    }
    return count;
}

// Fetches the missing blocks from `first`, which lies in the uncached record
// i, on to the one holding `last_wanted`: a block outside readable memory as
// zeros, readable ones with one block read each, as many an exchange as the
// probe's buffer allows. Returns false when an exchange failed; its blocks
// and those after it stay uncached. `i` becomes the index of the first
// block's record.
bool fetch_blocks(size_t& i, uint32_t first, uint32_t last_wanted) {
    if (!readable(first)) {
        i = place_block(i, first, std::make_unique<uint8_t[]>(CACHE_BLOCK_SIZE)); // zeroed
        return true;
    }
    uint32_t left = missing_run(i, first, last_wanted);
    const uint32_t per_exchange = read_batch_bytes(CACHE_BLOCK_SIZE) / CACHE_BLOCK_SIZE;
    std::vector<uint8_t> bytes;
    uint32_t block = first;
    size_t next = i;
    bool placed = false;
    while (left) {
        const uint32_t count = std::min(left, per_exchange);
        bytes.resize(size_t{count} * CACHE_BLOCK_SIZE);
        if (!read_mem_pieces(block, bytes.data(), count * CACHE_BLOCK_SIZE, CACHE_BLOCK_SIZE))
            return false;
        for (uint32_t k = 0; k < count; ++k, block += CACHE_BLOCK_SIZE) {
            auto data = std::make_unique<uint8_t[]>(CACHE_BLOCK_SIZE);
            std::memcpy(data.get(), bytes.data() + size_t{k} * CACHE_BLOCK_SIZE, CACHE_BLOCK_SIZE);
            const size_t at = place_block(next, block, std::move(data));
            if (!placed) i = at;
            placed = true;
            next = at + 1;
        }
        left -= count;
    }
    return true;
}

} // namespace

int cache_read(uint32_t address, uint8_t* destination, uint32_t length) {
    ensure_covered();
    const uint32_t last_wanted = address + length - 1;
    uint32_t cursor = address;
    for (size_t i = 0; i < g_cache.size(); ++i) {
        if (g_cache[i].last < cursor) continue;
        if (!g_cache[i].data && !fetch_blocks(i, cursor & ~BLOCK_LAST, last_wanted)) return 0;
        const cache_range& r = g_cache[i];
        uint32_t lo, hi;
        if (intersect(address, last_wanted, block_start(r), r.last, lo, hi))
            std::memcpy(destination + (lo - address), r.data.get() + (lo - block_start(r)),
                        hi - lo + 1);
        if (r.last == TOP || r.last >= last_wanted) return 1;
        cursor = r.last + 1;
    }
    return 1;
}

void cache_update(uint32_t address, const uint8_t* source, uint32_t length) {
    ++g_epoch;
    if (length == 0) return;
    const uint32_t last = address + length - 1;
    for (cache_range& r : g_cache) {
        uint32_t lo, hi;
        if (r.data && intersect(address, last, block_start(r), r.last, lo, hi))
            std::memcpy(r.data.get() + (lo - block_start(r)), source + (lo - address), hi - lo + 1);
    }
}

void cache_drop_range(uint32_t address, uint32_t length) {
    ++g_epoch;
    if (length == 0) return;
    const uint32_t last = address + length - 1;
    for (cache_range& r : g_cache) {
        uint32_t lo, hi;
        if (r.data && intersect(address, last, block_start(r), r.last, lo, hi)) r.data.reset();
    }
}

void cache_trim(uint32_t cache_code) {
    ++g_epoch;
    for (cache_range& r : g_cache) {
        if (!r.data) continue;
        const uint32_t a = mem_attributes(block_start(r));
        const bool read_only_code = (a & (MEM_EXEC | MEM_READ)) == (MEM_EXEC | MEM_READ) &&
                                    (a & (MEM_WRITE | MEM_EXTRA)) == 0;
        if (cache_code != 0 || !read_only_code) r.data.reset();
    }
    ensure_covered();
}

void cache_drop_all() {
    TargetGuard guard;
    ++g_epoch;
    for (cache_range& r : g_cache)
        r.data.reset();
}

std::vector<cache_range_view> mem_cache_view() {
    std::vector<cache_range_view> out;
    out.reserve(g_cache.size());
    for (const cache_range& r : g_cache)
        out.push_back(cache_range_view{r.last, r.data != nullptr});
    return out;
}

std::vector<uint8_t> mem_cache_block(uint32_t block) {
    for (const cache_range& r : g_cache) {
        if (r.data && block_start(r) == block)
            return std::vector<uint8_t>(r.data.get(), r.data.get() + CACHE_BLOCK_SIZE);
    }
    return {};
}

void reset_mem_cache() {
    g_cache.clear();
}

uint64_t cache_epoch() {
    return g_epoch;
}

} // namespace probedrv
