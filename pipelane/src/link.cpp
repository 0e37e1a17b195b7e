// The link to the board: the single-user lock, opening and checking the
// board, the polling thread and the exported functions.
//
// The caller's thread and the polling thread share flags and buffers without
// a lock. Each flag transition has one writer, and a buffer belongs to one
// side at a time: the request buffer to the polling thread while send_pending
// is set, the reply buffer to the caller while reply_ready is set. Flags are
// stored with release and loaded with acquire, so a buffer's contents are
// visible before the flag that hands it over.

#include "messages.h"
#include "usb/usb_device.h"

#include <pipelane/pipelane.h>
#include <platform/event.h>
#include <platform/message_box.h>
#include <platform/named_mutex.h>
#include <platform/thread.h>
#include <platform/usb_driver_interface.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using pipelane::UsbDevice;
using pipelane::UsbEndpoint;

constexpr uint16_t kVendorId = TRX_USB_VID;
constexpr uint16_t kProductId = TRX_USB_PID;
constexpr const char *kMutexName = "PipelaneMutex";
constexpr int kLockWaitMs = 1000;
constexpr int kStepMs = 100;
constexpr int kReplySteps = 101;
constexpr uint32_t kTransferTimeoutMs = 100;
constexpr int kJoinMs = 1100;
constexpr uint32_t kMaxNoticeLength = 64;

constexpr uint8_t kNoticeNone = 0;
constexpr uint8_t kNoticeReturnValue = 1;
constexpr uint8_t kNoticeEvent = 2;
constexpr uint8_t kNoticeInterrupt = 3;
constexpr uint8_t kNoticeI2cError = 16;

void no_event(MAC_CALLBACK_T *) {}
void no_interrupt() {}

// Code and detail packed into one word, so that both change together.
constexpr uint64_t pack(uint32_t code, uint32_t detail) { return (uint64_t(code) << 32) | detail; }
constexpr uint32_t code_of(uint64_t packed) { return uint32_t(packed >> 32); }
constexpr uint32_t detail_of(uint64_t packed) { return uint32_t(packed); }

struct Link {
    // Owned by the thread calling PlUsbInitialise / PlUsbShutdown.
    std::unique_ptr<platform::NamedMutex> mutex;
    bool lock_held = false;
    std::unique_ptr<UsbDevice> device;
    std::unique_ptr<platform::Thread> thread;
    // Set by shutdown to end the pass's sleep early; reset at initialise.
    std::shared_ptr<platform::Event> wake;

    // Chosen at initialise, used by the polling thread while it runs.
    UsbEndpoint *notice = nullptr;
    UsbEndpoint *data = nullptr;
    UsbEndpoint *request = nullptr;

    std::atomic<bool> running{false};
    std::atomic<bool> send_pending{false};
    std::atomic<bool> reply_ready{false};
    std::atomic<bool> busy{false};
    std::atomic<uint64_t> link_error{0};
    std::atomic<uint64_t> last_error{0};
    std::atomic<PL_USB_EVENT_CALLBACK> callback{no_event};
    std::atomic<PL_USB_INT_HANDLER> interrupt_handler{no_interrupt};

    // Handed over by send_pending.
    std::array<uint8_t, 1 + pipelane::kMaxRequestLength> request_buffer{};
    uint32_t request_length = 0;
    // Handed over by reply_ready.
    std::array<uint8_t, 256> reply_buffer{};
    uint32_t reply_length = 0;
    // Polling thread only.
    std::array<uint8_t, 64> event_buffer{};
    uint32_t event_length = 0;
    std::vector<uint8_t> packet;
};

// Never destroyed: a polling thread left running at exit must not find its
// state gone. The unload guard below stops it first when it can.
Link &link()
{
    static Link *const instance = new Link;
    return *instance;
}

PL_USB_ERRCODE record(PL_USB_ERRCODE code, uint32_t detail = 0)
{
    link().last_error.store(pack(uint32_t(code), detail), std::memory_order_release);
    return code;
}

