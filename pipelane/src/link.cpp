// The link's open, close and send: the single-user lock, opening and
// checking the board and starting its polling thread (poller.h), closing
// it, and a call's wait for its answer, in steps at the link's cadence
// (docs/ARCHITECTURE.md, "The link's cadence").

#include "link.h"

#include "board_select.h"
#include "poller.h"

#include <platform/message_box.h>
#include <platform/usb_driver_interface.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace pipelane {

namespace {

constexpr uint16_t kVendorId = TRX_USB_VID;
constexpr uint16_t kProductId = TRX_USB_PID;
constexpr int kLockWaitMs = 1000;
constexpr int kReplySteps = 101;
constexpr uint32_t kTransferTimeoutMs = 100;
constexpr int kJoinMs = 1100;

// A recorded link error, handed to the caller once.
bool take_recorded_error(Exchange &x, PL_USB_ERRCODE *rc)
{
    const uint64_t err = take_link_error(x);
    if (err == 0)
        return false;
    *rc = record(PL_USB_ERRCODE(code_of(err)), detail_of(err));
    return true;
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
            std::lock_guard<std::mutex> opening(l.open_lock);
            stop_and_close(l);
            release_lock(l);
        } catch (...) {
        }
    }
};
LoadTimeLock load_time_lock;

// Takes the lock of the board to open; one of another board still held
// from the last link is released first. Only interactive waits for another
// program and asks whether to wait on; otherwise a lock taken is code 11.
PL_USB_ERRCODE take_lock(Link &l, const std::string &name, bool interactive)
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
        const auto result = l.mutex->wait(interactive ? kLockWaitMs : 0);
        if (result == platform::NamedMutex::WaitResult::Obtained)
            break;
        if (result == platform::NamedMutex::WaitResult::Failed)
            return PL_USB_LOCK_FAILED;
        if (!interactive)
            return PL_USB_IN_USE;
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

