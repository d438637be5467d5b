/*
 * Answers the usbfs ioctls that libusb sends to a device node, so that an emulated probe looks
 * like a real USB device. Each ioctl enters through handle, which holds probe_.lock while it works
 * on the claims, the URB lists and the bench or DFU model. A submitted URB gets its result either
 * at once or later from pending_, moves to completed_ and waits there for its client to reap it.
 * Callbacks in events_ run after the lock is dropped. A timer looks for clients that closed the
 * node and frees what they held, and once disconnected the device keeps answering reaps alone.
 */
#include "sim/usb/usbfs_device.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace usbemu {

namespace {

// What libusb may rely on: one URB per transfer of any length, and reaping
// what completed after the device went away.
constexpr uint32_t CAPABILITIES = USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                  USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                  USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
constexpr int SPEED_FULL = 2;
// A control URB's buffer starts with these setup bytes and its data stage follows directly after
// them.
constexpr size_t SETUP_LENGTH = 8;
// The device node never polls "not ready" (it is a plain file in the test
// bed), so libusb asks to reap again at once while it waits for a transfer;
// holding the answer this long keeps that wait from burning a core.
constexpr guint REAP_WAIT_MS = 10;
// How often closed device nodes are looked for.
constexpr guint CLIENT_CHECK_MS = 50;

// Direction IN, type class, recipient interface. With BULK_REQUEST it asks how much bulk data
// waits or, when its length is zero, flushes the bulk buffer.
constexpr uint8_t BULK_REQUEST_TYPE = 0xA1;
constexpr uint8_t BULK_REQUEST = 0xD0;
constexpr uint16_t BULK_STATUS_LENGTH = 8;

constexpr uint8_t GET_STATUS = 0;
constexpr uint8_t GET_DESCRIPTOR = 6;
constexpr uint8_t GET_CONFIGURATION = 8;
constexpr uint8_t RECIPIENT_MASK = 0x1F;
constexpr uint8_t RECIPIENT_INTERFACE = 0x01;
constexpr uint8_t TYPE_MASK = 0x60;
constexpr uint8_t TYPE_STANDARD = 0x00;
constexpr uint8_t DIRECTION_IN = 0x80;

// The result points into data's own memory, so it is valid only while a reference to data is held.
usbdevfs_urb* urb_of(UMockdevIoctlData* data) {
    return reinterpret_cast<usbdevfs_urb*>(data->data);
}

// Resolves the memory an ioctl argument points to; null when the client
// handed an address it cannot read.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
    // The error's text is dropped because callers need no more than the null, which they turn into
    // EFAULT. A non-null result carries a reference that the caller must release.
    GError* error = nullptr;
    UMockdevIoctlData* child = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error) g_error_free(error);
    return child;
}

void answer(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

// The unsigned int an ioctl argument points to.
bool read_uint(UMockdevIoctlData* arg, unsigned& value) {
    // On failure value is left as it was, so callers must test the result before using it.
    UMockdevIoctlData* d = resolve(arg, 0, sizeof(unsigned));
    if (!d) return false;
    std::memcpy(&value, d->data, sizeof value);
    g_object_unref(d);
    return true;
}

// What a postponed reap needs when its timer fires. It owns a reference to client and arg but not
// to the device, which must outlive the timer.
struct ReapRetry {
    UsbfsDevice* device;
    UMockdevIoctlClient* client;
    UMockdevIoctlData* arg;
};

} // namespace

// The layout is fixed here for the device's whole life. A change of firmware is reported through
// events_.reenumerate and never alters this object.
UsbfsDevice::UsbfsDevice(EmulatedProbe& probe, ProbeFirmware firmware, std::string devnode,
                         Events events)
    : probe_(probe), layout_(layout_of(firmware)), devnode_(std::move(devnode)),
      events_(std::move(events)) {}

// Each URB in either list owns one reference to its data, and moving it between the lists passes
// that reference on.
UsbfsDevice::~UsbfsDevice() {
    for (Urb& u : pending_)
        g_object_unref(u.data);
    for (Urb& u : completed_)
        g_object_unref(u.data);
}