void record_link_error(PL_USB_ERRCODE code, uint32_t detail)
{
    link().link_error.store(pack(uint32_t(code), detail), std::memory_order_release);
}

// Reads one data message [L, L bytes] in packets of the endpoint's size until
// all L + 1 bytes have arrived, keeping what fits into dest. A message longer
// than dest is still read to its end so that the next one starts in step.
bool read_message(Link &l, uint8_t *dest, uint32_t capacity, uint32_t *kept)
{
    *kept = 0;
    const uint32_t size = l.data->max_packet_size();
    uint32_t total = 0;
    uint32_t arrived = 0;
    do {
        uint32_t n = size;
        if (!l.data->transfer(l.packet.data(), &n) || n == 0)
            return false;
        if (arrived == 0)
            total = uint32_t(l.packet[0]) + 1;
        const uint32_t useful = std::min(n, total - arrived);
        const uint32_t room = capacity - *kept;
        const uint32_t take = std::min(useful, room);
        std::memcpy(dest + *kept, l.packet.data(), take);
        *kept += take;
        arrived += useful;
    } while (arrived < total);
    return true;
}

void deliver_event(Link &l)
{
    const uint8_t *b = l.event_buffer.data();
    const uint32_t kept = l.event_length;
    auto byte = [&](uint32_t i) -> uint8_t { return i < kept ? b[i] : 0; };
    MAC_CALLBACK_T event{};
    event.event_kind = int32_t(byte(2));
    event.peer_address = byte(3);
    event.rssi_dbm = int8_t(byte(4));
    const uint32_t payload_kept = kept > 6 ? kept - 6 : 0;
    event.payload_length = uint8_t(std::min<uint32_t>(byte(5), payload_kept));
    event.payload = l.event_buffer.data() + 6;
    PL_USB_EVENT_CALLBACK callback = l.callback.load(std::memory_order_acquire);
    try {
        callback(&event);
    } catch (...) {
        // A callback's failure must not end the polling thread.
    }
}

void dispatch(Link &l, const uint8_t *notice, uint32_t notice_length)
{
    const uint8_t type = notice[0];
    switch (type) {
    case kNoticeNone: break;
    case kNoticeReturnValue: {
        if (l.reply_ready.load(std::memory_order_acquire)) {
            // The caller still owns the reply buffer. The message is read off
            // and dropped, so that the data endpoint stays in step.
            std::array<uint8_t, 256> scratch{};
            uint32_t kept = 0;
            read_message(l, scratch.data(), uint32_t(scratch.size()), &kept);
            break;
        }
        uint32_t kept = 0;
        if (read_message(l, l.reply_buffer.data(), uint32_t(l.reply_buffer.size()), &kept)) {
            l.reply_length = kept;
            l.reply_ready.store(true, std::memory_order_release);
        } else {
            record_link_error(PL_USB_TRANSFER_TIMEOUT, pipelane::kContextReturnValue);
        }
        break;
    }
    case kNoticeEvent:
        if (read_message(l, l.event_buffer.data(), uint32_t(l.event_buffer.size()),
                         &l.event_length))
            deliver_event(l);
        else
            record_link_error(PL_USB_TRANSFER_TIMEOUT, pipelane::kContextEvent);
        break;
    case kNoticeInterrupt:
        if (read_message(l, l.event_buffer.data(), uint32_t(l.event_buffer.size()),
                         &l.event_length)) {
            PL_USB_INT_HANDLER handler = l.interrupt_handler.load(std::memory_order_acquire);
            try {
                handler();
            } catch (...) {
                // As for the event callback.
            }
        } else {
            record_link_error(PL_USB_TRANSFER_TIMEOUT, pipelane::kContextInterrupt);
        }
        break;
    case kNoticeI2cError: {
        std::array<uint8_t, kMaxNoticeLength> report{};
        uint32_t n = notice_length;
        if (l.data->transfer(report.data(), &n) && n > 0)
            record_link_error(PL_USB_I2C_ERROR, report[0]);
        else
            record_link_error(PL_USB_TRANSFER_TIMEOUT, pipelane::kContextI2cError);
        break;
    }
    default: record_link_error(PL_USB_UNKNOWN_MESSAGE, type); break;
    }
}

