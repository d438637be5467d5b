#pragma once
// Hands out 32-bit handles for device records that a 32-bit value cannot
// hold directly. A closed handle never comes back as a live one: each slot
// carries a generation in the handle's upper bits.
#include <array>
#include <cstdint>
#include <mutex>

template <typename Record, unsigned Slots = 16> class HandleTable {
    static_assert(Slots < 256);

  public:
    // 0 when the table is full.
    uint32_t add(const Record& record) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (unsigned i = 0; i < Slots; ++i) {
            if (entries_[i].used) continue;
            entries_[i].used = true;
            entries_[i].record = record;
            entries_[i].generation = (entries_[i].generation + 1) & 0xFFFFFF;
            if (entries_[i].generation == 0) entries_[i].generation = 1;
            return entries_[i].generation << 8 | (i + 1);
        }
        return 0;
    }

    // Copies the record of a live handle out.
    bool find(uint32_t handle, Record& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        Entry* e = entry(handle);
        if (!e) return false;
        out = e->record;
        return true;
    }

    // Removes a live handle, giving its record back.
    bool remove(uint32_t handle, Record& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        Entry* e = entry(handle);
        if (!e) return false;
        out = e->record;
        e->used = false;
        e->record = Record{};
        return true;
    }

    // Removes every live handle, handing each record to `f`.
    template <typename F> void drain(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Entry& e : entries_) {
            if (!e.used) continue;
            f(e.record);
            e.used = false;
            e.record = Record{};
        }
    }

  private:
    struct Entry {
        bool used = false;
        uint32_t generation = 0;
        Record record{};
    };

    Entry* entry(uint32_t handle) {
        unsigned slot = handle & 0xFF;
        if (slot == 0 || slot > Slots) return nullptr;
        Entry& e = entries_[slot - 1];
        if (!e.used || e.generation != handle >> 8) return nullptr;
        return &e;
    }

    std::mutex mutex_;
    std::array<Entry, Slots> entries_{};
};
