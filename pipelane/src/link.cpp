// The link to the board: the single-user lock, opening and checking the
// board, the polling thread and the exported functions.
//
// The caller's thread (PlUsbSend) and the polling thread meet in one small
// exchange record under a lock, held only to look at or change it, never
// across a transfer or a wait. Each request is numbered. The polling thread
// transmits a copy, so the request buffer is the caller's again as soon as
// the thread has taken it, and a return value goes only to the call whose
// request it answers. A call that ends without its return value leaves its
// request withdrawn (never transmitted later) or, when it already went out,
// owed. The board answers requests in order, each within kAnswerLimit, so
// the next answers belong to the owed requests first and are read off and
// dropped. Since a board may also drop a request, an answer that comes while
// owed ones are out and the waiting call's request has gone too is held:
// another answer after it proves it an owed one, and the owed ones running
// out of time prove it the waiting call's. Owed answers do not run out of
// time while the board has stopped (a transfer given up on).
//
// Notices and data. The data of each notice is read in the order of the
// notices: what a failed or given-up read did not take stays owed
// (Session::owed_data) and is read off before the next notice's data, and a
// transfer given up on stays with its endpoint for the next one to collect
// (usb_endpoint.h), so neither stream loses a message. An event message that
// is not one is dropped and taken as a sign that the streams are out of step
// anyway (a board's fault): resynchronise.
//
// Cadence. At the fixed cadence a pass of the polling thread reads one
// notice, reads at most one data message, transmits at most one request and
// sleeps 100 ms, and the caller checks every 100 ms. The notice read waits at
// most 100 ms: PlUsbSend signals the thread, and a read that is waiting then
// ends (aborted as at its time-out, keeping a notice that completed
// meanwhile) so that the pass goes straight on to transmit. A call so takes
// 200 ms: the transmission, the pass's sleep, the read of the answer, and
// the caller's second check. The fast cadence keeps a notice read pending at
// all times (each bounded by kFastNoticeTimeoutMs), transmits while it
// waits, never sleeps, and wakes the caller when its answer or a link error
// is recorded.
//
// One open link is a Session: the device, its endpoints and the polling
// thread's buffers. The thread keeps its session alive, so a thread that
// does not end in time at shutdown is left running with everything it
// touches and closes the device itself when its transfer returns; by then
// the exchange belongs to no session or to a newer one, and it keeps out.

