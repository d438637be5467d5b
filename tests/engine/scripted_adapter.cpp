// The scripted adapter: a stand-in for the adapter library that records each
// call with its bytes and answers from a script.
#include "tests/engine/scripted_adapter.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/export.h"
#include "usblink/adapter_entry.h"

namespace {

struct recorded {
    scripted_call call;
    std::vector<uint8_t> bytes;
};

// Only adapter_read uses got; the other entry points that can fail just look at whether a failure
// was found.
struct failure {
    uint32_t kind;
    uint32_t nth;
    uint32_t got;
};

struct state {
    std::vector<recorded> calls;
    std::deque<uint8_t> answers;
    std::deque<std::pair<uint32_t, uint32_t>> statuses;
    std::vector<failure> failures;
    // Calls so far, indexed by kind. record() raises the count before comparing it with nth, so
    // the first call is number 1.
    uint32_t seen[SC_KINDS] = {};
    uint32_t read_limit = 0;
    // 0x3000 is 12288, the capacity that the flow control tests calculate with.
    uint32_t capacity = 0x3000;
    uint32_t second = 0x3000;
    uint32_t handle = 0x1234;
    bool empty_reads_succeed = false;
};

// Guards g. The exported functions hold it for their whole body, and record() counts on its caller
// holding it.
std::mutex g_mutex;
state g;

// Records a call; returns the failure scripted for it, if any.
const failure* record(uint32_t kind, uint32_t handle, uint32_t a, uint32_t b,
                      const void* bytes = nullptr, uint32_t count = 0) {
    // The call is stored before the failure lookup, so failing calls appear in the record as well.
    recorded r{{kind, handle, a, b}, {}};
    if (bytes)
        r.bytes.assign(static_cast<const uint8_t*>(bytes),
                       static_cast<const uint8_t*>(bytes) + count);
    g.calls.push_back(std::move(r));
    uint32_t n = ++g.seen[kind];
    // The result points into g.failures, so it may be used only under the lock: a later
    // scripted_fail can move the elements.
    for (const failure& f : g.failures)
        if (f.kind == kind && f.nth == n) return &f;
    return nullptr;
}

} // namespace

PROBE_EXPORT int32_t adapter_connect(uint32_t reserved, adapter_handle_t* handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // No handle exists yet, so the call is recorded with handle 0.
    if (record(SC_CONNECT, 0, reserved, 0)) {
        *handle = 0;
        return 0;
    }
    *handle = g.handle;
    return 1;
}

PROBE_EXPORT int32_t adapter_disconnect(adapter_handle_t handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return record(SC_DISCONNECT, handle, 0, 0) ? 0 : 1;
}

PROBE_EXPORT int32_t adapter_read(adapter_handle_t handle, void* buffer, uint32_t count,
                                  uint32_t* received) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const failure* f = record(SC_READ, handle, count, 0);
    // The count delivered is the smallest of what was asked, what is queued, the read limit and,
    // for a failing read, got. With 20 bytes asked and queued and a limit of 7, repeated reads
    // deliver 7, 7 and 6.
    uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(g.answers.size()));
    if (g.read_limit) n = std::min(n, g.read_limit);
    if (f) n = std::min(n, f->got);
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = g.answers.front();
        g.answers.pop_front();
    }
    *received = n;
    // Nothing to send is a read that times out.
    if (f) return 0;
    // This groups as (n > 0 || empty_reads_succeed) ? 1 : 0, because the conditional operator
    // binds weaker than the or.
    return n > 0 || g.empty_reads_succeed ? 1 : 0;
}

PROBE_EXPORT int32_t adapter_write(adapter_handle_t handle, const void* buffer, uint32_t count,
                                   uint32_t* written) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A failing write leaves *written untouched, yet its bytes are already recorded and show up in
    // the fixture's writes().
    if (record(SC_WRITE, handle, count, 0, buffer, count)) return 0;
    *written = count;
    return 1;
}

PROBE_EXPORT int32_t adapter_setTimeouts(adapter_handle_t handle, uint32_t write_ms,
                                         uint32_t read_ms) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The lookup result is not used, so this call succeeds whatever failures are scripted.
    record(SC_SET_TIMEOUTS, handle, write_ms, read_ms);
    return 1;
}

PROBE_EXPORT int32_t adapter_flushBulkBuffer(adapter_handle_t handle, uint32_t first,
                                             uint32_t second) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return record(SC_FLUSH, handle, first, second) ? 0 : 1;
}

PROBE_EXPORT int32_t adapter_getBulkStatus(adapter_handle_t handle, uint32_t* word0,
                                           uint32_t* word1) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (record(SC_STATUS, handle, 0, 0)) return 0;
    // A failing call has returned by now, so it does not use up a queued reply.
    std::pair<uint32_t, uint32_t> words{0, 0};
    if (!g.statuses.empty()) {
        words = g.statuses.front();
        g.statuses.pop_front();
    }
    *word0 = words.first;
    *word1 = words.second;
    return 1;
}

PROBE_EXPORT int32_t adapter_getInfo(adapter_handle_t handle, uint32_t* capacity,
                                     uint32_t* second) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (record(SC_INFO, handle, 0, 0)) return 0;
    *capacity = g.capacity;
    *second = g.second;
    return 1;
}

PROBE_EXPORT void scripted_reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Besides emptying the lists, this brings back the defaults of the struct and restarts the
    // counts that nth is compared with.
    g = state{};
}

PROBE_EXPORT uint32_t scripted_call_count() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<uint32_t>(g.calls.size());
}

PROBE_EXPORT int32_t scripted_get_call(uint32_t index, scripted_call* out) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (index >= g.calls.size()) return 0;
    *out = g.calls[index].call;
    return 1;
}

PROBE_EXPORT uint32_t scripted_get_bytes(uint32_t index, uint8_t* out, uint32_t capacity) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (index >= g.calls.size()) return 0;
    const std::vector<uint8_t>& bytes = g.calls[index].bytes;
    // At most capacity bytes are copied but the full size is returned, so a caller can pass null
    // and 0 to learn the size, then call again with a buffer that fits.
    std::copy_n(bytes.begin(), std::min<size_t>(capacity, bytes.size()), out);
    return static_cast<uint32_t>(bytes.size());
}

PROBE_EXPORT void scripted_add_answer(const uint8_t* data, uint32_t count) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g.answers.insert(g.answers.end(), data, data + count);
}

PROBE_EXPORT uint32_t scripted_answer_left() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<uint32_t>(g.answers.size());
}

PROBE_EXPORT void scripted_add_status(uint32_t word0, uint32_t word1) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g.statuses.emplace_back(word0, word1);
}

PROBE_EXPORT void scripted_set_read_limit(uint32_t limit) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g.read_limit = limit;
}

PROBE_EXPORT void scripted_fail(uint32_t kind, uint32_t nth, uint32_t got) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // nth is compared for equality with the running count, so an entry hits one call, and an nth
    // that has already passed has no effect until the next reset.
    g.failures.push_back({kind, nth, got});
}

PROBE_EXPORT void scripted_set_info(uint32_t capacity, uint32_t second) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g.capacity = capacity;
    g.second = second;
}

PROBE_EXPORT void scripted_set_handle(uint32_t handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g.handle = handle;
}

PROBE_EXPORT void scripted_set_empty_reads_succeed(uint32_t on) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g.empty_reads_succeed = on != 0;
}