// Opens the chosen board and starts its polling thread (initialise, and a
// reopen with interactive false and the callback kept: set_callback null).
PL_USB_ERRCODE open_session(Link &l, const BoardChoice &board, bool interactive,
                            const PL_USB_EVENT_CALLBACK *set_callback)
{
    if (PL_USB_ERRCODE rc = take_lock(l, board.lock_name, interactive); rc != PL_USB_OK)
        return record(rc);

    // On failure the session goes, and with it the device.
    auto s = std::make_shared<Session>();
    s->device = std::make_unique<UsbDevice>(platform::usbdrv::board_interface_class(), board.path);
    UsbDevice &device = *s->device;

    if (device.vendor_id() != kVendorId || device.product_id() != kProductId)
        return record(PL_USB_DEVICE_NOT_FOUND);
    const uint16_t release = device.device_release();
    if (release < PL_WIRE_MIN_FIRMWARE_RELEASE)
        return record(PL_USB_FIRMWARE_TOO_OLD, release);

    for (int i = 0; i < device.endpoint_count(); ++i) {
        UsbEndpoint *ep = device.endpoint(i);
        if (!ep)
            continue;
        // An endpoint of packet size 0 could never move a byte.
        if (ep->max_packet_size() == 0)
            continue;
        switch (ep->address() & PL_WIRE_EP_NUMBER_MASK) {
        case PL_WIRE_EP_NOTICE: s->notice = ep; break;
        case PL_WIRE_EP_REQUEST: s->request = ep; break;
        case PL_WIRE_EP_DATA: s->data = ep; break;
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
    note_open_board(board.info);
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
        l.generation = s->generation;
        l.gone = false;
        l.posted = s->posted;
        s->cadence = l.cadence;
    }
    drain(l, *s);

    if (set_callback)
        l.callback.store(*set_callback ? *set_callback : no_event, std::memory_order_release);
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

// The board of the open link went away: reopens the link when a board of
// its name is present again (pipelane.h). PL_USB_OK when the link is no
// longer away (reopened now or by another caller, or closed meanwhile),
// else code 17 with the link still open and away.
PL_USB_ERRCODE reopen(Link &l)
{
    std::lock_guard<std::mutex> opening(l.open_lock);
    {
        std::lock_guard<std::mutex> hold(l.lock);
        if (l.generation == 0 || !l.gone)
            return PL_USB_OK;
    }
    BoardChoice board;
    if (choose_named_board(l.board_name, &board) != PL_USB_OK)
        return record(PL_USB_BOARD_DISCONNECTED);
    PL_USB_BOARD_INFO old{};
    const bool had_board = open_board(&old);
    stop_and_close(l);
    if (open_session(l, board, false, nullptr) == PL_USB_OK)
        return PL_USB_OK;
    // Found but not opened (another program took it, it failed to open):
    // still away for this link, which stays open.
    stop_and_close(l);
    {
        std::lock_guard<std::mutex> hold(l.lock);
        l.x = Exchange{};
        l.generation = ++l.sessions;
        l.gone = true;
    }
    if (had_board)
        note_open_board(old);
    return record(PL_USB_BOARD_DISCONNECTED);
}

}  // namespace

void no_event(MAC_CALLBACK_T *) {}
void no_interrupt() {}

Link &link()
{
    static Link *const instance = new Link;
    return *instance;
}

PL_USB_ERRCODE record(PL_USB_ERRCODE code, uint32_t detail)
{
    link().last_error.store(pack(uint32_t(code), detail), std::memory_order_release);
    return code;
}

// The thread gets kJoinMs to end. One that does not (stuck in a callback, or
// on a board that stopped answering) is left running: it holds its session,
// so the device and endpoints it may still use stay open until it ends.
void stop_and_close(Link &l)
{
    {
        std::lock_guard<std::mutex> hold(l.lock);
        l.generation = 0;
        l.gone = false;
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
    forget_open_board();
}

void close_link()
{
    Link &l = link();
    std::lock_guard<std::mutex> opening(l.open_lock);
    stop_and_close(l);
}

PL_USB_ERRCODE initialise(PL_USB_EVENT_CALLBACK callback)
{
    Link &l = link();
    std::lock_guard<std::mutex> opening(l.open_lock);
    // A second initialise reopens the link; the lock, if held, is kept
    // when the board is the same.
    stop_and_close(l);

    BoardChoice board;
    if (PL_USB_ERRCODE rc = choose_board(&board); rc != PL_USB_OK)
        return record(rc);
    // A board that goes away is looked for again by this name: the one asked
    // for, or the first board's own, so that the link never moves to another.
    l.board_name = board.asked.empty() ? std::string(board.info.name) : board.asked;
    return open_session(l, board, true, &callback);
}

PL_USB_ERRCODE link_state()
{
    Link &l = link();
    std::lock_guard<std::mutex> hold(l.lock);
    if (l.generation == 0)
        return PL_USB_DEVICE_NOT_FOUND;
    return l.gone ? PL_USB_BOARD_DISCONNECTED : PL_USB_OK;
}

PL_USB_ERRCODE send(const uint8_t *request, uint16_t length, uint8_t *reply,
                    uint16_t *reply_capacity)
{
    Link &l = link();
    uint64_t id = 0;
    bool fast = false;
    std::shared_ptr<platform::Event> posted;
    for (bool reopened = false;;) {
        {
            std::lock_guard<std::mutex> hold(l.lock);
            Exchange &x = l.x;
            if (x.waiting != 0)
                return record(PL_USB_BUSY);
            if (length > PL_WIRE_MAX_REQUEST) {
                if (reply_capacity)
                    *reply_capacity = PL_WIRE_MAX_REQUEST;
                return record(PL_USB_TOO_LONG, length);
            }
            if (!l.gone) {
                // A link error recorded while no call waited is reported by
                // this call, before its request is queued: nothing of it
                // reaches the board.
                if (PL_USB_ERRCODE rc = PL_USB_OK; take_recorded_error(x, &rc))
                    return rc;
                id = post_request(x, request, length);
                fast = l.cadence == PL_USB_CADENCE_FAST;
                posted = l.posted;
                break;
            }
        }
        // The board went away: this call looks for it (and reopens the link)
        // once; gone again at once, it fails as away.
        if (reopened)
            return record(PL_USB_BOARD_DISCONNECTED);
        if (PL_USB_ERRCODE rc = reopen(l); rc != PL_USB_OK)
            return rc;
        reopened = true;
    }
    if (posted)
        posted->set();

    int steps = 0;
    // A declared time-out, then a recorded link error; either ends the call.
    auto failed_locked = [&](Exchange &x, PL_USB_ERRCODE *rc) {
        if (steps >= kReplySteps)
            *rc = record(PL_USB_REPLY_TIMEOUT);
        else if (!take_recorded_error(x, rc))
            return false;
        end_call(x, id);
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
        resolve(x, Clock::now());
        if (x.ready == id) {
            if (failed_locked(x, &rc))
                return rc;
            copy_reply(x, reply, reply_capacity);
            end_call(x, id);
            return PL_USB_OK;
        }
    }
}

void shutdown()
{
    Link &l = link();
    std::lock_guard<std::mutex> opening(l.open_lock);
    stop_and_close(l);
    release_lock(l);
}

PL_USB_ERRCODE set_cadence(PL_USB_CADENCE cadence)
{
    if (cadence != PL_USB_CADENCE_FIXED && cadence != PL_USB_CADENCE_FAST)
        return record(PL_USB_UNKNOWN_CADENCE, uint32_t(cadence));
    Link &l = link();
    std::lock_guard<std::mutex> hold(l.lock);
    // Each link keeps the cadence it was opened with; a change while one is
    // open would only seem to take effect.
    if (l.generation != 0)
        return record(PL_USB_LINK_OPEN);
    l.cadence = cadence;
    return PL_USB_OK;
}

PL_USB_ERRCODE select_board_for_links(const char *board)
{
    Link &l = link();
    std::lock_guard<std::mutex> hold(l.lock);
    // As with the cadence: the open link keeps the board it has.
    if (l.generation != 0)
        return record(PL_USB_SELECT_LINK_OPEN);
    select_board(board);
    return PL_USB_OK;
}

}  // namespace pipelane