void transmit(Link &l)
{
    const uint32_t size = l.request->max_packet_size();
    const uint32_t total = l.request_length;
    for (uint32_t offset = 0; offset < total;) {
        const uint32_t piece = std::min(size, total - offset);
        uint32_t n = piece;
        if (!l.request->transfer(l.request_buffer.data() + offset, &n) || n != piece) {
            // send_pending stays set: the whole message goes again next pass.
            record_link_error(PL_USB_TRANSFER_TIMEOUT, pipelane::kContextSend);
            return;
        }
        offset += piece;
    }
    l.send_pending.store(false, std::memory_order_release);
}

void poll(Link &l)
{
    std::array<uint8_t, kMaxNoticeLength> notice{};
    const uint32_t notice_size = std::min(l.notice->max_packet_size(), kMaxNoticeLength);
    while (l.running.load(std::memory_order_acquire)) {
        try {
            uint32_t n = notice_size;
            if (l.notice->transfer(notice.data(), &n) && n > 0)
                dispatch(l, notice.data(), n);
            if (l.send_pending.load(std::memory_order_acquire))
                transmit(l);
        } catch (...) {
            // Out of memory inside a transfer: the pass is lost, the link
            // goes on with the next one.
        }
        if (l.wake)
            l.wake->wait(kStepMs);
        else
            platform::sleep_ms(kStepMs);
    }
}

// Ends the polling thread and closes the board; the lock stays as it is. The
// device is never closed while the thread may still use it. With abandon
// (the library is being unloaded and cannot wait on), a thread that does not
// end in time is left running with its device and endpoints.
void stop_and_close(Link &l, bool abandon = false)
{
    l.running.store(false, std::memory_order_release);
    if (l.thread) {
        if (l.wake)
            l.wake->set();
        if (!l.thread->join_for(kJoinMs)) {
            if (abandon) {
                (void)l.thread.release();
                (void)l.device.release();
                return;
            }
            l.thread->join();
        }
        l.thread.reset();
    }
    l.notice = l.data = l.request = nullptr;
    if (l.device) {
        try {
            l.device->destroy();
        } catch (...) {
            // The callers expect the link closed; the handle is gone either way.
        }
        l.device.reset();
    }
}

void release_lock(Link &l)
{
    if (!l.lock_held)
        return;
    l.lock_held = false;
    if (l.mutex && !l.mutex->release()) {
        // Taken by another thread of ours: dropping the object drops the lock.
        l.mutex.reset();
        int error = 0;
        l.mutex = platform::NamedMutex::open(kMutexName, &error);
    }
}

// The named lock is opened when the library is loaded; on unload, a link
// still open is closed and the lock released.
struct LoadTimeLock {
    LoadTimeLock()
    {
        int error = 0;
        link().mutex = platform::NamedMutex::open(kMutexName, &error);
    }
    ~LoadTimeLock()
    {
        try {
            Link &l = link();
            stop_and_close(l, true);
            release_lock(l);
        } catch (...) {
        }
    }
};
LoadTimeLock load_time_lock;

PL_USB_ERRCODE take_lock(Link &l)
{
    if (l.lock_held)
        return PL_USB_OK;
    if (!l.mutex) {
        int error = 0;
        l.mutex = platform::NamedMutex::open(kMutexName, &error);
        if (!l.mutex)
            return PL_USB_LOCK_FAILED;
    }
    for (;;) {
        const auto result = l.mutex->wait(kLockWaitMs);
        if (result == platform::NamedMutex::WaitResult::Obtained)
            break;
        if (result == platform::NamedMutex::WaitResult::Failed)
            return PL_USB_LOCK_FAILED;
        const auto answer = platform::show_message_box(
            nullptr, "Another application is using the USB comms DLL, try again?",
            "USB comms DLL in use", platform::MessageIcon::Question,
            platform::MessageButtons::RetryCancel, platform::MessageAnswer::Cancel);
        if (answer != platform::MessageAnswer::Retry)
            return PL_USB_IN_USE;
    }
    l.lock_held = true;
    return PL_USB_OK;
}