void UsbfsDevice::serve(UMockdevIoctlBase* handler) {
    // Connected after the default order, so handlers connected the ordinary way see an ioctl
    // first. Both signals carry a bare this, so the device must outlive their use.
    g_signal_connect_after(handler, "handle-ioctl", G_CALLBACK(on_ioctl), this);
    g_signal_connect(handler, "client-connected", G_CALLBACK(on_connected), this);
}

gboolean UsbfsDevice::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<UsbfsDevice*>(self)->handle(client);
}

void UsbfsDevice::on_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* device = static_cast<UsbfsDevice*>(self);
    std::lock_guard<std::mutex> lock(device->probe_.lock);
    // Held, so that a closed client can still be asked whether it is.
    g_object_ref(client);
    // Creates an empty entry, so that check_clients also notices a client that connects and leaves
    // without sending an ioctl.
    device->clients_[client];
    // This umockdev sends no "client-vanished" signal and no notification a
    // handler could count on: the clients are looked at now and then.
    if (device->watching_) return;
    // One timer serves all clients. The flag is read and changed under the lock here and cleared
    // under it in check_clients, so a second timer is not started while one runs.
    device->watching_ = true;
    GSource* source = g_timeout_source_new(CLIENT_CHECK_MS);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean { return static_cast<UsbfsDevice*>(p)->check_clients(); },
        device, nullptr);
    // Attached to the calling thread's default context, so that thread's main loop must run for
    // closed clients to be noticed. The context keeps its own reference to the source.
    g_source_attach(source, g_main_context_get_thread_default());
    g_source_unref(source);
}

