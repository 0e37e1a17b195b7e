// The polling thread of an open link: it reads the board's notices and their
// data, hands return values to the exchange, events and interrupts to the
// user's callbacks, and writes the requests PlUsbSend queues, at the link's
// cadence (docs/ARCHITECTURE.md, "The link's cadence").
//
// Notices and data. The data of each notice is read in the order of the
// notices (exchange.h), and a transfer given up on stays with its endpoint
// for the next one to collect (usb_endpoint.h), so neither stream loses a
// message. An event message that is not one is dropped and taken as a sign
// that the streams are out of step anyway (a board's fault): resynchronise.

#include "poller.h"

#include "error_texts.h"

#include <platform/event.h>
#include <platform/thread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace pipelane {

namespace {

// The fast cadence's notice read ends at a notice, a posted request or
// shutdown; the time-out only bounds it, so it costs an idle link little.
constexpr uint32_t kFastNoticeTimeoutMs = 1000;
// Reading off what the board holds at open: each notice read waits this long,
// and at most kDrainPackets notices (with their data) or kDrainLimit.
constexpr uint32_t kDrainReadMs = 20;
constexpr int kDrainPackets = 256;
constexpr auto kDrainLimit = std::chrono::seconds(1);
// Bringing the streams back in step: each read waits this long, so that a
// gap between two of the board's messages is enough; one attempt lasts at
// most kResyncLimit, and the next pass tries again.
constexpr uint32_t kResyncReadMs = 5;
constexpr auto kResyncLimit = std::chrono::seconds(1);
// Data items owed to notices that are remembered at most; beyond that the
// streams are brought back in step anew.
constexpr size_t kMaxOwedData = 64;

std::atomic<uint64_t> g_malformed_events{0};

// Records a link error, unless the session no longer owns the exchange.
void record_link_error(Link &l, const Session &s, PL_USB_ERRCODE code, uint32_t detail)
{
    {
        std::lock_guard<std::mutex> hold(l.lock);
        if (l.generation == s.generation)
            l.x.link_error = pack(uint32_t(code), detail);
    }
    l.answered.notify_all();
}

bool request_queued(Link &l, const Session &s)
{
    std::lock_guard<std::mutex> hold(l.lock);
    return l.generation == s.generation && l.x.queued != 0;
}

bool running(const Session &s) { return s.running.load(std::memory_order_acquire); }

enum class NoticeWait { kCompleted, kTimedOut, kPosted, kStopping };

// Waits for the started notice read t until it completes, deadline passes or
// shutdown begins; with on_post also until PlUsbSend has queued a request.
NoticeWait wait_notice(Link &l, Session &s, const UsbEndpoint::Transfer &t,
                       Clock::time_point deadline, bool on_post)
{
    for (;;) {
        if (t.completed())
            return NoticeWait::kCompleted;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return NoticeWait::kTimedOut;
        const int ms = int(left.count());
        const int r = on_post ? platform::wait_any({&t.event(), s.posted.get(), s.wake.get()}, ms)
                              : platform::wait_any({&t.event(), s.wake.get()}, ms);
        if (r == platform::kWaitTimeout || r == platform::kWaitFailed)
            return t.completed() ? NoticeWait::kCompleted : NoticeWait::kTimedOut;
        if (r == 0)
            continue;
        if (on_post && r == 1) {
            // A signal of a call already served, or withdrawn, is no reason.
            if (request_queued(l, s))
                return NoticeWait::kPosted;
            continue;
        }
        return NoticeWait::kStopping;
    }
}

// Reads one notice packet into packet (s.notice_size bytes), waiting up to the
// endpoint's time-out, and with end_on_post no longer once a request is queued.
// A notice that completed at the moment its read was aborted (or timed out)
// is kept. The length of the packet, or 0 when none came.
uint32_t read_notice(Link &l, Session &s, uint8_t *packet, bool end_on_post)
{
    UsbEndpoint::Transfer t;
    if (s.notice->start(t, packet, s.notice_size))
        wait_notice(l, s, t, Clock::now() + std::chrono::milliseconds(s.notice->wait_limit_ms()),
                    end_on_post);
    uint32_t n = 0;
    return s.notice->finish(t, &n) ? n : 0;
}

// Reads the data of the notice just taken (exchange.h's read_data, on the
// session's data endpoint).
bool read_notice_data(Session &s, DataItem item, uint8_t *dest, uint32_t capacity, uint32_t *kept)
{
    const DataRead read = [&s](uint8_t *packet, uint32_t *n) {
        return s.data->transfer(packet, n);
    };
    return read_data(s.owed_data, s.packet, read, item, dest, capacity, kept);
}

// The waiting call's request went out and its answer may be among what the
// link could not read: the call fails now instead of waiting for it.
void fail_waiting_call(Link &l, const Session &s)
{
    {
        std::lock_guard<std::mutex> hold(l.lock);
        if (l.generation != s.generation || !fail_waiting_answer(l.x))
            return;
    }
    l.answered.notify_all();
}

// Settles a return-value notice that was read off, not taken.
void settle_read_off(Link &l, const Session &s)
{
    std::lock_guard<std::mutex> hold(l.lock);
    if (l.generation == s.generation)
        answer_read_off(l.x, Clock::now());
}

// Gives both endpoints the time-out of reads that only look for what is there.
class ShortReads {
public:
    ShortReads(Session &s, uint32_t ms)
        : s_(s), notice_(s.notice->timeout()), data_(s.data->timeout())
    {
        s.notice->set_timeout(ms);
        s.data->set_timeout(ms);
    }
    ~ShortReads()
    {
        s_.notice->set_timeout(notice_);
        s_.data->set_timeout(data_);
    }
    ShortReads(const ShortReads &) = delete;
    ShortReads &operator=(const ShortReads &) = delete;

private:
    Session &s_;
    const uint32_t notice_;
    const uint32_t data_;
};

bool has_data(uint8_t type)
{
    return type == PL_WIRE_NOTICE_RETURN_VALUE || type == PL_WIRE_NOTICE_EVENT ||
           type == PL_WIRE_NOTICE_INTERRUPT || type == PL_WIRE_NOTICE_I2C_ERROR;
}

// Brings the notice and data streams back in step when the link can no
// longer tell which data belongs to which notice (an event message that is
// not one, data owed that never comes). Reads off the data endpoint until it
// is empty, then the notices (without data) until they are; a notice found
// means a pair may have come between the two, so it starts over. A round that
// finds no notice leaves both streams empty at once, so in step. Until then
// the link is out of step: nothing read is acted on, a return-value notice
// among it only settles the oldest answer owed, and a waiting call whose
// answer may be among it fails. An attempt lasts at most kResyncLimit;
// s.out_of_step tells the polling thread to try again.
void resynchronise(Link &l, Session &s)
{
    s.owed_data.clear();
    s.out_of_step = true;
    ShortReads short_reads(s, kResyncReadMs);
    std::array<uint8_t, kMaxNoticeLength> notice{};
    const auto deadline = Clock::now() + kResyncLimit;
    bool answers = false;
    uint64_t events = 0;
    while (running(s) && Clock::now() < deadline) {
        for (int i = 0; i < kDrainPackets && running(s); ++i) {
            uint32_t n = uint32_t(s.packet.size());
            if (!s.data->transfer(s.packet.data(), &n) || n == 0)
                break;
        }
        int notices = 0;
        for (; notices < kDrainPackets && running(s); ++notices) {
            if (read_notice(l, s, notice.data(), false) == 0)
                break;
            if (notice[0] == PL_WIRE_NOTICE_RETURN_VALUE) {
                answers = true;
                settle_read_off(l, s);
            } else if (notice[0] == PL_WIRE_NOTICE_EVENT) {
                ++events;
            }
        }
        if (notices == 0) {
            s.out_of_step = false;
            break;
        }
        // Out of phase with a board that sends at a steady rate.
        platform::sleep_ms(int(s.jitter() % 17));
    }
    if (events) {
        // Their data cannot be told from another notice's, but they are not
        // lost unseen.
        const uint64_t n = g_malformed_events.fetch_add(events) + events;
        std::fprintf(stderr,
                     "pipelane: read off %llu event message(s) while bringing notices and data "
                     "back in step; %llu dropped so far\n",
                     static_cast<unsigned long long>(events), static_cast<unsigned long long>(n));
    }
    if (answers)
        fail_waiting_call(l, s);
}

void take_return_value(Link &l, Session &s)
{
    std::array<uint8_t, 256> value{};
    uint32_t kept = 0;
    const bool ok = read_notice_data(s, DataItem{}, value.data(), uint32_t(value.size()), &kept);
    {
        std::lock_guard<std::mutex> hold(l.lock);
        if (l.generation != s.generation)
            return;
        answer_came(l.x, value.data(), kept, !ok, Clock::now());
    }
    l.answered.notify_all();
}

// An event message is whole and well formed: a known kind, and a length byte
// that agrees with its payload length (byte 1, kind, peer, rssi, length and
// the payload).
bool well_formed_event(const uint8_t *b, uint32_t kept)
{
    if (kept < PL_WIRE_EVENT_PAYLOAD_AT)
        return false;
    const uint8_t kind = b[PL_WIRE_EVENT_KIND_AT];
    return kind >= PL_WIRE_EVENT_TX_FAILED && kind <= PL_WIRE_EVENT_RECEIVED &&
           uint32_t(b[0]) == uint32_t(PL_WIRE_EVENT_HEADER) + b[PL_WIRE_EVENT_LENGTH_AT];
}

void deliver_event(Link &l, Session &s)
{
    const uint8_t *b = s.event_buffer.data();
    const uint32_t kept = s.event_length;
    if (!well_formed_event(b, kept)) {
        // Not an event as the board sends them: most likely another notice's
        // data, so the streams are out of step.
        const uint64_t n = g_malformed_events.fetch_add(1) + 1;
        std::fprintf(stderr,
                     "pipelane: dropped a malformed event message (length %u, kind %u); "
                     "%llu dropped so far\n",
                     kept > 0 ? unsigned(b[0]) : 0u,
                     kept > PL_WIRE_EVENT_KIND_AT ? unsigned(b[PL_WIRE_EVENT_KIND_AT]) : 0u,
                     static_cast<unsigned long long>(n));
        resynchronise(l, s);
        return;
    }
    MAC_CALLBACK_T event{};
    event.event_kind = int32_t(b[PL_WIRE_EVENT_KIND_AT]);
    event.peer_address = b[PL_WIRE_EVENT_PEER_AT];
    event.rssi_dbm = int8_t(b[PL_WIRE_EVENT_RSSI_AT]);
    // A payload longer than the event buffer is cut to it.
    event.payload_length =
        uint8_t(std::min<uint32_t>(b[PL_WIRE_EVENT_LENGTH_AT], kept - PL_WIRE_EVENT_PAYLOAD_AT));
    event.payload = s.event_buffer.data() + PL_WIRE_EVENT_PAYLOAD_AT;
    PL_USB_EVENT_CALLBACK callback = l.callback.load(std::memory_order_acquire);
    try {
        callback(&event);
    } catch (...) {
        // A callback's failure must not end the polling thread.
    }
}

void dispatch(Link &l, Session &s, const uint8_t *notice, uint32_t notice_length)
{
    const uint8_t type = notice[0];
    switch (type) {
    case PL_WIRE_NOTICE_NONE: break;
    case PL_WIRE_NOTICE_RETURN_VALUE: take_return_value(l, s); break;
    case PL_WIRE_NOTICE_EVENT:
        if (read_notice_data(s, DataItem{}, s.event_buffer.data(), uint32_t(s.event_buffer.size()),
                             &s.event_length))
            deliver_event(l, s);
        else
            record_link_error(l, s, PL_USB_TRANSFER_TIMEOUT, kContextEvent);
        break;
    case PL_WIRE_NOTICE_INTERRUPT:
        if (read_notice_data(s, DataItem{}, s.event_buffer.data(), uint32_t(s.event_buffer.size()),
                             &s.event_length)) {
            PL_USB_INT_HANDLER handler = l.interrupt_handler.load(std::memory_order_acquire);
            try {
                handler();
            } catch (...) {
                // As for the event callback.
            }
        } else {
            record_link_error(l, s, PL_USB_TRANSFER_TIMEOUT, kContextInterrupt);
        }
        break;
    case PL_WIRE_NOTICE_I2C_ERROR: {
        std::array<uint8_t, kMaxNoticeLength> report{};
        uint32_t n = 0;
        DataItem item;
        item.packet = true;
        item.ask = std::min<uint32_t>(notice_length, uint32_t(s.packet.size()));
        if (read_notice_data(s, item, report.data(), uint32_t(report.size()), &n) && n > 0)
            record_link_error(l, s, PL_USB_I2C_ERROR, report[0]);
        else
            record_link_error(l, s, PL_USB_TRANSFER_TIMEOUT, kContextI2cError);
        break;
    }
    default: record_link_error(l, s, PL_USB_UNKNOWN_MESSAGE, type); break;
    }
    // Data that no read gets off the endpoint cannot be owed for ever.
    if (s.owed_data.size() > kMaxOwedData) {
        resynchronise(l, s);
    }
}

// A board that has stopped (a transfer given up on) answers nothing
// meanwhile, so no answer still out can run out of time then; once it is
// seen going on, each gets its time anew.
void watch_board(Link &l, const Session &s)
{
    const bool stalled = s.notice->has_late() || s.data->has_late() || s.request->has_late();
    std::lock_guard<std::mutex> hold(l.lock);
    if (l.generation == s.generation)
        board_seen(l.x, stalled, Clock::now());
}

// After a pass: a board that is gone (unplugged, its process ended) sends
// no answer and takes no request, so the link counts it as away: the
// waiting call fails at once, every later one until the link reopens
// (pipelane.h), and the polling thread ends.
bool check_board_gone(Link &l, Session &s)
{
    if (s.notice->last_error() != ENODEV && s.data->last_error() != ENODEV &&
        s.request->last_error() != ENODEV)
        return false;
    s.gone = true;
    {
        std::lock_guard<std::mutex> hold(l.lock);
        if (l.generation == s.generation) {
            l.gone = true;
            // Whatever else the last transfers said, this is why.
            l.x.link_error = pack(uint32_t(PL_USB_BOARD_DISCONNECTED), 0);
        }
    }
    l.answered.notify_all();
    return true;
}

// Writes the queued request, if there is one, in pieces of the endpoint's
// packet size. A request whose write fails is not written again: its call
// returns the failure at its next step.
void transmit(Link &l, Session &s)
{
    std::array<uint8_t, 1 + PL_WIRE_MAX_REQUEST> message{};
    uint32_t total = 0;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> hold(l.lock);
        if (l.generation != s.generation)
            return;
        id = take_request(l.x, message.data(), &total);
        if (id == 0)
            return;
    }
    // A write given up on earlier goes first; while it is still out this one
    // is refused (EBUSY) and never written.
    const UsbEndpoint::Late late = s.request->settle_late(s.request->wait_limit_ms());
    if (late == UsbEndpoint::Late::kDelivered || late == UsbEndpoint::Late::kFailed) {
        std::lock_guard<std::mutex> hold(l.lock);
        if (l.generation == s.generation)
            settle_late_write(l.x, late == UsbEndpoint::Late::kDelivered, Clock::now());
    }
    const uint32_t size = s.request->max_packet_size();
    bool ok = true;
    for (uint32_t offset = 0; ok && offset < total;) {
        const uint32_t piece = std::min(size, total - offset);
        uint32_t n = piece;
        ok = s.request->transfer(message.data() + offset, &n) && n == piece;
        offset += piece;
    }
    {
        std::lock_guard<std::mutex> hold(l.lock);
        if (l.generation != s.generation)
            return;
        // A write that timed out may have reached the board, and one given up
        // on may yet; one refused behind such a write (EBUSY) was never
        // issued.
        WriteEnd end = WriteEnd::kWritten;
        if (!ok && s.request->last_error() != ETIMEDOUT)
            end = WriteEnd::kFailed;
        else if (!ok)
            end = s.request->has_late() ? WriteEnd::kGivenUp : WriteEnd::kTimedOut;
        write_ended(l.x, id, end, Clock::now());
    }
    watch_board(l, s);
    if (!ok)
        l.answered.notify_all();
}

