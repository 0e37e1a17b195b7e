/*
 * Turns interface class text into bytes, keeps the process-wide list of device drivers, and
 * carries requests from callers to the connection a driver opened. Enumerating and opening first
 * register the built-in drivers, then walk the list in rank order under a shared lock. io_control
 * packs its input into an IoRequest shared with the connection and returns the result or
 * EINPROGRESS; overlapped_result_for later waits on that same request. Output stays inside the
 * request until the thread asking for the result copies it to the caller's buffer, so a driver is
 * not handed that buffer.
 */
#include <platform/device.h>
#include <platform/hex_digit.h>

#include "drivers/builtin.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace platform {

// ---- interface classes ----

bool parse_interface_class(const std::string &text, InterfaceClass *out)
{
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    InterfaceClass result;
    size_t byte = 0;
    // Indexes 1 to 36 lie between the braces. The hyphens fall where a byte would start, so a
    // digit pair does not straddle one, and the last pair is read at 35 and 36.
    for (size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != '-')
                return false;
            ++i;
            continue;
        }
        int hi = hex_digit_value(text[i]);
        int lo = hex_digit_value(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // The first digit is the high half: "1F" gives 1 << 4 | 15, which is 31. Bytes are stored
        // in the order they are written, without swapping the leading groups.
        result.bytes[byte++] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    if (byte != result.bytes.size())
        return false;
    // A null out just checks the text. On failure the caller's value is left untouched.
    if (out)
        *out = result;
    return true;
}

// ---- requests ----

IoRequest::IoRequest(uint32_t code, const void *in, size_t in_len, size_t out_capacity,
                     std::shared_ptr<Event> done, uint32_t timeout_ms)
    : code_(code), timeout_ms_(timeout_ms),
      input_(in && in_len ? std::vector<uint8_t>(static_cast<const uint8_t *>(in),
                                                 static_cast<const uint8_t *>(in) + in_len)
                          : std::vector<uint8_t>()),
      out_capacity_(out_capacity), done_(std::move(done))
{
}

// The first completion wins; a later one changes nothing and returns false, so racing completers
// need no agreement between them. Data beyond the capacity is cut off: 10 bytes for a capacity of
// 4 leave 4. Data is kept whatever the status, so a failed transfer can still return a record.
bool IoRequest::complete(int status, const uint8_t *data, size_t len)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (completed_)
            return false;
        status_ = status;
        if (data && len > 0)
            output_.assign(data, data + std::min(len, out_capacity_));
        completed_ = true;
    }
    // Signalled after the lock is released and the state is set, so a woken waiter finds the
    // request completed and does not block on lock_.
    if (done_)
        done_->set();
    return true;
}

bool IoRequest::completed() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return completed_;
}

int IoRequest::status() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return completed_ ? status_ : EINPROGRESS;
}

size_t IoRequest::bytes_returned() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return output_.size();
}

std::vector<uint8_t> IoRequest::output() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return output_;
}

// ---- driver registry ----

namespace {

struct Registered {
    DeviceDriver *driver;
    int rank;
};

struct Registry {
    // Shared while calling into drivers, exclusive to change the list, so
    // that unregistering waits for calls in progress.
    std::shared_mutex lock;
    std::vector<Registered> drivers;  // guarded by lock; by rank, then registration
};

Registry &registry()
{
    // Deliberately not freed, so drivers can still be unregistered while static objects are being
    // destroyed.
    static Registry *r = new Registry;
    return *r;
}

std::once_flag g_builtin_once;

// Call before taking the registry lock: registering takes it exclusively, and a thread that
// already held it shared would block itself.
void ensure_builtin()
{
    std::call_once(g_builtin_once, [] { detail::register_builtin_drivers(); });
}

}  // namespace

// A null driver, or one already listed, is ignored; a second registration does not change the
// rank. The list keeps a plain pointer, so the driver must live until it is unregistered.
void register_device_driver(DeviceDriver *driver, int rank)
{
    if (!driver)
        return;
    Registry &r = registry();
    std::unique_lock<std::shared_mutex> hold(r.lock);
    for (const Registered &d : r.drivers)
        if (d.driver == driver)
            return;
    // upper_bound puts the driver behind those of equal rank: with ranks 10, 20, 20, a new 10 goes
    // to index 1 and a new 20 to the end.
    auto at = std::upper_bound(r.drivers.begin(), r.drivers.end(), rank,
                               [](int value, const Registered &d) { return value < d.rank; });
    r.drivers.insert(at, Registered{driver, rank});
}

// Must not be called from inside a driver's enumerate or open, because that thread already holds
// the lock shared. Connections opened earlier are not affected.
void unregister_device_driver(DeviceDriver *driver)
{
    Registry &r = registry();
    std::unique_lock<std::shared_mutex> hold(r.lock);
    std::erase_if(r.drivers, [driver](const Registered &d) { return d.driver == driver; });
}