// Runs on the timer. It stops itself when no client is left, and the next connection starts a new
// timer.
gboolean UsbfsDevice::check_clients() {
    bool released = false;
    {
        std::lock_guard<std::mutex> lock(probe_.lock);
        for (auto it = clients_.begin(); it != clients_.end();) {
            UMockdevIoctlClient* client = it->first;
            if (umockdev_ioctl_client_get_connected(client)) {
                ++it;
                continue;
            }
            // A program that ends holding the probe lets it go, as closing
            // the device node does.
            release(it->second);
            // The local client pointer stays usable after its entry is gone, because the reference
            // taken in on_connected is dropped only after its URBs have been removed.
            it = clients_.erase(it);
            auto drop = [client](Urb& u) {
                if (u.client != client) return false;
                g_object_unref(u.data);
                return true;
            };
            std::erase_if(pending_, drop);
            std::erase_if(completed_, drop);
            g_object_unref(client);
            // Once: a program may still open the pulled device's node (as a
            // scan that read the bus before it left) and close it again.
            if (pull_pending_ && clients_.empty()) {
                pull_pending_ = false;
                released = true;
            }
        }
        watching_ = !clients_.empty();
    }
    // Called without the lock, since std::mutex is not recursive and a callback that came back to
    // code taking probe_.lock would deadlock.
    if (released && events_.released) events_.released(*this);
    return watching_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Carries out one ioctl and returns TRUE to mark it as handled. What must be told to the outside
// is gathered in locals under the lock and acted on after it is released.
gboolean UsbfsDevice::handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    DfuEvent event = DfuEvent::none;
    bool pulled = false;
    {
        std::lock_guard<std::mutex> lock(probe_.lock);
        // Reaping stays open after the device is gone, so that a client can still collect URBs
        // that ended with -ESHUTDOWN. Other requests get ENODEV.
        if (gone_ && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) {
            answer(client, -1, ENODEV);
            return TRUE;
        }
        Client& state = clients_[client];
        unsigned value = 0;
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* d = resolve(arg, 0, sizeof(uint32_t));
            if (!d) {
                answer(client, -1, EFAULT);
                break;
            }
            std::memcpy(d->data, &CAPABILITIES, sizeof CAPABILITIES);
            g_object_unref(d);
            answer(client, 0, 0);
            break;
        }
        case USBDEVFS_GET_SPEED:
            // The speed travels as the ioctl's result, not through its argument.
            answer(client, SPEED_FULL, 0);
            break;
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM: // no kernel driver holds any interface here
            // Both arguments start with the interface number.
            if (!read_uint(arg, value))
                answer(client, -1, EFAULT);
            else if (claim(client, value))
                answer(client, 0, 0);
            else
                answer(client, -1, claim_error(value));
            break;
        case USBDEVFS_RELEASEINTERFACE:
            if (!read_uint(arg, value)) {
                answer(client, -1, EFAULT);
                break;
            }
            // Only the debug interface has a claim to give back. Releasing another interface, or
            // one this client never claimed, succeeds without effect.
            if (static_cast<int>(value) == layout_.debug_interface) release(state);
            answer(client, 0, 0);
            break;
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            // ENODATA tells libusb that no kernel driver is bound to the interface, so there is
            // nothing to detach.
            answer(client, -1, ENODATA);
            break;
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_RESET:
            // Accepted without effect: claims, halted endpoints and URBs stay as they are.
            answer(client, 0, 0);
            break;
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
            if (!read_uint(arg, value)) {
                answer(client, -1, EFAULT);
                break;
            }
            // The value is an endpoint address with its direction bit, so clearing 0x01 leaves a
            // halt on 0x81 in place. Clearing an endpoint that is not halted is harmless.
            halted_.erase(static_cast<uint8_t>(value));
            answer(client, 0, 0);
            break;
        case USBDEVFS_SUBMITURB:
            submit(client, arg);
            break;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            reap(client, arg, false);
            break;
        case USBDEVFS_DISCARDURB:
            discard(client, arg);
            break;
        default:
            answer(client, -1, ENOTTY);
            break;
        }
        // Both are reset as they are read, so each event is reported once. The DFU event is set by
        // a control request, and the pull by a bulk transfer that met an unplug fault.
        event = std::exchange(dfu_event_, DfuEvent::none);
        pulled = std::exchange(announce_pull_, false);
        // The old device goes away before the new one is announced, which also frees the bench for
        // a program that opens the new one.
        if (event != DfuEvent::none) disconnect();
    }
    if (event == DfuEvent::detach && events_.reenumerate)
        events_.reenumerate(*this, ProbeFirmware::dfu);
    if (event == DfuEvent::reboot && events_.reenumerate) {
        ProbeFirmware next;
        {
            // The lock is taken again just for this query and released before the callback runs.
            std::lock_guard<std::mutex> lock(probe_.lock);
            next = probe_.dfu.boot_identity();
        }
        events_.reenumerate(*this, next);
    }
    // Sent right after the ioctl that hit the fault, whereas events_.released waits until the last
    // client has closed the node.
    if (pulled && events_.pulled) events_.pulled(*this);
    return TRUE;
}

bool UsbfsDevice::has_interface(unsigned interface) const {
    // Interfaces are numbered from 0: DFU firmware has just interface 0, other firmware has 0 to
    // 3.
    return interface < (layout_.firmware == ProbeFirmware::dfu ? 1u : 4u);
}

int UsbfsDevice::claim_error(unsigned interface) const {
    // An interface that exists can only have been refused because it is taken. With DFU firmware,
    // interface 1 gives EINVAL.
    return has_interface(interface) ? EBUSY : EINVAL;
}

// Only the debug interface of the tarvex firmware is exclusive and tied to a bench connection.
// Other existing interfaces can be claimed by several clients at once, and nothing is recorded for
// them.
bool UsbfsDevice::claim(UMockdevIoctlClient* client, unsigned interface) {
    Client& state = clients_[client];
    if (static_cast<int>(interface) != layout_.debug_interface ||
        layout_.firmware != ProbeFirmware::tarvex)
        return has_interface(interface);
    // Claiming again succeeds on the connection already held, so one release is enough however
    // often a client claimed.
    if (state.debug_claimed) return true;
    // One program at a time drives the probe, as the kernel lets one claim an
    // interface.
    uint32_t handle = 0;
    // A refused connection leaves the client's state untouched.
    if (!probe_.bench.connect(0, &handle)) return false;
    state.debug_claimed = true;
    state.bench_handle = handle;
    return true;
}