// The fixed cadence: read a notice, dispatch it, transmit, sleep.
void poll_fixed(Link &l, Session &s)
{
    std::array<uint8_t, kMaxNoticeLength> notice{};
    while (running(s)) {
        try {
            if (s.out_of_step) {
                resynchronise(l, s);
            } else {
                const uint32_t n = read_notice(l, s, notice.data(), true);
                watch_board(l, s);
                if (n > 0 && running(s))
                    dispatch(l, s, notice.data(), n);
            }
            if (running(s) && !check_board_gone(l, s))
                transmit(l, s);
            if (check_board_gone(l, s))
                break;
        } catch (...) {
            // Out of memory inside a transfer: the pass is lost, the link
            // goes on with the next one.
        }
        s.wake->wait(kStepMs);
    }
}

// The fast cadence: one notice read pending at all times, each notice
// dispatched as it comes, each request transmitted as it is posted (beside
// the pending read, since transfers on different endpoints are independent).
void poll_fast(Link &l, Session &s)
{
    std::array<uint8_t, kMaxNoticeLength> notice{};
    UsbEndpoint::Transfer t;
    bool reading = false;
    Clock::time_point deadline{};
    s.notice->set_timeout(kFastNoticeTimeoutMs);
    while (running(s)) {
        try {
            if (check_board_gone(l, s))
                break;
            if (!reading && s.out_of_step) {
                resynchronise(l, s);
                transmit(l, s);
                continue;
            }
            if (!reading) {
                reading = s.notice->start(t, notice.data(), s.notice_size);
                if (!reading) {
                    transmit(l, s);
                    s.wake->wait(kStepMs);  // a failing endpoint is not polled in a loop
                    continue;
                }
                deadline = Clock::now() + std::chrono::milliseconds(s.notice->wait_limit_ms());
            }
            if (wait_notice(l, s, t, deadline, true) == NoticeWait::kPosted) {
                transmit(l, s);
                continue;
            }
            uint32_t n = 0;
            reading = false;
            const bool ok = s.notice->finish(t, &n);
            watch_board(l, s);
            if (ok && n > 0 && running(s))
                dispatch(l, s, notice.data(), n);
            if (running(s) && !check_board_gone(l, s))
                transmit(l, s);
            // A read that failed (not one that timed out) waits a step, so
            // that an endpoint that fails at once is not read in a loop.
            if (!ok && s.notice->last_error() != ETIMEDOUT)
                s.wake->wait(kStepMs);
        } catch (...) {
            // As in poll_fixed; a read still pending is ended first.
            if (reading)
                s.notice->finish(t, nullptr);
            reading = false;
            s.wake->wait(kStepMs);
        }
    }
    if (reading)
        s.notice->finish(t, nullptr);
}

}  // namespace