std::vector<std::string> enumerate_device_interfaces(const InterfaceClass &cls)
{
    ensure_builtin();
    Registry &r = registry();
    std::shared_lock<std::shared_mutex> hold(r.lock);
    std::vector<std::string> paths;
    for (const Registered &d : r.drivers) {
        std::vector<std::string> found = d.driver->enumerate(cls);
        paths.insert(paths.end(), found.begin(), found.end());
    }
    return paths;
}

// ---- open devices ----

namespace {

// Copies what fits into out_len and reports that count, not the full length of the output. With a
// null out the count is 0.
void copy_out(const IoRequest &request, void *out, size_t out_len, uint32_t *bytes)
{
    std::vector<uint8_t> data = request.output();
    size_t n = std::min(data.size(), out_len);
    if (out && n > 0)
        std::memcpy(out, data.data(), n);
    if (bytes)
        *bytes = uint32_t(out ? n : 0);
}

}  // namespace

DeviceFile::DeviceFile(std::unique_ptr<DeviceConnection> connection)
    : connection_(std::move(connection))
{
}

DeviceFile::~DeviceFile() { close(); }

std::unique_ptr<DeviceFile> DeviceFile::open(const std::string &path, int *error)
{
    int ignored = 0;
    if (!error)
        error = &ignored;
    ensure_builtin();
    std::unique_ptr<DeviceConnection> connection;
    int status = ENOENT;
    if (!path.empty()) {
        Registry &r = registry();
        std::shared_lock<std::shared_mutex> hold(r.lock);
        for (const Registered &d : r.drivers) {
            int e = 0;
            connection = d.driver->open(path, &e);
            if (connection) {
                status = 0;
                break;
            }
            // ENOENT, or no error at all, means the path is not this driver's and the next one is
            // tried. Another error, such as EBUSY, means the driver knows the path but cannot open
            // it, so the search ends and the caller sees that reason.
            if (e != ENOENT && e != 0) {
                status = e;
                break;
            }
        }
    }
    if (!connection) {
        *error = status;
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<DeviceFile>(new DeviceFile(std::move(connection)));
}

// Returns EINPROGRESS when the request is still running. The out buffer must then stay valid until
// the result has been fetched, since ov keeps its address for the later copy.
int DeviceFile::io_control(uint32_t code, const void *in, size_t in_len, void *out, size_t out_len,
                           Overlapped &ov, uint32_t *bytes)
{
    if (bytes)
        *bytes = 0;
    if (!connection_)
        return EBADF;
    if (!ov.event) {
        ov.event = Event::create(Event::Reset::Auto, false);
        if (!ov.event)
            return errno ? errno : ENOMEM;
    }
    // Reset before submitting: a signal left from an earlier request would end a wait early, and a
    // reset after submit could wipe out this request's own completion.
    ov.event->reset();
    auto request =
        std::make_shared<IoRequest>(code, in, in_len, out ? out_len : 0, ov.event, ov.timeout_ms);
    ov.request = request;
    ov.out = out;
    ov.out_len = out ? out_len : 0;
    try {
        connection_->submit(request);
    } catch (...) {
        // A driver that fails to take the request still completes it once.
        request->complete(EIO, nullptr, 0);
    }
    // A driver may complete the request inside submit; the result is then delivered here and no
    // wait is needed.
    if (!request->completed())
        return EINPROGRESS;
    copy_out(*request, ov.out, ov.out_len, bytes);
    return request->status();
}

int DeviceFile::overlapped_result(Overlapped &ov, uint32_t *bytes, bool wait)
{
    return overlapped_result_for(ov, bytes, wait ? -1 : 0);
}

int DeviceFile::overlapped_result_for(Overlapped &ov, uint32_t *bytes, int timeout_ms)
{
    if (bytes)
        *bytes = 0;
    // A reference of its own keeps the request alive through the wait, even if ov is reused for
    // another one.
    const std::shared_ptr<IoRequest> request = ov.request;
    if (!request)
        return EINVAL;
    // A negative timeout_ms waits without limit and leaves this deadline unused; 0 checks once and
    // returns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!request->completed()) {
        int slice = 50;
        if (timeout_ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return EINPROGRESS;
            // With 120 ms left and no completion, the waits are about 50, 50 and 20 ms.
            slice = int(std::min<long>(left.count(), slice));
        }
        // Slices, because another thread may consume the auto-reset event;
        // the request's own state decides.
        if (ov.event)
            ov.event->wait(slice);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, 5)));
    }
    copy_out(*request, ov.out, ov.out_len, bytes);
    return request->status();
}

bool DeviceFile::applies_timeouts() const { return connection_ && connection_->applies_timeouts(); }

int DeviceFile::close()
{
    if (!connection_)
        return EBADF;
    // Moved out first, so that further calls on this object get EBADF and the connection is
    // destroyed on return.
    std::unique_ptr<DeviceConnection> connection = std::move(connection_);
    return connection->close();
}

}  // namespace platform