// Does nothing without a claim, so the release ioctl, a closed client and a disconnect may each
// call it in any order.
void UsbfsDevice::release(Client& client) {
    if (!client.debug_claimed) return;
    probe_.bench.disconnect(client.bench_handle);
    client.debug_claimed = false;
    client.bench_handle = 0;
}

// Stores the result in the URB and queues it for reaping. The copy in completed_ takes over the
// data reference, so the caller must take the URB out of pending_ without releasing it.
void UsbfsDevice::complete(Urb& urb, int status, int actual) {
    usbdevfs_urb* u = urb_of(urb.data);
    u->status = status;
    u->actual_length = actual;
    urb.waiting_in = false;
    completed_.push_back(urb);
}

// Checks the URB, answers the ioctl, then runs the transfer. From the answer on, a failure can
// reach the client only as the URB's status.
void UsbfsDevice::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* data = resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!data) {
        answer(client, -1, EFAULT);
        return;
    }
    usbdevfs_urb* u = urb_of(data);
    // The negative length must be refused before the cast to size_t below, which would turn it
    // into a huge size.
    if (u->buffer_length < 0 || (u->type != USBDEVFS_URB_TYPE_CONTROL &&
                                 u->type != USBDEVFS_URB_TYPE_BULK)) {
        g_object_unref(data);
        answer(client, -1, EINVAL);
        return;
    }
    if (u->buffer_length > 0) {
        // Resolving brings the client's buffer into this process, which is why u->buffer can be
        // used as an ordinary pointer later on.
        UMockdevIoctlData* buffer =
            resolve(data, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(u->buffer_length));
        if (!buffer) {
            g_object_unref(data);
            answer(client, -1, EFAULT);
            return;
        }
        g_object_unref(buffer); // the URB keeps it
    }
    // From here the URB owns the reference to data, and it must end up in completed_ or pending_.
    Urb urb{client, data};
    answer(client, 0, 0);

    if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
        if (u->buffer_length < static_cast<int>(SETUP_LENGTH)) {
            complete(urb, -EPIPE, 0);
            return;
        }
        auto* setup = static_cast<uint8_t*>(u->buffer);
        // Setup fields are little-endian: bytes 0x40 0x00 give a length of 64.
        const uint16_t length = static_cast<uint16_t>(setup[6] | setup[7] << 8);
        // The data stage is limited by both the request and the buffer. A request for 255 bytes
        // with a 26-byte buffer leaves room for 18 after the setup bytes.
        const uint16_t room = static_cast<uint16_t>(
            std::min<int>(length, u->buffer_length - static_cast<int>(SETUP_LENGTH)));
        const int n = control(setup[0], setup[1], static_cast<uint16_t>(setup[2] | setup[3] << 8),
                              static_cast<uint16_t>(setup[4] | setup[5] << 8),
                              setup + SETUP_LENGTH, room);
        // An OUT request that went through took its whole data stage.
        if (n < 0)
            complete(urb, -EPIPE, 0);
        else
            complete(urb, 0, setup[0] & DIRECTION_IN ? n : room);
        return;
    }
    Client& state = clients_[client];
    // False means the transfer has no result yet: it waits for the bench to have an answer, or met
    // a timeout fault and stays until it is discarded, the device disconnects or the client
    // leaves.
    if (!bulk(state, urb)) pending_.push_back(urb);
}

