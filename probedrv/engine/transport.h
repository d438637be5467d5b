#pragma once
// The link to the probe: one outgoing ring of encoded commands, one incoming
// ring of answers, the flush with flow control against the probe's receive
// buffer, and the receive. Answers carry no framing; they are matched to
// commands by order and count alone.
//
// One exchange: queue commands (adding up their answer sizes), link_flush,
// link_receive(sum) when the sum is not 0, then take_answer / skip_answer in
// command order.
//
// A failed flush or receive can leave commands half sent and answers half
// received, on the host and in the probe. The link is then broken: every
// later flush and receive fails at once without touching the adapter (and
// drops what is queued or held), until link_close / link_open start clean.
#include <cstdint>

namespace probedrv {

constexpr uint32_t COMMAND_RING_SIZE = 0x3000;
constexpr uint32_t ANSWER_RING_SIZE = 0x2800;

// Binds the adapter library, asks its buffer size, opens the probe and
// flushes its bulk buffers. 1 linked, 0 failed (nothing left bound).
int link_open(const char* adapter_name);
// Closes the probe (when open) and unbinds the adapter library. Always 1.
int link_close();

// Appends `count` bytes to the command ring; returns `count`. Bytes that do
// not fit are not queued; the queue is marked broken instead, so the next
// flush fails rather than sending a corrupted stream.
uint32_t queue_bytes(const void* data, uint32_t count);
// Free room of the command ring.
uint32_t command_queue_free();
// Marks the queue broken for a command that could not be encoded.
void mark_link_broken();

// Sends the whole command queue. `pending_out` (may be null) receives the
// bytes queued at entry, `sent_out` (may be null) the bytes written. 1 all
// sent, 0 an adapter call failed or the link is broken.
int link_flush(uint32_t* pending_out, uint32_t* sent_out);
// Receives `count` answer bytes into the answer ring. `received_out` (may be
// null) receives how many arrived. 1 all arrived, 0 an adapter call failed,
// the answers would not fit the ring, or the link is broken.
int link_receive(uint32_t count, uint32_t* received_out);
// For a caller whose exchange ended with a command that answers, once that
// answer has come: the probe holds nothing of what was sent, so the next
// flush needs no status poll for room.
void link_probe_drained();
// Bytes link_flush has written since link_open (a count that only grows).
uint64_t link_sent_total();
// For a caller that keeps exchanges in flight, once the answer of a command
// has come that ended when link_sent_total() was `mark`: the probe holds at
// most what was sent after it.
void link_probe_done_to(uint64_t mark);
// Answer bytes one exchange may announce: the probe's buffer as
// adapter_getInfo reported it at link_open (0 before), within the free room
// of the answer ring.
uint32_t exchange_answer_room();
// Copies the oldest `count` answer bytes out; returns `count`. Bytes asked
// beyond what is held are written as 0.
uint32_t take_answer(uint32_t count, void* destination);
// The oldest two or four answer bytes as one value; the probe answers
// little-endian.
uint16_t take_answer_u16();
uint32_t take_answer_u32();
// Drops the oldest min(count, held) answer bytes.
void skip_answer(uint32_t count);

// Lock for callers that take several answers as one (skip_answer's callers
// hold it); the transport's own operations take it themselves.
void lock_answers();
void unlock_answers();

} // namespace probedrv