#include "board_select.h"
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
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace {

using pipelane::UsbDevice;
using pipelane::UsbEndpoint;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kVendorId = TRX_USB_VID;
constexpr uint16_t kProductId = TRX_USB_PID;
constexpr int kLockWaitMs = 1000;
constexpr int kStepMs = 100;
constexpr int kReplySteps = 101;
constexpr uint32_t kTransferTimeoutMs = 100;
// The fast cadence's notice read ends at a notice, a posted request or
// shutdown; the time-out only bounds it, so it costs an idle link little.
constexpr uint32_t kFastNoticeTimeoutMs = 1000;
constexpr int kJoinMs = 1100;
constexpr uint32_t kMaxNoticeLength = 64;
// The board answers every request within this time.
constexpr auto kAnswerLimit = std::chrono::seconds(10);
// Answers owed to ended calls that are remembered at most.
constexpr size_t kMaxOwed = 16;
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

// What the data endpoint carries for one notice: a data message [L, L bytes]
// (types 1 to 3), or one packet of ask bytes (an I2C error report), and how
// far it has been read.
struct DataItem {
    bool packet = false;
    uint32_t ask = 0;
    uint32_t total = 0;  // L + 1, known once the first packet came
    uint32_t arrived = 0;
};

// One open link. Built by PlUsbInitialise; used by its polling thread.
struct Session {
    ~Session()
    {
        if (device) {
            try {
                device->destroy();
            } catch (...) {
                // The handle is gone either way.
            }
        }
    }

    std::unique_ptr<UsbDevice> device;
    UsbEndpoint *notice = nullptr;
    UsbEndpoint *data = nullptr;
    UsbEndpoint *request = nullptr;
    uint64_t generation = 0;
    PL_USB_CADENCE cadence = PL_USB_CADENCE_FIXED;
    std::atomic<bool> running{true};
    // Set by shutdown to end the pass's sleep and the notice read early.
    std::shared_ptr<platform::Event> wake;
    // Set by PlUsbSend when it has queued a request (auto-reset).
    std::shared_ptr<platform::Event> posted;
    // Polling thread only (and PlUsbInitialise before it starts).
    uint32_t notice_size = 0;  // what one notice read asks for
    std::vector<uint8_t> packet;
    std::array<uint8_t, 64> event_buffer{};
    uint32_t event_length = 0;
    // The data of notices already taken that the data endpoint still holds,
    // oldest first (a read failed or was given up on).
    std::deque<DataItem> owed_data;
    // The streams could not be brought back in step yet (resynchronise).
    bool out_of_step = false;
    std::minstd_rand jitter;
};

// A request whose call ended without its answer. One whose write was given
// up on may still reach the board whenever the board goes on: until that
// write is seen to end, it is not known to have been delivered, and its
// answer cannot run out of time.
struct Owed {
    Clock::time_point sent_at;
    bool delivered = true;
};

// What the caller of PlUsbSend and the polling thread share. Request ids
// count from 1; 0 means none.
struct Exchange {
    uint64_t generation = 0;                  // session whose polling thread may use it
    std::shared_ptr<platform::Event> posted;  // that session's
    uint64_t next_id = 0;
    uint64_t waiting = 0;  // the call inside PlUsbSend
    uint64_t queued = 0;   // in request_buffer, not yet taken by the thread
    uint64_t sent = 0;     // transmitted for the waiting call, no notice yet
    Clock::time_point sent_at{};
    // Requests whose calls ended before their return-value notice came,
    // oldest first.
    std::deque<Owed> owed;
    uint64_t ready = 0;  // the call whose return value is in reply_buffer
    // An answer in reply_buffer whose owner is not known yet (see above);
    // held_lost when its message could not be read.
    bool held = false;
    bool held_lost = false;
    // A transfer was given up on: the board has stopped, and answers nothing
    // until it goes on (watch_board).
    bool board_stalled = false;
    uint64_t link_error = 0;  // code and detail; 0 = none
    std::array<uint8_t, 1 + pipelane::kMaxRequestLength> request_buffer{};
    uint32_t request_length = 0;
    std::array<uint8_t, 256> reply_buffer{};
    uint32_t reply_length = 0;
};

struct Link {
    // Owned by the thread calling PlUsbInitialise / PlUsbShutdown.
    // The single-user lock of the board named by lock_name (one per board).
    std::unique_ptr<platform::NamedMutex> mutex;
    std::string lock_name;
    bool lock_held = false;
    std::shared_ptr<Session> session;
    std::unique_ptr<platform::Thread> thread;
    uint64_t sessions = 0;

    std::atomic<uint64_t> last_error{0};
    std::atomic<PL_USB_EVENT_CALLBACK> callback{no_event};
    std::atomic<PL_USB_INT_HANDLER> interrupt_handler{no_interrupt};

    std::mutex lock;
    Exchange x;  // guarded by lock
    // The cadence of the next link, and of the open one (it cannot change
    // while a link is open); guarded by lock.
    PL_USB_CADENCE cadence = PL_USB_CADENCE_FIXED;
    // With lock: an answer or a link error was recorded. Only a caller at the
    // fast cadence waits on it.
    std::condition_variable answered;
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

// ---- the exchange; every function here is called with l.lock held ----

void owe_locked(Exchange &x, Clock::time_point sent_at, bool delivered = true)
{
    if (x.owed.size() >= kMaxOwed)
        x.owed.pop_front();
    x.owed.push_back({sent_at, delivered});
}

// The write given up on last has ended: delivered after all (its answer is
// owed from now on) or not (no answer will come).
void settle_late_write_locked(Exchange &x, bool delivered)
{
    const auto late =
        std::find_if(x.owed.begin(), x.owed.end(), [](const Owed &o) { return !o.delivered; });
    if (late == x.owed.end())
        return;
    if (delivered)
        *late = {Clock::now(), true};
    else
        x.owed.erase(late);
}

bool waiting_call_sent_locked(const Exchange &x) { return x.sent != 0 && x.sent == x.waiting; }

// The waiting call's request has its answer in value (lost: it came but
// could not be read).
void assign_locked(Exchange &x, const uint8_t *value, uint32_t length, bool lost)
{
    if (!lost) {
        std::memcpy(x.reply_buffer.data(), value, length);
        x.reply_length = length;
        x.ready = x.waiting;
    }
    x.sent = 0;
}

// Drops the owed answers the board can no longer be expected to send; a
// held answer that no owed one is left to claim is the waiting call's.
void resolve_locked(Exchange &x)
{
    const auto now = Clock::now();
    while (!x.board_stalled && !x.owed.empty() && x.owed.front().delivered &&
           now - x.owed.front().sent_at > kAnswerLimit)
        x.owed.pop_front();
    if (x.held && x.owed.empty()) {
        x.held = false;
        if (waiting_call_sent_locked(x))
            assign_locked(x, x.reply_buffer.data(), x.reply_length, x.held_lost);
    }
}

// One return value came from the board (lost: its message could not be
// read): it answers the oldest request still out.
void settle_answer_locked(Exchange &x, const uint8_t *value, uint32_t length, bool lost)
{
    resolve_locked(x);
    if (!waiting_call_sent_locked(x)) {
        // Nobody waits for it: an ended call's answer, or none at all.
        if (!x.owed.empty())
            x.owed.pop_front();
        return;
    }
    if (x.held) {
        x.owed.pop_front();  // the held one answered an ended call
        x.held = false;
    }
    if (x.owed.empty()) {
        assign_locked(x, value, length, lost);
        return;
    }
    x.held = true;
    x.held_lost = lost;
    if (!lost) {
        std::memcpy(x.reply_buffer.data(), value, length);
        x.reply_length = length;
    }
}

// The call with this id leaves PlUsbSend: a request not yet taken is
// withdrawn, one transmitted without its answer becomes owed.
void end_call_locked(Exchange &x, uint64_t id)
{
    if (x.queued == id)
        x.queued = 0;
    if (x.held) {
        // It answered the oldest of the requests now all ended.
        x.held = false;
        if (!x.owed.empty())
            x.owed.pop_front();
    }
    if (x.sent == id) {
        owe_locked(x, x.sent_at);
        x.sent = 0;
    }
    if (x.waiting == id)
        x.waiting = 0;
    if (x.ready == id)
        x.ready = 0;
}

// A recorded link error, handed to the caller once.
bool take_link_error_locked(Exchange &x, PL_USB_ERRCODE *rc)
{
    if (x.link_error == 0)
        return false;
    const uint64_t err = x.link_error;
    x.link_error = 0;
    *rc = record(PL_USB_ERRCODE(code_of(err)), detail_of(err));
    return true;
}

// ---- the polling thread ----

// Records a link error, unless the session no longer owns the exchange.
void record_link_error(Link &l, const Session &s, PL_USB_ERRCODE code, uint32_t detail)
{
    {
        std::lock_guard<std::mutex> hold(l.lock);
        if (l.x.generation == s.generation)
            l.x.link_error = pack(uint32_t(code), detail);
    }
    l.answered.notify_all();
}

bool request_queued(Link &l, const Session &s)
{
    std::lock_guard<std::mutex> hold(l.lock);
    return l.x.generation == s.generation && l.x.queued != 0;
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

// Reads the data item on from where it stands, keeping what fits into dest
// behind *kept. A message is read in packets of the endpoint's size until its
// L + 1 bytes have arrived; bytes a failing transfer still moved count. False
// when a read failed before the item was whole.
bool read_item(Session &s, DataItem &item, uint8_t *dest, uint32_t capacity, uint32_t *kept)
{
    for (;;) {
        uint32_t n = item.packet ? item.ask : uint32_t(s.packet.size());
        const bool ok = s.data->transfer(s.packet.data(), &n);
        if (n > 0) {
            if (!item.packet && item.arrived == 0)
                item.total = uint32_t(s.packet[0]) + 1;
            const uint32_t useful = item.packet ? n : std::min(n, item.total - item.arrived);
            const uint32_t take = std::min(useful, capacity - *kept);
            if (take)
                std::memcpy(dest + *kept, s.packet.data(), take);
            *kept += take;
            item.arrived += useful;
            if (item.packet || item.arrived >= item.total)
                return true;
        }
        if (!ok || n == 0)
            return false;
    }
}

// Reads the data of the notice just taken, after what earlier notices still
// owe, oldest first, so that each notice gets its own data. False when it
// could not be read whole: what was not read stays owed, to be read off
// before the next notice's data.
bool read_data(Session &s, DataItem item, uint8_t *dest, uint32_t capacity, uint32_t *kept)
{
    *kept = 0;
    while (!s.owed_data.empty()) {
        uint32_t ignored = 0;
        if (!read_item(s, s.owed_data.front(), nullptr, 0, &ignored)) {
            s.owed_data.push_back(item);
            return false;
        }
        s.owed_data.pop_front();
    }
    if (read_item(s, item, dest, capacity, kept))
        return true;
    s.owed_data.push_back(item);
    return false;
}

// The waiting call's request went out and its answer may be among what the
// link could not read: the call fails now instead of waiting for it.
void fail_waiting_answer(Link &l, const Session &s)
{
    {
        std::lock_guard<std::mutex> hold(l.lock);
        Exchange &x = l.x;
        if (x.generation != s.generation || !waiting_call_sent_locked(x) || x.link_error != 0)
            return;
        x.link_error = pack(PL_USB_TRANSFER_TIMEOUT, pipelane::kContextReturnValue);
    }
    l.answered.notify_all();
}

// Settles a return-value notice that was read off, not taken.
void answer_read_off(Link &l, const Session &s)
{
    std::lock_guard<std::mutex> hold(l.lock);
    if (l.x.generation == s.generation)
        settle_answer_locked(l.x, nullptr, 0, true);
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
    return type == kNoticeReturnValue || type == kNoticeEvent || type == kNoticeInterrupt ||
           type == kNoticeI2cError;
}

// Reads off what the board still holds when the link opens (the rest of an
// earlier link's traffic: an answer for a program that was killed), each
// notice with its data, so that the streams stay in step. Nothing of it is
// acted on.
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
        item.packet = notice[0] == kNoticeI2cError;
        item.ask = std::min<uint32_t>(n, uint32_t(s.packet.size()));
        uint32_t kept = 0;
        read_data(s, item, ignored.data(), uint32_t(ignored.size()), &kept);
        if (notice[0] == kNoticeReturnValue)
            answer_read_off(l, s);
    }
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
            if (notice[0] == kNoticeReturnValue) {
                answers = true;
                answer_read_off(l, s);
            }
        }
        if (notices == 0) {
            s.out_of_step = false;
            break;
        }
        // Out of phase with a board that sends at a steady rate.
        platform::sleep_ms(int(s.jitter() % 17));
    }
    if (answers)
        fail_waiting_answer(l, s);
}