// Runs one bulk transfer against the bench, applying the faults planned for it. Returns true when
// the URB is already in completed_, false when the caller must keep it in pending_.
bool UsbfsDevice::bulk(Client& client, Urb& urb) {
    usbdevfs_urb* u = urb_of(urb.data);
    const uint8_t ep = u->endpoint;
    const bool served = layout_.firmware == ProbeFirmware::tarvex &&
                        (ep == layout_.debug_out || ep == layout_.debug_in);
    // TI's firmware speaks its own protocol, which the bench does not.
    if (!served || halted_.count(ep)) {
        complete(urb, -EPIPE, 0);
        return true;
    }
    // A client that sends bulk data without claiming first gets the claim here if the bench is
    // free, and a stall if another client has it.
    if (!client.debug_claimed && !claim(urb.client, static_cast<unsigned>(layout_.debug_interface))) {
        complete(urb, -EPIPE, 0);
        return true;
    }
    // Transfers refused above are not counted, so fault positions refer to those that got this
    // far. The count lives in the probe, not in this device.
    const uint64_t number = ++probe_.bulk_transfers;
    // Several faults may share a number. A stall or timeout ends the transfer at once, while a
    // short packet or unplug lets the loop and the transfer go on.
    for (const UsbFault& f : probe_.faults) {
        if (f.at != number) continue;
        probe_.struck.push_back(number);
        switch (f.kind) {
        case UsbFault::stall:
            // The endpoint keeps stalling, uncounted, until the client sends CLEAR_HALT or RESETEP
            // for it.
            halted_.insert(ep);
            complete(urb, -EPIPE, 0);
            return true;
        case UsbFault::timeout:
            return false; // never answered; libusb gives it up at its time-out
        case UsbFault::short_packet:
            // Kept until an IN transfer finds an answer, so a fault that falls on an OUT transfer
            // shortens a later IN.
            short_next_in_ = true;
            break;
        case UsbFault::unplug:
            pull_pending_ = announce_pull_ = true;
            break;
        }
    }
    auto* buffer = static_cast<uint8_t*>(u->buffer);
    const uint32_t length = static_cast<uint32_t>(u->buffer_length);
    if (ep == layout_.debug_out) {
        uint32_t written = 0;
        if (probe_.bench.write(client.bench_handle, buffer, length, &written))
            complete(urb, 0, static_cast<int>(written));
        else
            complete(urb, -EPIPE, 0);
        // The data just written may have produced an answer for an IN URB that was submitted
        // earlier and is still parked.
        retry_waiting();
    } else if (probe_.bench.answer_waiting(client.bench_handle)) {
        uint32_t wanted = length;
        if (short_next_in_) {
            // A short packet ends the transfer with part of what waits.
            short_next_in_ = false;
            uint32_t word0 = 0, word1 = 0;
            probe_.bench.get_bulk_status(client.bench_handle, &word0, &word1);
            // Half of what the buffer could receive, but at least one byte. With length 64 and
            // word1 24 the read takes 12 bytes; with word1 1 the half would be 0, so it takes 1.
            // The rest stays in the bench for the next read.
            wanted = std::max<uint32_t>(1, std::min(length, word1) / 2);
        }
        uint32_t got = 0;
        if (probe_.bench.read(client.bench_handle, buffer, wanted, &got))
            complete(urb, 0, static_cast<int>(got));
        else
            complete(urb, -EPIPE, 0);
    } else {
        // Tells this URB apart from one held back by a timeout fault, which must not be completed
        // when an answer turns up.
        urb.waiting_in = true;
    }
    // Done after the transfer, so that one which finished keeps its own result and does not end
    // with -ESHUTDOWN.
    if (announce_pull_) disconnect();
    return !urb.waiting_in;
}

// Gives waiting answers to parked IN URBs in the order they were submitted. The bench is asked
// again for each one, since the previous read may have emptied it.
void UsbfsDevice::retry_waiting() {
    for (auto it = pending_.begin(); it != pending_.end();) {
        auto c = clients_.find(it->client);
        if (!it->waiting_in || c == clients_.end() ||
            !probe_.bench.answer_waiting(c->second.bench_handle)) {
            ++it;
            continue;
        }
        usbdevfs_urb* u = urb_of(it->data);
        uint32_t got = 0;
        // Copied first, because erasing destroys the list's element. The copy then carries the
        // data reference into completed_.
        Urb urb = *it;
        it = pending_.erase(it);
        if (probe_.bench.read(c->second.bench_handle, u->buffer,
                              static_cast<uint32_t>(u->buffer_length), &got))
            complete(urb, 0, static_cast<int>(got));
        else
            complete(urb, -EPIPE, 0);
    }
}

