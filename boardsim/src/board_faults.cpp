// BoardCore's fault injection and its recording for tests: failed
// transfers, delivery at abort, descriptor changes, silence; the request,
// control and abort histories, the request observer and the log.

#include "board_core.h"

#include <platform/usb_driver_interface.h>

#include <cerrno>

namespace boardsim::detail {

namespace usbdrv = platform::usbdrv;

// Takes effect at once when a request is already waiting: the oldest one on the endpoint is
// completed with EIO and later ones keep waiting. With none waiting, the endpoint is noted in
// fail_next_ instead; that is a set, so arming the same endpoint twice leaves one entry.
void BoardCore::fail_next_transfer(uint8_t endpoint)
{
    // Declared outside the locked block so that it outlives the lock: deliver() runs after the
    // release.
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        auto it = pending_.find(endpoint);
        if (it != pending_.end() && !it->second.empty()) {
            PendingIn p = std::move(it->second.front());
            it->second.pop_front();
            done.push_back(
                {p.request, EIO,
                 usbdrv::answer_record(std::move(p.head), EIO, usbdrv::kUsbStatusError)});
        } else {
            fail_next_.insert(endpoint);
        }
    }
    deliver(done);
}

// Switching off erases the entry first and then runs deliver_locked() in the same locked section,
// so that the delivery already sees the mode as off.
void BoardCore::deliver_at_abort(uint8_t endpoint, bool on)
{
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        if (on) {
            deliver_at_abort_.insert(endpoint);
        } else {
            deliver_at_abort_.erase(endpoint);
            deliver_locked(endpoint, done);
        }
    }
    deliver(done);
}

void BoardCore::set_release(uint16_t release)
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    release_ = release;
}

// Marks the address as removed before aborting with ENODEV what waits there; both happen under one
// lock, so no request can slip in between.
void BoardCore::remove_endpoint(uint8_t address)
{
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        removed_endpoints_.insert(address);
        abort_locked(address, ENODEV, usbdrv::kUsbStatusError, done);
    }
    deliver(done);
}

void BoardCore::set_configuration_descriptor(std::vector<uint8_t> raw)
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    config_override_ = std::move(raw);
}

void BoardCore::set_silent(bool silent)
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    silent_ = silent;
}

bool BoardCore::silent() const
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    return silent_;
}

// Once the log holds kHistoryLimit entries, the oldest goes before the new one is added. The three
// logs share history_full_, so one note covers them all, whichever fills first.
template <typename Log, typename Entry>
void BoardCore::remember_locked(Log &log, Entry entry)
{
    if (log.size() >= kHistoryLimit) {
        log.pop_front();
        if (!history_full_) {
            history_full_ = true;
            note_locked("request history full: the last " + std::to_string(kHistoryLimit) +
                        " requests, control transfers and aborts are kept");
        }
    }
    log.push_back(std::move(entry));
}

// requests_received_ counts on when requests_ drops old entries, so a test can wait for more
// requests than the history holds.
void BoardCore::record_request_locked(const std::vector<uint8_t> &request)
{
    remember_locked(requests_, request);
    ++requests_received_;
    requests_changed_.notify_all();
}

void BoardCore::record_control_locked(const SetupPacket &setup)
{
    remember_locked(control_log_, setup);
}

void BoardCore::record_abort_locked(uint8_t endpoint) { remember_locked(abort_log_, endpoint); }

std::vector<std::vector<uint8_t>> BoardCore::requests() const
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    return {requests_.begin(), requests_.end()};
}

// Counts requests since the last clear_requests(), not the entries kept. Returns at once when
// count is already reached, and false when the timeout passes first.
bool BoardCore::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> hold(usb_lock_);
    return requests_changed_.wait_for(hold, timeout, [&] { return requests_received_ >= count; });
}

// Resets the count with the list, so wait_for_requests(1) afterwards means one new request. The
// control and abort histories stay.
void BoardCore::clear_requests()
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    requests_.clear();
    requests_received_ = 0;
}

void BoardCore::set_request_observer(std::function<void(std::span<const uint8_t>)> observer)
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    observer_ = std::move(observer);
}

std::vector<SetupPacket> BoardCore::control_requests() const
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    return {control_log_.begin(), control_log_.end()};
}

std::vector<uint8_t> BoardCore::aborts() const
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    return {abort_log_.begin(), abort_log_.end()};
}

void BoardCore::set_log(std::function<void(const std::string &)> log)
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    log_ = std::move(log);
}

}  // namespace boardsim::detail