void take_return_value(Link &l, Session &s)
{
    std::array<uint8_t, 256> value{};
    uint32_t kept = 0;
    const bool ok = read_data(s, DataItem{}, value.data(), uint32_t(value.size()), &kept);
    {
        std::lock_guard<std::mutex> hold(l.lock);
        Exchange &x = l.x;
        if (x.generation != s.generation)
            return;
        settle_answer_locked(x, value.data(), kept, !ok);
        if (!ok)
            x.link_error = pack(PL_USB_TRANSFER_TIMEOUT, pipelane::kContextReturnValue);
    }
    l.answered.notify_all();
}

std::atomic<uint64_t> g_malformed_events{0};

// An event message is whole and well formed: a known kind, and a length byte
// that agrees with its payload length (byte 1, kind, peer, rssi, length and
// the payload).
bool well_formed_event(const uint8_t *b, uint32_t kept)
{
    if (kept < 6)
        return false;
    const uint8_t kind = b[2];
    return kind >= 1 && kind <= 3 && uint32_t(b[0]) == 5u + b[5];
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
                     kept > 0 ? unsigned(b[0]) : 0u, kept > 2 ? unsigned(b[2]) : 0u,
                     static_cast<unsigned long long>(n));
        resynchronise(l, s);
        return;
    }
    MAC_CALLBACK_T event{};
    event.event_kind = int32_t(b[2]);
    event.peer_address = b[3];
    event.rssi_dbm = int8_t(b[4]);
    // A payload longer than the event buffer is cut to it.
    event.payload_length = uint8_t(std::min<uint32_t>(b[5], kept - 6));
    event.payload = s.event_buffer.data() + 6;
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
    case kNoticeNone: break;
    case kNoticeReturnValue: take_return_value(l, s); break;
    case kNoticeEvent:
        if (read_data(s, DataItem{}, s.event_buffer.data(), uint32_t(s.event_buffer.size()),
                      &s.event_length))
            deliver_event(l, s);
        else
            record_link_error(l, s, PL_USB_TRANSFER_TIMEOUT, pipelane::kContextEvent);
        break;
    case kNoticeInterrupt:
        if (read_data(s, DataItem{}, s.event_buffer.data(), uint32_t(s.event_buffer.size()),
                      &s.event_length)) {
            PL_USB_INT_HANDLER handler = l.interrupt_handler.load(std::memory_order_acquire);
            try {
                handler();
            } catch (...) {
                // As for the event callback.
            }
        } else {
            record_link_error(l, s, PL_USB_TRANSFER_TIMEOUT, pipelane::kContextInterrupt);
        }
        break;
    case kNoticeI2cError: {
        std::array<uint8_t, kMaxNoticeLength> report{};
        uint32_t n = 0;
        DataItem item;
        item.packet = true;
        item.ask = std::min<uint32_t>(notice_length, uint32_t(s.packet.size()));
        if (read_data(s, item, report.data(), uint32_t(report.size()), &n) && n > 0)
            record_link_error(l, s, PL_USB_I2C_ERROR, report[0]);
        else
            record_link_error(l, s, PL_USB_TRANSFER_TIMEOUT, pipelane::kContextI2cError);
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
    Exchange &x = l.x;
    if (x.generation != s.generation || stalled == x.board_stalled)
        return;
    x.board_stalled = stalled;
    if (stalled)
        return;
    const auto now = Clock::now();
    for (Owed &o : x.owed)
        if (o.delivered)
            o.sent_at = now;
    if (x.sent != 0)
        x.sent_at = now;
}