// Hands the client its oldest completed URB, or waits once for one. The caller must hold
// probe_.lock; retried is true on the timer's second try, which has to answer.
void UsbfsDevice::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool retried) {
    auto it = std::find_if(completed_.begin(), completed_.end(),
                           [client](const Urb& u) { return u.client == client; });
    if (it != completed_.end()) {
        UMockdevIoctlData* slot = resolve(arg, 0, sizeof(void*));
        if (!slot) {
            // The URB stays in completed_, so a later reap with a readable argument still gets it.
            answer(client, -1, EFAULT);
            return;
        }
        // Links the slot to the URB's data before the ioctl is answered, which is how the client
        // learns which URB finished.
        umockdev_ioctl_data_set_ptr(slot, 0, it->data);
        answer(client, 0, 0);
        g_object_unref(slot);
        g_object_unref(it->data);
        completed_.erase(it);
        return;
    }
    // Tested after completed_, so a client gets its finished URBs first and ENODEV only when none
    // is left.
    if (gone_) {
        answer(client, -1, ENODEV);
        return;
    }
    const bool waiting = std::any_of(pending_.begin(), pending_.end(),
                                     [client](const Urb& u) { return u.client == client; });
    // With nothing in flight a wait would be pointless. With an URB in flight, the first try
    // leaves the ioctl unanswered for REAP_WAIT_MS and the second answers EAGAIN if nothing has
    // finished by then.
    if (!waiting || retried) {
        answer(client, -1, EAGAIN);
        return;
    }
    auto* retry = new ReapRetry{this, client, arg};
    // These references keep both objects alive until the timer has answered; the source's destroy
    // function drops them.
    g_object_ref(client);
    g_object_ref(arg);
    GSource* source = g_timeout_source_new(REAP_WAIT_MS);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
            auto* r = static_cast<ReapRetry*>(p);
            // The timer runs outside handle, so it must take the lock itself before touching the
            // lists.
            std::lock_guard<std::mutex> lock(r->device->probe_.lock);
            r->device->reap(r->client, r->arg, true);
            return G_SOURCE_REMOVE;
        },
        retry,
        [](gpointer p) {
            auto* r = static_cast<ReapRetry*>(p);
            g_object_unref(r->client);
            g_object_unref(r->arg);
            delete r;
        });
    g_source_attach(source, g_main_context_get_thread_default());
    g_source_unref(source);
}

// Cancels a pending URB of this client. One that has already completed is not found and gives
// EINVAL, and its result remains to be reaped.
void UsbfsDevice::discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is the URB's address in the client.
    if (!arg->data || arg->data_len < static_cast<int>(sizeof(void*))) {
        answer(client, -1, EINVAL);
        return;
    }
    gulong address = 0;
    std::memcpy(&address, arg->data, sizeof address);
    // The client is compared as well, since two programs can have URBs at the same address.
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Urb& u) {
        return u.client == client && u.data->client_addr == address;
    });
    if (it == pending_.end()) {
        answer(client, -1, EINVAL);
        return;
    }
    Urb urb = *it;
    pending_.erase(it);
    if (urb.waiting_in) {
        // The bench's modelled clock takes the read time-out, as its adapter
        // entry point does when no answer comes.
        auto c = clients_.find(client);
        uint8_t byte;
        uint32_t got = 0;
        // Read only when no answer waits: otherwise this one-byte read would take the first byte
        // of an answer meant for the next transfer.
        if (c != clients_.end() && !probe_.bench.answer_waiting(c->second.bench_handle))
            probe_.bench.read(c->second.bench_handle, &byte, 1, &got);
    }
    // Cancelling does not free the URB. It moves to completed_ with the status usbfs gives a
    // discarded URB, and the client must still reap it.
    complete(urb, -ENOENT, 0);
    answer(client, 0, 0);
}