PL_USB_ERRCODE initialise(PL_USB_EVENT_CALLBACK callback)
{
    Link &l = link();
    // A second initialise reopens the link; the lock, if held, is kept.
    stop_and_close(l);

    if (PL_USB_ERRCODE rc = take_lock(l); rc != PL_USB_OK)
        return record(rc);

    l.device = std::make_unique<UsbDevice>(platform::usbdrv::board_interface_class());

    if (l.device->vendor_id() != kVendorId || l.device->product_id() != kProductId) {
        stop_and_close(l);
        return record(PL_USB_DEVICE_NOT_FOUND);
    }
    const uint16_t release = l.device->device_release();
    if (release < pipelane::kMinFirmwareRelease) {
        stop_and_close(l);
        return record(PL_USB_FIRMWARE_TOO_OLD, release);
    }

    UsbEndpoint *notice = nullptr;
    UsbEndpoint *data = nullptr;
    UsbEndpoint *request = nullptr;
    for (int i = 0; i < l.device->endpoint_count(); ++i) {
        UsbEndpoint *ep = l.device->endpoint(i);
        if (!ep)
            continue;
        // An endpoint of packet size 0 could never move a byte.
        if (ep->max_packet_size() == 0)
            continue;
        switch (ep->address() & 0x7F) {
        case 1: notice = ep; break;
        case 4: request = ep; break;
        case 8: data = ep; break;
        default: break;
        }
    }
    if (!notice || !data || !request) {
        stop_and_close(l);
        return record(PL_USB_ENDPOINT_MISSING);
    }
    for (UsbEndpoint *ep : {notice, data, request})
        ep->set_timeout(kTransferTimeoutMs);
    l.notice = notice;
    l.data = data;
    l.request = request;
    l.packet.assign(data->max_packet_size(), 0);

    l.callback.store(callback ? callback : no_event, std::memory_order_release);
    // A new link starts clean: no error of the last one, and no request of
    // the last one still waiting to go out.
    l.link_error.store(0, std::memory_order_release);
    l.send_pending.store(false, std::memory_order_release);
    if (!l.wake)
        l.wake = platform::Event::create(platform::Event::Reset::Manual, false);
    if (l.wake)
        l.wake->reset();
    l.running.store(true, std::memory_order_release);
    int error = 0;
    l.thread = platform::Thread::start([&l] { poll(l); }, &error);
    if (!l.thread) {
        l.running.store(false, std::memory_order_release);
        return record(PL_USB_THREAD_FAILED);
    }
    return record(PL_USB_OK);
}