// After a notice read that failed: a board that is gone (unplugged, its
// process ended) sends no answer, so a call waiting for one fails at once.
void check_board_gone(Link &l, const Session &s)
{
    if (s.notice->last_error() == ENODEV)
        fail_waiting_answer(l, s);
}

// Writes the queued request, if there is one, in pieces of the endpoint's
// packet size. A request whose write fails is not written again: its call
// returns the failure at its next step.
void transmit(Link &l, Session &s)
{
    std::array<uint8_t, 1 + pipelane::kMaxRequestLength> message{};
    uint32_t total = 0;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> hold(l.lock);
        Exchange &x = l.x;
        if (x.generation != s.generation || x.queued == 0)
            return;
        id = x.queued;
        x.queued = 0;
        total = x.request_length;
        std::memcpy(message.data(), x.request_buffer.data(), total);
    }
    // A write given up on earlier goes first; while it is still out this one
    // is refused (EBUSY) and never written.
    const UsbEndpoint::Late late = s.request->settle_late(s.request->wait_limit_ms());
    if (late == UsbEndpoint::Late::kDelivered || late == UsbEndpoint::Late::kFailed) {
        std::lock_guard<std::mutex> hold(l.lock);
        if (l.x.generation == s.generation)
            settle_late_write_locked(l.x, late == UsbEndpoint::Late::kDelivered);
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
        Exchange &x = l.x;
        if (x.generation != s.generation)
            return;
        if (!ok) {
            if (x.waiting == id)
                x.link_error = pack(PL_USB_TRANSFER_TIMEOUT, pipelane::kContextSend);
            // A board that stopped answering may still take what was written
            // and answer it once it goes on; a write given up on may yet
            // reach it at any time. One refused behind such a write (EBUSY)
            // was never issued.
            const int error = s.request->last_error();
            if (error == ETIMEDOUT)
                owe_locked(x, Clock::now(), !s.request->has_late());
        } else if (x.waiting == id) {
            x.sent = id;
            x.sent_at = Clock::now();
        } else {
            owe_locked(x, Clock::now());  // its call ended while it went out
        }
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
                else if (n == 0)
                    check_board_gone(l, s);
            }
            if (running(s))
                transmit(l, s);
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
            else if (!ok)
                check_board_gone(l, s);
            if (running(s))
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

