#include "probedrv/flash/check_record.h"

#include <algorithm>
#include <vector>

#include "probedrv/engine/mem_cache.h"

namespace probedrv {

namespace {

struct check {
    uint32_t start, length;
    range_check found;
};

struct placed {
    uint32_t start = 0, length = 0, crc = 0;
};

struct records {
    std::vector<check> checks;
    std::vector<placed> code;
    // The cache's count when the records last held.
    uint64_t epoch = 0;
};

records g_records;

// Drops the records that overlap [start, start + length).
template <class Record>
void erase_overlapping(std::vector<Record>& list, uint32_t start, uint64_t length) {
    const uint64_t end = uint64_t{start} + length;
    std::erase_if(list, [&](const Record& r) {
        return r.start < end && uint64_t{r.start} + r.length > start;
    });
}

// Records made before a change of target memory say nothing of it.
void expire() {
    if (g_records.epoch == cache_epoch()) return;
    g_records.checks.clear();
    g_records.code.clear();
}

} // namespace

void record_check(uint32_t start, uint32_t length, const range_check& found) {
    expire();
    forget_checks(start, length);
    g_records.checks.push_back({start, length, found});
    g_records.epoch = cache_epoch();
}

bool recorded_check(uint32_t start, uint32_t& length, range_check& found) {
    expire();
    for (const check& c : g_records.checks) {
        if (c.start != start) continue;
        length = c.length;
        found = c.found;
        return true;
    }
    return false;
}

uint64_t next_recorded_start(uint32_t address) {
    expire();
    uint64_t next = 0x100000000;
    for (const check& c : g_records.checks)
        if (c.start > address) next = std::min<uint64_t>(next, c.start);
    return next;
}

void forget_checks(uint32_t start, uint64_t length) {
    erase_overlapping(g_records.checks, start, length);
}

void forget_all_checks() {
    g_records.checks.clear();
}

void record_resident(uint32_t start, uint32_t length, uint32_t crc) {
    expire();
    forget_resident(start, length);
    g_records.code.push_back({start, length, crc});
    g_records.epoch = cache_epoch();
}

bool resident(uint32_t start, uint32_t length, uint32_t crc) {
    expire();
    return std::any_of(g_records.code.begin(), g_records.code.end(), [&](const placed& c) {
        return c.start == start && c.length == length && c.crc == crc;
    });
}

void forget_resident(uint32_t start, uint64_t length) {
    erase_overlapping(g_records.code, start, length);
}

void forget_all_records() {
    g_records.checks.clear();
    g_records.code.clear();
}

void drop_cache_keeping_checks() {
    const bool current = g_records.epoch == cache_epoch();
    cache_drop_all();
    if (current) g_records.epoch = cache_epoch();
}

} // namespace probedrv