// Takes the device off the bus, with the lock held by the caller. A second call does nothing, and
// gone_ is not set back here.
void UsbfsDevice::disconnect() {
    if (gone_) return;
    gone_ = true;
    // complete passes each reference on to completed_, so clearing the list afterwards must not
    // release anything.
    for (Urb& u : pending_)
        complete(u, -ESHUTDOWN, 0);
    pending_.clear();
    // The probe loses its power: what it holds it still carries out, and no
    // one drives it any more.
    for (auto& [client, state] : clients_)
        release(state);
}

// Returns the number of bytes put in data, or a negative value that submit turns into a stall.
// data has room for length bytes.
int UsbfsDevice::control(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                         uint8_t* data, uint16_t length) {
    if ((type & TYPE_MASK) == TYPE_STANDARD)
        return standard_request(type, request, value, data, length);
    if ((type & RECIPIENT_MASK) != RECIPIENT_INTERFACE) return -1;
    // For an interface request, the low byte of the index is the interface number.
    const int interface = index & 0xFF;
    // The DFU model may set dfu_event_ here. handle picks it up once this ioctl has been answered.
    if (interface == layout_.dfu_interface)
        return probe_.dfu.request(layout_.dfu_mode, type, request, value, data, length,
                                  dfu_event_);
    if (interface != layout_.debug_interface || layout_.firmware != ProbeFirmware::tarvex ||
        type != BULK_REQUEST_TYPE || request != BULK_REQUEST)
        return -1;
    // The request reaches the bench through whoever holds the interface.
    uint32_t handle = 0;
    for (const auto& [client, state] : clients_)
        if (state.debug_claimed) handle = state.bench_handle;
    // Zero stands for no holder: without a claim there is no bench connection to ask, and the
    // request stalls.
    if (handle == 0) return -1;
    // A request without a data stage is a flush. Bits 0 and 1 of value are passed on as its two
    // switches, so 3 sets both.
    if (length == 0)
        return probe_.bench.flush_bulk_buffer(handle, value & 1, value & 2) ? 0 : -1;
    // The status is sent whole or not at all: a shorter request stalls.
    if (length < BULK_STATUS_LENGTH) return -1;
    uint32_t word0 = 0, word1 = 0;
    if (!probe_.bench.get_bulk_status(handle, &word0, &word1)) return -1;
    // Both words go out little-endian, word0 first: 0x11223344 becomes 44 33 22 11.
    for (int i = 0; i < 4; ++i) {
        data[i] = static_cast<uint8_t>(word0 >> (8 * i));
        data[4 + i] = static_cast<uint8_t>(word1 >> (8 * i));
    }
    return BULK_STATUS_LENGTH;
}

int UsbfsDevice::standard_request(uint8_t type, uint8_t request, uint16_t value, uint8_t* data,
                                  uint16_t length) {
    if (!(type & DIRECTION_IN)) return 0; // SET_* requests: nothing to keep
    std::vector<uint8_t> reply;
    switch (request) {
    case GET_DESCRIPTOR:
        // The high byte selects the descriptor type and the low byte the string's index: 0x0302
        // asks for string 2.
        switch (value >> 8) {
        case 1:
            reply = device_descriptor(layout_.firmware);
            break;
        case 2:
            reply = config_descriptor(layout_.firmware);
            break;
        case 3:
            reply = string_descriptor(layout_.firmware, probe_.serial,
                                      static_cast<uint8_t>(value & 0xFF));
            break;
        default:
            return -1;
        }
        // An empty reply means there is no such descriptor, and the request stalls.
        if (reply.empty()) return -1;
        break;
    case GET_STATUS:
        reply = {0, 0};
        break;
    case GET_CONFIGURATION:
        reply = {1};
        break;
    default:
        return -1;
    }
    // A short request gets the beginning of the reply, so a host can read a descriptor's header
    // first and ask for the full length afterwards.
    const size_t n = std::min<size_t>(reply.size(), length);
    std::memcpy(data, reply.data(), n);
    return static_cast<int>(n);
}

} // namespace usbemu