void poll(Link &l, Session &s)
{
    if (s.cadence == PL_USB_CADENCE_FAST)
        poll_fast(l, s);
    else
        poll_fixed(l, s);
}

// ---- opening and closing ----

// Ends the polling thread and closes the board; the lock stays as it is.
// The thread gets kJoinMs to end. One that does not (stuck in a callback, or
// on a board that stopped answering) is left running: it holds its session,
// so the device and endpoints it may still use stay open until it ends.
void stop_and_close(Link &l)
{
    {
        std::lock_guard<std::mutex> hold(l.lock);
        l.x.generation = 0;
    }
    if (l.session) {
        l.session->running.store(false, std::memory_order_release);
        if (l.session->wake)
            l.session->wake->set();
    }
    if (l.thread)
        l.thread->join_for(kJoinMs);
    l.thread.reset();  // detaches a thread still running
    l.session.reset();
    pipelane::forget_open_board();
}

void release_lock(Link &l)
{
    if (!l.lock_held)
        return;
    l.lock_held = false;
    if (l.mutex && !l.mutex->release()) {
        // Taken by another thread of ours: dropping the object drops the lock.
        l.mutex.reset();
    }
}

// On unload, a link still open is closed and its board's lock released.
struct LoadTimeLock {
    ~LoadTimeLock()
    {
        try {
            Link &l = link();
            stop_and_close(l);
            release_lock(l);
        } catch (...) {
        }
    }
};
LoadTimeLock load_time_lock;

