// The probe's USB side: the eight adapter entry points, the receive buffer
// the host writes commands into, the answers it reads back, and the modelled
// time each transfer costs.
#include "sim/bench.h"

#include <algorithm>
#include <cstring>

namespace probesim {

void Bench::catch_up() {
    chip_->advance_to(host_ns_);
}

void Bench::process(ns_t until, size_t answers_wanted) {
    std::vector<uint8_t> answer;
    while (answers_.size() < answers_wanted) {
        size_t need = wire_->needed(in_);
        if (need == 0) break;
        ns_t start = std::max(probe_ns_, in_.time_of(need - 1));
        if (start > until) break;
        answer.clear();
        WireStep info;
        wire_->step(in_, start, answer, &info);
        counters_.swd_transfers += info.transfers;
        probe_ns_ = start + swd_duration(info.transfers, wire_->clock_khz()) + info.extra_ns;
        if (info.announced) {
            uint32_t missing = faults_.answer_shortfall();
            call_log_.answer(faults_.answered());
            answer.resize(answer.size() - std::min<size_t>(missing, answer.size()));
        }
        answers_.push(answer.data(), answer.size(), probe_ns_);
    }
}

bool Bench::fail_call(Entry entry) {
    const bool failed = faults_.fail_call(entry);
    call_log_.call(entry, faults_.calls(entry), failed);
    return failed;
}

int32_t Bench::connect(uint32_t, uint32_t* handle) {
    if (!handle) return 0;
    *handle = 0;
    if (fail_call(Entry::Connect)) return 0;
    if (!config_error_.empty() || faults_.absent() || open_) return 0;
    open_ = true;
    handle_ = next_handle_++;
    *handle = handle_;
    return 1;
}

int32_t Bench::disconnect(uint32_t handle) {
    if (fail_call(Entry::Disconnect)) return 0;
    if (!is_open(handle)) return 0;
    // What the probe has received it still carries out.
    finish_commands();
    open_ = false;
    handle_ = 0;
    save_changed_flash();
    return 1;
}

int32_t Bench::write(uint32_t handle, const void* buffer, uint32_t count, uint32_t* written) {
    if (written) *written = 0;
    if (fail_call(Entry::Write)) return 0;
    if (!is_open(handle) || (!buffer && count != 0)) return 0;
    const ns_t ready = host_ns_;
    ns_t end = bulk_out_end(ready, count);
    ns_t room = 0;
    if (in_.size() + count > PROBE_BUFFER_BYTES) {
        // A host that writes past the free room waits (the probe NAKs) until
        // the probe has worked through the commands it holds.
        process(UINT64_MAX, SIZE_MAX);
        room = probe_ns_;
        end = std::max(end, room);
    }
    host_ns_ = end;
    // The probe has each packet as it arrives.
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (uint32_t at = 0, i = 0; at < count; at += USB_PACKET_BYTES, ++i)
        in_.push(bytes + at, std::min(USB_PACKET_BYTES, count - at),
                 std::max(bulk_out_packet_end(ready, i), room));
    ++counters_.bulk_writes;
    counters_.bytes_out += count;
    process(host_ns_, SIZE_MAX);
    catch_up();
    if (written) *written = count;
    return 1;
}

int32_t Bench::read(uint32_t handle, void* buffer, uint32_t count, uint32_t* received) {
    if (received) *received = 0;
    if (fail_call(Entry::Read)) return 0;
    if (!is_open(handle) || (!buffer && count != 0)) return 0;
    if (count == 0) return 1;
    // The transfer ends when enough answer bytes exist, or with a short
    // packet when the probe has nothing more to send.
    process(UINT64_MAX, count);
    if (answers_.empty()) {
        host_ns_ += uint64_t{read_timeout_ms_} * NS_PER_MS;
        ++counters_.read_timeouts;
        catch_up();
        return 0;
    }
    size_t n = std::min<size_t>(count, answers_.size());
    if (faults_.short_read_limit() != 0) n = std::min<size_t>(n, faults_.short_read_limit());
    // The host controller keeps the IN transfer queued from now on; each
    // packet goes as soon as its bytes exist and the one before it is done.
    for (size_t sent = 0; sent < n; sent += USB_PACKET_BYTES) {
        const size_t last = std::min<size_t>(n, sent + USB_PACKET_BYTES) - 1;
        host_ns_ = bulk_in_packet_end(host_ns_, answers_.time_of(last));
    }
    answers_.pop(n, static_cast<uint8_t*>(buffer));
    ++counters_.bulk_reads;
    counters_.bytes_in += n;
    process(host_ns_, SIZE_MAX);
    catch_up();
    if (received) *received = static_cast<uint32_t>(n);
    return 1;
}

bool Bench::answer_waiting(uint32_t handle) {
    if (!is_open(handle)) return false;
    process(UINT64_MAX, 1);
    return !answers_.empty();
}

int32_t Bench::set_timeouts(uint32_t, uint32_t write_ms, uint32_t read_ms) {
    if (fail_call(Entry::SetTimeouts)) return 0;
    write_timeout_ms_ = write_ms;
    read_timeout_ms_ = read_ms;
    return 1;
}

int32_t Bench::flush_bulk_buffer(uint32_t handle, uint32_t first, uint32_t second) {
    if (fail_call(Entry::FlushBulkBuffer)) return 0;
    if (!is_open(handle)) return 0;
    host_ns_ = control_transfer_end(host_ns_);
    process(host_ns_, SIZE_MAX);
    // Bit 0 drops the command bytes not yet carried out, bit 1 the answers
    // not yet read.
    if (first) {
        in_.clear();
        wire_->abort_block();
    }
    if (second) answers_.clear();
    ++counters_.flush_requests;
    catch_up();
    return 1;
}

int32_t Bench::get_bulk_status(uint32_t handle, uint32_t* word0, uint32_t* word1) {
    if (fail_call(Entry::GetBulkStatus)) return 0;
    if (!is_open(handle) || !word0 || !word1) return 0;
    host_ns_ = control_transfer_end(host_ns_);
    process(host_ns_, SIZE_MAX);
    catch_up();
    ++counters_.status_polls;
    *word0 = faults_.busy_poll() ? PROBE_BUFFER_BYTES : static_cast<uint32_t>(in_.size());
    *word1 = static_cast<uint32_t>(answers_.size());
    return 1;
}

int32_t Bench::get_info(uint32_t, uint32_t* capacity, uint32_t* second) {
    if (fail_call(Entry::GetInfo)) return 0;
    if (!capacity || !second) return 0;
    *capacity = PROBE_BUFFER_BYTES;
    *second = PROBE_BUFFER_BYTES;
    return 1;
}

} // namespace probesim