void drain(Link &l, Session &s)
{
    ShortReads short_reads(s, kDrainReadMs);
    std::array<uint8_t, kMaxNoticeLength> notice{};
    std::array<uint8_t, kMaxNoticeLength> ignored{};
    const auto deadline = Clock::now() + kDrainLimit;
    for (int i = 0; i < kDrainPackets && running(s) && Clock::now() < deadline; ++i) {
        const uint32_t n = read_notice(l, s, notice.data(), false);
        if (n == 0)
            break;
        if (!has_data(notice[0]))
            continue;
        DataItem item;
        item.packet = notice[0] == PL_WIRE_NOTICE_I2C_ERROR;
        item.ask = std::min<uint32_t>(n, uint32_t(s.packet.size()));
        uint32_t kept = 0;
        read_notice_data(s, item, ignored.data(), uint32_t(ignored.size()), &kept);
        if (notice[0] == PL_WIRE_NOTICE_RETURN_VALUE)
            settle_read_off(l, s);
    }
}

void poll(Link &l, Session &s)
{
    if (s.cadence == PL_USB_CADENCE_FAST)
        poll_fast(l, s);
    else
        poll_fixed(l, s);
}

uint64_t dropped_event_count() { return g_malformed_events.load(); }

}  // namespace pipelane
