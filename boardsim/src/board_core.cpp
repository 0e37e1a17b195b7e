/*
 * Plays the USB driver and bus between connections and the firmware: requests are answered at once
 * or wait per endpoint, and firmware return values are queued as a notice with a data message.
 * State shared between threads is guarded by usb_lock_. Functions holding it only collect
 * completions, and deliver() runs them after the lock is released. Two counters reject stale work:
 * the generation ties a connection to one plugging-in of the board, the epoch ties a reply to the
 * USB state its request came in on.
 */
#include "board_core.h"

#include <platform/usb_driver_interface.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace boardsim::detail {

namespace usbdrv = platform::usbdrv;

namespace {

// Answers of the driver-data I/O controls: a driver version, the number of
// configurations it serves, the bus speed (1: full speed) and two texts.
constexpr uint32_t kDriverVersion = 0x00010000;
constexpr uint32_t kDriverConfigurations = 1;
constexpr uint8_t kDeviceSpeed = 1;

// Keeps the generation it was opened in, so after an unplug it stays dead even though new
// connections work. Its shared pointer keeps the core alive for late submits and for closing.
class Connection : public platform::DeviceConnection {
public:
    Connection(std::shared_ptr<BoardCore> core, uint64_t id, uint64_t generation, bool resets_usb)
        : core_(std::move(core)), id_(id), generation_(generation), resets_usb_(resets_usb)
    {
    }
    ~Connection() override
    {
        // After an explicit close() the destructor must not close the same id again.
        if (!closed_)
            core_->close_connection(id_, resets_usb_);
    }
    void submit(std::shared_ptr<platform::IoRequest> request) override
    {
        core_->submit(id_, generation_, std::move(request));
    }
    int close() override
    {
        closed_ = true;
        core_->close_connection(id_, resets_usb_);
        return 0;
    }

private:
    const std::shared_ptr<BoardCore> core_;
    const uint64_t id_;
    const uint64_t generation_;
    const bool resets_usb_;
    bool closed_ = false;
};

std::vector<uint8_t> le32_bytes(uint32_t v)
{
    std::vector<uint8_t> out(4);
    usbdrv::put_le32(out.data(), v);
    return out;
}

// Gives a fixed 256-byte answer with at most 255 bytes of text, so a zero always ends it. A
// 33-character text is followed by 223 zeros.
std::vector<uint8_t> text_bytes(const std::string &text)
{
    std::vector<uint8_t> out(256, 0);
    std::memcpy(out.data(), text.data(), std::min(text.size(), out.size() - 1));
    return out;
}

}  // namespace

// release_ reads the member identity_, as the parameter has been moved from by then; identity_
// must therefore stay declared before release_.
BoardCore::BoardCore(std::unique_ptr<Firmware> firmware, BoardIdentity identity)
    : identity_(std::move(identity)), firmware_(std::move(firmware)), release_(identity_.release)
{
}

// Repeats shutdown() when the board has already called it, so every step there has to bear running
// twice.
BoardCore::~BoardCore() { shutdown(); }

void BoardCore::start()
{
    // Attached before the thread starts, so no task runs on a firmware without its host and
    // timers.
    firmware_->attach(this, &thread_);
    thread_.start();
}

void BoardCore::shutdown()
{
    // The thread stops before the firmware is destroyed below, since its tasks call into the
    // firmware.
    thread_.stop();
    Completions done;
    std::function<void(std::span<const uint8_t>)> observer;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        gone_ = true;
        end_all_locked(ENODEV, done);
        // Swapped into a local declared outside the lock, so whatever the observer captured is
        // destroyed with the lock free.
        observer.swap(observer_);
    }
    deliver(done);
    firmware_.reset();
}

bool BoardCore::gone() const
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    return gone_;
}

std::unique_ptr<platform::DeviceConnection> BoardCore::connect(bool resets_usb)
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    // Connecting to a board that is gone still gives a connection; each submit on it then answers
    // ENODEV.
    return std::make_unique<Connection>(shared_from_this(), next_connection_++,
                                        gone_ ? 0 : generation_, resets_usb);
}

void BoardCore::unplug()
{
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        // Cuts off every connection made so far: one opened in generation 3 no longer matches once
        // this is 4, while a later connect() picks up 4 and works.
        ++generation_;
        end_all_locked(ENODEV, done);
        // A board plugged in again starts from a reset USB side.
        reset_usb_locked();
        fail_next_.clear();
    }
    deliver(done);
}

// Needs usb_lock_ held. Transfers waiting in pending_ are left alone, so callers end those that
// must not survive first.
void BoardCore::reset_usb_locked()
{
    out_stream_.clear();
    notices_.clear();
    data_.clear();
    // Makes run_request() drop the reply to a request that was taken before this reset.
    ++usb_epoch_;
    active_connection_ = 0;
    dropping_notices_ = false;
}

void BoardCore::submit(uint64_t connection, uint64_t generation,
                       std::shared_ptr<platform::IoRequest> request)
{
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        if (gone_ || generation != generation_)
            done.push_back({std::move(request), ENODEV, {}});
        else
            handle_locked(connection, std::move(request), done);
    }
    deliver(done);
}