PL_USB_ERRCODE send(const uint8_t *request, uint16_t length, uint8_t *reply,
                    uint16_t *reply_capacity)
{
    Link &l = link();
    if (l.busy.load(std::memory_order_acquire))
        return record(PL_USB_BUSY);
    if (length > pipelane::kMaxRequestLength) {
        if (reply_capacity)
            *reply_capacity = pipelane::kMaxRequestLength;
        return record(PL_USB_TOO_LONG, length);
    }
    if (l.busy.exchange(true, std::memory_order_acq_rel))
        return record(PL_USB_BUSY);

    struct ClearBusy {
        Link &l;
        ~ClearBusy() { l.busy.store(false, std::memory_order_release); }
    } clear_busy{l};

    // An earlier request that never went out still belongs to the running
    // polling thread; writing over it could put a mix of both on the wire.
    if (l.send_pending.load(std::memory_order_acquire) &&
        l.running.load(std::memory_order_acquire)) {
        const uint64_t err = l.link_error.load(std::memory_order_acquire);
        if (code_of(err) != 0)
            return record(PL_USB_ERRCODE(code_of(err)), detail_of(err));
        return record(PL_USB_BUSY);
    }

    l.request_buffer[0] = uint8_t(length);
    if (length)
        std::memcpy(l.request_buffer.data() + 1, request, length);
    l.request_length = uint32_t(length) + 1;
    l.reply_ready.store(false, std::memory_order_release);
    l.send_pending.store(true, std::memory_order_release);

    int steps = 0;
    bool timed_out = false;
    auto failure = [&](PL_USB_ERRCODE *rc) {
        if (timed_out) {
            *rc = record(PL_USB_REPLY_TIMEOUT);
            return true;
        }
        const uint64_t err = l.link_error.load(std::memory_order_acquire);
        if (code_of(err) != 0) {
            *rc = record(PL_USB_ERRCODE(code_of(err)), detail_of(err));
            return true;
        }
        return false;
    };
    for (;;) {
        PL_USB_ERRCODE rc = PL_USB_OK;
        if (failure(&rc))
            return rc;
        platform::sleep_ms(kStepMs);
        if (++steps >= kReplySteps)
            timed_out = true;
        if (l.reply_ready.load(std::memory_order_acquire)) {
            if (failure(&rc))
                return rc;
            const uint32_t value_length = l.reply_length >= 2 ? l.reply_length - 2 : 0;
            const uint32_t capacity = reply && reply_capacity ? *reply_capacity : 0;
            if (capacity < value_length) {
                if (capacity)
                    std::memcpy(reply, l.reply_buffer.data() + 2, capacity);
            } else {
                if (value_length)
                    std::memcpy(reply, l.reply_buffer.data() + 2, value_length);
                if (reply_capacity)
                    *reply_capacity = uint16_t(value_length);
            }
            return PL_USB_OK;
        }
    }
}

}  // namespace

extern "C" {

PIPELANE_API PL_USB_ERRCODE PlUsbInitialise(PL_USB_EVENT_CALLBACK callback)
{
    try {
        return initialise(callback);
    } catch (...) {
        try {
            stop_and_close(link());
        } catch (...) {
        }
        return record(PL_USB_DEVICE_NOT_FOUND);
    }
}

PIPELANE_API PL_USB_ERRCODE PlUsbShutdown(void)
{
    try {
        Link &l = link();
        stop_and_close(l);
        release_lock(l);
    } catch (...) {
        // Shutdown reports success whatever the platform said.
    }
    return PL_USB_OK;
}

PIPELANE_API PL_USB_ERRCODE PlUsbSend(const uint8_t *request, uint16_t length, uint8_t *reply,
                                      uint16_t *reply_capacity)
{
    try {
        return send(request, length, reply, reply_capacity);
    } catch (...) {
        return record(PL_USB_REPLY_TIMEOUT);
    }
}

PIPELANE_API PL_USB_ERRCODE PlUsbRegisterCallback(PL_USB_EVENT_CALLBACK callback)
{
    link().callback.store(callback ? callback : no_event, std::memory_order_release);
    return PL_USB_OK;
}

PIPELANE_API PL_USB_ERRCODE PlUsbRegisterIntHandler(PL_USB_INT_HANDLER handler)
{
    link().interrupt_handler.store(handler ? handler : no_interrupt, std::memory_order_release);
    return PL_USB_OK;
}

PIPELANE_API void PlUsbGetErrorMessage(int size, char *buffer)
{
    if (size <= 0 || !buffer)
        return;
    try {
        const uint64_t err = link().last_error.load(std::memory_order_acquire);
        const std::string text = pipelane::error_message(code_of(err), detail_of(err));
        const size_t n = std::min(text.size(), size_t(size) - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    } catch (...) {
        buffer[0] = '\0';
    }
}

}  // extern "C"