// Takes the lock of the board to open; one of another board still held
// from the last link is released first.
PL_USB_ERRCODE take_lock(Link &l, const std::string &name)
{
    if (l.lock_held && l.lock_name == name)
        return PL_USB_OK;
    release_lock(l);
    if (!l.mutex || l.lock_name != name) {
        l.mutex.reset();
        l.lock_name = name;
        int error = 0;
        l.mutex = platform::NamedMutex::open(name, &error);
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
    // A second initialise reopens the link; the lock, if held, is kept
    // when the board is the same.
    stop_and_close(l);

    pipelane::BoardChoice board;
    if (PL_USB_ERRCODE rc = pipelane::choose_board(&board); rc != PL_USB_OK)
        return record(rc);
    if (PL_USB_ERRCODE rc = take_lock(l, board.lock_name); rc != PL_USB_OK)
        return record(rc);

    // On failure the session goes, and with it the device.
    auto s = std::make_shared<Session>();
    s->device = std::make_unique<UsbDevice>(platform::usbdrv::board_interface_class(), board.path);
    UsbDevice &device = *s->device;

    if (device.vendor_id() != kVendorId || device.product_id() != kProductId)
        return record(PL_USB_DEVICE_NOT_FOUND);
    const uint16_t release = device.device_release();
    if (release < pipelane::kMinFirmwareRelease)
        return record(PL_USB_FIRMWARE_TOO_OLD, release);

    for (int i = 0; i < device.endpoint_count(); ++i) {
        UsbEndpoint *ep = device.endpoint(i);
        if (!ep)
            continue;
        // An endpoint of packet size 0 could never move a byte.
        if (ep->max_packet_size() == 0)
            continue;
        switch (ep->address() & 0x7F) {
        case 1: s->notice = ep; break;
        case 4: s->request = ep; break;
        case 8: s->data = ep; break;
        default: break;
        }
    }
    if (!s->notice || !s->data || !s->request)
        return record(PL_USB_ENDPOINT_MISSING);
    for (UsbEndpoint *ep : {s->notice, s->data, s->request})
        ep->set_timeout(kTransferTimeoutMs);
    s->notice_size = std::min(s->notice->max_packet_size(), kMaxNoticeLength);
    s->packet.assign(s->data->max_packet_size(), 0);
    s->generation = ++l.sessions;

    // From here the device stays open with the session, also when the
    // thread cannot be started.
    l.session = s;
    pipelane::note_open_board(board.info);
    s->wake = platform::Event::create(platform::Event::Reset::Manual, false);
    s->posted = platform::Event::create(platform::Event::Reset::Auto, false);
    if (!s->wake || !s->posted)
        return record(PL_USB_THREAD_FAILED);

    // A new link starts clean: no error, request or owed answer of the last
    // one. Then whatever the board still holds for an earlier link (a
    // program killed while its answer was on the way) is read off.
    {
        std::lock_guard<std::mutex> hold(l.lock);
        l.x = Exchange{};
        l.x.generation = s->generation;
        l.x.posted = s->posted;
        s->cadence = l.cadence;
    }
    drain(l, *s);

    l.callback.store(callback ? callback : no_event, std::memory_order_release);
    int error = 0;
    // The thread lets go of its session before it counts as ended, so a
    // joined thread never closes the device behind the caller's back.
    l.thread = platform::Thread::start(
        [&l, s]() mutable {
            poll(l, *s);
            s.reset();
        },
        &error);
    if (!l.thread)
        return record(PL_USB_THREAD_FAILED);
    return record(PL_USB_OK);
}

// Copies the return value in x as the caller asked.
void copy_reply(const Exchange &x, uint8_t *reply, uint16_t *reply_capacity)
{
    const uint32_t value_length = x.reply_length >= 2 ? x.reply_length - 2 : 0;
    const uint32_t capacity = reply && reply_capacity ? *reply_capacity : 0;
    if (capacity < value_length) {
        if (capacity)
            std::memcpy(reply, x.reply_buffer.data() + 2, capacity);
    } else {
        if (value_length)
            std::memcpy(reply, x.reply_buffer.data() + 2, value_length);
        if (reply_capacity)
            *reply_capacity = uint16_t(value_length);
    }
}

PL_USB_ERRCODE send(const uint8_t *request, uint16_t length, uint8_t *reply,
                    uint16_t *reply_capacity)
{
    Link &l = link();
    uint64_t id = 0;
    bool fast = false;
    std::shared_ptr<platform::Event> posted;
    {
        std::lock_guard<std::mutex> hold(l.lock);
        Exchange &x = l.x;
        if (x.waiting != 0)
            return record(PL_USB_BUSY);
        if (length > pipelane::kMaxRequestLength) {
            if (reply_capacity)
                *reply_capacity = pipelane::kMaxRequestLength;
            return record(PL_USB_TOO_LONG, length);
        }
        // A link error recorded while no call waited is reported by this
        // call, before its request is queued: nothing of it reaches the board.
        if (PL_USB_ERRCODE rc = PL_USB_OK; take_link_error_locked(x, &rc))
            return rc;
        id = ++x.next_id;
        x.waiting = id;
        x.request_buffer[0] = uint8_t(length);
        if (length)
            std::memcpy(x.request_buffer.data() + 1, request, length);
        x.request_length = uint32_t(length) + 1;
        x.queued = id;
        x.ready = 0;
        fast = l.cadence == PL_USB_CADENCE_FAST;
        posted = x.posted;
    }
    if (posted)
        posted->set();

    int steps = 0;
    // A declared time-out, then a recorded link error; either ends the call.
    auto failed_locked = [&](Exchange &x, PL_USB_ERRCODE *rc) {
        if (steps >= kReplySteps)
            *rc = record(PL_USB_REPLY_TIMEOUT);
        else if (!take_link_error_locked(x, rc))
            return false;
        end_call_locked(x, id);
        return true;
    };
    // At the fixed cadence each step is a 100 ms sleep. At the fast cadence
    // the same steps end early when the polling thread records the answer or
    // a link error, and a step counts once its 100 ms have passed.
    const auto step = std::chrono::milliseconds(kStepMs);
    std::unique_lock<std::mutex> hold(l.lock);
    auto step_end = Clock::now() + step;
    for (;;) {
        PL_USB_ERRCODE rc = PL_USB_OK;
        if (failed_locked(l.x, &rc))
            return rc;
        if (fast) {
            l.answered.wait_until(hold, step_end,
                                  [&] { return l.x.ready == id || l.x.link_error != 0; });
        } else {
            hold.unlock();
            platform::sleep_ms(kStepMs);
            hold.lock();
        }
        if (!fast || Clock::now() >= step_end) {
            step_end += step;
            ++steps;
        }
        Exchange &x = l.x;
        resolve_locked(x);
        if (x.ready == id) {
            if (failed_locked(x, &rc))
                return rc;
            copy_reply(x, reply, reply_capacity);
            end_call_locked(x, id);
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

PIPELANE_API PL_USB_ERRCODE PlUsbSetCadence(PL_USB_CADENCE cadence)
{
    if (cadence != PL_USB_CADENCE_FIXED && cadence != PL_USB_CADENCE_FAST)
        return record(PL_USB_UNKNOWN_CADENCE, uint32_t(cadence));
    Link &l = link();
    std::lock_guard<std::mutex> hold(l.lock);
    // Each link keeps the cadence it was opened with; a change while one is
    // open would only seem to take effect.
    if (l.x.generation != 0)
        return record(PL_USB_LINK_OPEN);
    l.cadence = cadence;
    return PL_USB_OK;
}

PIPELANE_API PL_USB_ERRCODE PlUsbSelectBoard(const char *board)
{
    try {
        Link &l = link();
        std::lock_guard<std::mutex> hold(l.lock);
        // As with the cadence: the open link keeps the board it has.
        if (l.x.generation != 0)
            return record(PL_USB_SELECT_LINK_OPEN);
        pipelane::select_board(board);
        return PL_USB_OK;
    } catch (...) {
        return record(PL_USB_SELECT_LINK_OPEN);
    }
}

PIPELANE_API int PlUsbListBoards(PL_USB_BOARD_INFO *boards, int max)
{
    try {
        return pipelane::list_boards(boards, max);
    } catch (...) {
        return 0;
    }
}

PIPELANE_API PL_USB_ERRCODE PlUsbGetBoard(PL_USB_BOARD_INFO *board)
{
    try {
        return pipelane::open_board(board) ? PL_USB_OK : PL_USB_DEVICE_NOT_FOUND;
    } catch (...) {
        return PL_USB_DEVICE_NOT_FOUND;
    }
}

PIPELANE_API uint64_t PlUsbGetDroppedEventCount(void) { return g_malformed_events.load(); }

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