// Cancels only the closing connection's own transfers; those of other connections keep waiting.
void BoardCore::close_connection(uint64_t connection, bool resets_usb)
{
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        for (auto &[endpoint, queue] : pending_) {
            for (auto it = queue.begin(); it != queue.end();) {
                if (it->connection == connection) {
                    done.push_back(
                        {it->request, ECANCELED,
                         usbdrv::answer_record(it->head, ECANCELED, usbdrv::kUsbStatusCancelled)});
                    it = queue.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Closing a connection that is not the active one must not wipe the stream and queued
        // messages of the one that is.
        if (resets_usb && connection == active_connection_)
            reset_usb_locked();
    }
    deliver(done);
}

// Call without usb_lock_: it is taken again below, and a completion may submit the next request
// from inside its callback.
void BoardCore::deliver(Completions &done)
{
    for (Completion &c : done)
        c.request->complete(c.status, c.output.data(), c.output.size());
    if (!done.empty())
        pending_changed_.notify_all();
    done.clear();
    std::vector<std::string> lines;
    std::function<void(const std::string &)> log;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        if (log_lines_.empty())
            return;
        // Lines are taken out under the lock but logged after it, so the log function may call the
        // board. Without a log function they are dropped.
        lines.swap(log_lines_);
        log = log_;
    }
    if (log)
        for (const std::string &line : lines)
            log(line);
}

void BoardCore::note_locked(std::string line) { log_lines_.push_back(std::move(line)); }

void BoardCore::handle_locked(uint64_t connection, std::shared_ptr<platform::IoRequest> request,
                              Completions &done)
{
    const size_t capacity = request->output_capacity();
    // A buffer too small for the whole answer gets EINVAL and no partial data; the text answers,
    // for instance, need all 256 bytes.
    auto fixed = [&](std::vector<uint8_t> value) {
        if (capacity < value.size())
            done.push_back({request, EINVAL, {}});
        else
            done.push_back({request, 0, std::move(value)});
    };
    switch (request->code()) {
    case usbdrv::kIoctlDriverValue1: fixed(le32_bytes(kDriverVersion)); break;
    case usbdrv::kIoctlDriverValue2: fixed(le32_bytes(kDriverConfigurations)); break;
    case usbdrv::kIoctlAltSetting: fixed({0}); break;
    case usbdrv::kIoctlDeviceByte: fixed({kDeviceSpeed}); break;
    case usbdrv::kIoctlDriverText1: fixed(text_bytes("boardsim simulated USB driver 1.0")); break;
    case usbdrv::kIoctlDriverText2: fixed(text_bytes("simulated board " + identity_.serial)); break;
    case usbdrv::kIoctlControlTransfer: control_locked(request, done); break;
    case usbdrv::kIoctlEndpointTransfer: endpoint_locked(connection, request, done); break;
    case usbdrv::kIoctlAbortEndpoint: {
        // The first input byte is the endpoint address; empty input or an endpoint the board lacks
        // is refused before anything is recorded or cancelled.
        const std::vector<uint8_t> &in = request->input();
        if (in.empty() || !has_endpoint_locked(in[0])) {
            done.push_back({request, EINVAL, {}});
            break;
        }
        record_abort_locked(in[0]);
        // Runs before the abort, so that waiting transfers can still finish with data, as when
        // data arrives just as the host cancels.
        if (deliver_at_abort_.count(in[0]))
            deliver_locked(in[0], done, true);
        abort_locked(in[0], ECANCELED, usbdrv::kUsbStatusCancelled, done);
        // Added last, so the cancelled transfers complete before the abort that ended them.
        done.push_back({request, 0, {}});
        break;
    }
    default: done.push_back({request, EINVAL, {}}); break;
    }
}

void BoardCore::end_all_locked(int status, Completions &done)
{
    for (auto &[endpoint, queue] : pending_)
        abort_locked(endpoint, status, usbdrv::kUsbStatusError, done);
}

// Works on copies of the observer and the silent flag, and calls the firmware without usb_lock_,
// so a slow request does not hold up submits.
void BoardCore::run_request(std::vector<uint8_t> request, uint64_t epoch)
{
    std::function<void(std::span<const uint8_t>)> observer;
    bool silent = false;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        observer = observer_;
        silent = silent_;
    }
    if (observer)
        observer(request);
    // A silent board still shows the request to the observer, but the firmware never runs and the
    // host gets no reply.
    if (silent)
        return;
    std::vector<uint8_t> value;
    // A firmware that throws is answered with an empty return value, so the host is not left
    // waiting and the board's thread goes on.
    try {
        value = firmware_->handle_request(request);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "boardsim: firmware failed on a request: %s\n", e.what());
        value.clear();
    } catch (...) {
        std::fprintf(stderr, "boardsim: firmware failed on a request\n");
        value.clear();
    }
    // The length byte counts the unused byte 1 and the value.
    if (value.size() > 254)
        value.resize(254);
    // A 3-byte value becomes 4, 0 and the three bytes. The cap of 254 keeps the count at 255, the
    // largest that fits its byte.
    std::vector<uint8_t> message{uint8_t(value.size() + 1), 0};
    message.insert(message.end(), value.begin(), value.end());
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        // A reset since the request came: its host is gone.
        if (epoch == usb_epoch_)
            queue_locked({PL_WIRE_NOTICE_RETURN_VALUE}, message, true, done);
    }
    deliver(done);
}

}  // namespace boardsim::detail
